// Starts the real program in a program folder of its own and drives its main window by
// messages, as a user's second start or menu choice would.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kTimeoutMs = 30000;

std::wstring BuildFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.erase(path.find_last_of(L"\\/") + 1);
}

std::wstring ProgramName() { return sizeof(void*) == 8 ? L"VelmoP64.exe" : L"VelmoP.exe"; }

// A fresh program folder holding only a copy of the program.
std::wstring MakeProgramFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\";
  for (const wchar_t* file : {L"Velmo.ini", L"SaveBox.dat", L"SendBox.dat", L"Address.lst"})
    DeleteFileW((folder + file).c_str());
  EXPECT_TRUE(
      CopyFileW((BuildFolder() + ProgramName()).c_str(), (folder + ProgramName()).c_str(), FALSE));
  return folder;
}

struct Program {
  PROCESS_INFORMATION pi = {};
  bool Start(const std::wstring& folder, const std::wstring& arguments = L"") {
    std::wstring command = L"\"" + folder + ProgramName() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &si, &pi) != FALSE;
  }
  // The exit code, or STILL_ACTIVE after the time-out (the process is then ended).
  DWORD WaitExit(DWORD ms = kTimeoutMs) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Program() {
    if (!pi.hProcess) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

HWND WaitForMainWindow(DWORD processId) {
  const ULONGLONG end = GetTickCount64() + kTimeoutMs;
  while (GetTickCount64() < end) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"VelmoCustomMainWndClass", nullptr))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == processId && IsWindowVisible(window)) return window;
    }
    Sleep(50);
  }
  return nullptr;
}

// The first start shows the account sheet; cancelling it keeps the one empty account.
bool CancelAccountSheet(DWORD processId) {
  const ULONGLONG end = GetTickCount64() + kTimeoutMs;
  while (GetTickCount64() < end) {
    HWND sheet = nullptr;
    while ((sheet = FindWindowExW(nullptr, sheet, L"#32770", L"アカウント設定"))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(sheet, &owner);
      if (owner == processId && IsWindowVisible(sheet))
        return PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0) != FALSE;
    }
    Sleep(50);
  }
  return false;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(MainWindow, FirstStartWritesSettingsAndClosesCleanly) {
  const std::wstring folder = MakeProgramFolder(L"velmo-gui-first");
  Program program;
  ASSERT_TRUE(program.Start(folder));
  HWND window = WaitForMainWindow(program.pi.dwProcessId);
  ASSERT_NE(window, nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Velmo Plus");
  EXPECT_TRUE(CancelAccountSheet(program.pi.dwProcessId));
  // The first start saves its settings with the one empty account at once (the window may
  // show a moment before the save ends).
  const ULONGLONG until = GetTickCount64() + kTimeoutMs;
  while (!FileExists(folder + L"Velmo.ini") && GetTickCount64() < until) Sleep(50);
  EXPECT_TRUE(FileExists(folder + L"Velmo.ini"));
  EXPECT_NE(GetMenu(window), nullptr);
  EXPECT_NE(GetDlgItem(window, 401), nullptr);  // mail list
  EXPECT_NE(GetDlgItem(window, 402), nullptr);  // status bar

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.WaitExit(), 0u);
}

TEST(MainWindow, SecondStartHandsOverAndExitCommandSaves) {
  const std::wstring folder = MakeProgramFolder(L"velmo-gui-second");
  Program first;
  ASSERT_TRUE(first.Start(folder));
  HWND window = WaitForMainWindow(first.pi.dwProcessId);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(CancelAccountSheet(first.pi.dwProcessId));
  const ULONGLONG saved = GetTickCount64() + kTimeoutMs;
  while (!FileExists(folder + L"Velmo.ini") && GetTickCount64() < saved) Sleep(50);
  DeleteFileW((folder + L"Velmo.ini").c_str());

  // Without arguments and with a command line: the second process hands over and ends.
  for (const wchar_t* arguments : {L"", L"/a:\"Name with blank\" mailto:a@example.jp"}) {
    Program second;
    ASSERT_TRUE(second.Start(folder, arguments));
    EXPECT_EQ(second.WaitExit(), 0u) << arguments;
  }
  EXPECT_EQ(WaitForSingleObject(first.pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(IsWindowVisible(window));

  PostMessageW(window, WM_COMMAND, 40002, 0);  // 終了
  EXPECT_EQ(first.WaitExit(), 0u);
  EXPECT_TRUE(FileExists(folder + L"Velmo.ini"));  // written again by the exit save
}

// A top-level window of the process with that class and title, waited for.
HWND WaitForWindowOf(DWORD processId, const wchar_t* className, const wchar_t* title) {
  const ULONGLONG end = GetTickCount64() + kTimeoutMs;
  while (GetTickCount64() < end) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, className, title))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == processId && IsWindowVisible(window)) return window;
    }
    Sleep(50);
  }
  return nullptr;
}

void WriteUtf16(const std::wstring& path, const std::wstring& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::wstring bytes = L"\xFEFF" + text;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
}

TEST(MainWindow, SecondStartWithAccountAndMailtoSelectsItAndComposes) {
  const std::wstring folder = MakeProgramFolder(L"velmo-gui-handover");
  WriteUtf16(folder + L"Velmo.ini",
             L"[GENERAL]\r\nMailBoxCnt=2\r\nShowTrayIcon=0\r\n"
             L"[MAILBOX-0]\r\nName=\"最初\"\r\nServer=\"localhost\"\r\n"
             L"[MAILBOX-1]\r\nName=\"Name with blank\"\r\nServer=\"localhost\"\r\n");
  Program first;
  ASSERT_TRUE(first.Start(folder));
  HWND window = WaitForMainWindow(first.pi.dwProcessId);
  ASSERT_NE(window, nullptr);
  HWND accounts = FindWindowExW(window, nullptr, L"ComboBox", nullptr);
  ASSERT_NE(accounts, nullptr);
  EXPECT_EQ(SendMessageW(accounts, CB_GETCURSEL, 0, 0), 2);  // the first account

  Program second;
  ASSERT_TRUE(second.Start(folder, L"/a:\"Name with blank\" mailto:a@example.jp?subject=hello"));
  EXPECT_EQ(second.WaitExit(), 0u);
  // The named account is shown, and the mailto: goes to a new message's send information.
  HWND sendInfo = WaitForWindowOf(first.pi.dwProcessId, L"#32770", L"送信情報");
  ASSERT_NE(sendInfo, nullptr);
  EXPECT_EQ(SendMessageW(accounts, CB_GETCURSEL, 0, 0), 3);
  wchar_t to[128] = {};
  SendMessageW(GetDlgItem(sendInfo, 1012), WM_GETTEXT, 128, reinterpret_cast<LPARAM>(to));
  EXPECT_STREQ(to, L"a@example.jp");  // the recipient field
  PostMessageW(sendInfo, WM_COMMAND, IDCANCEL, 0);

  PostMessageW(window, WM_COMMAND, 40002, 0);  // 終了
  EXPECT_EQ(first.WaitExit(), 0u);
}

}  // namespace
