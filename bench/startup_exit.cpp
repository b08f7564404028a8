// Start-up and exit benchmark: a program folder whose one account holds N items (as a
// mailbox data file, or in the per-message store) is started by the program's own creation
// step up to the main window shown and painted, against loading that box alone in the same
// run; then the exit save of the unchanged data against one digest pass over the box, and
// the whole exit (command 40002 to the end of the message loop). With the program beside
// the benchmark, a real process start to its visible main window and its exit are timed too.
//   bench_startup_exit.exe [--items N] [--maildir-items M] [--body-bytes B] [--runs R]
//                          [--rounds K] [--dir DIR] [--tray 1]
// Each item keeps a whole message of about B bytes (default 2000: a short office mail).
// Within a process the start-up with the account empty (the frame's own cost), the load
// alone and the start-up and exit alternate K times (default 2) and each figure is the best of
// its K (on a shared machine more rounds filter out the moments another process ran). Each
// form runs R times (default 3), each time in a process of its own (the window classes and the
// process-wide settings are those of one program run); the medians of the ratios close the report.
// The per-message store defaults to 10,000 items: under Wine every new message file costs a flush
// and a scan of its folder, so making 100,000 takes hours (bench/startup_store_large.sh makes
// them on a mount where Wine skips the scan). --store dat|maildir --items N runs one form once.
// --tray 1 keeps the tray icon on (the settings' default); without a tray host on the
// display, Wine then waits two seconds on each of its calls.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "config/dpi_scale.h"
#include "config/options.h"
#include "core/box_list.h"
#include "res/resource_ids.h"
#include "shell/app_lifecycle.h"
#include "shell/app_wiring.h"
#include "shell/engine_bridge.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "store/box_file.h"
#include "store/paths.h"
#include "store/sha256.h"
#include "store/store_error.h"

namespace {

using namespace velmo;

constexpr int kAccount = 2;
constexpr wchar_t kResultsFile[] = L"results.txt";
size_t g_bodyBytes = 2000;
int g_rounds = 2;

std::wstring Arg(int argc, wchar_t** argv, const wchar_t* name, const wchar_t* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wcscmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

std::wstring SelfPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool WriteUtf16File(const std::wstring& path, const std::wstring& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring bytes = L"\xFEFF" + text;
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(bytes.size() * sizeof(wchar_t));
  const bool ok = WriteFile(file, bytes.data(), size, &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

// Mail as a POP3 account keeps it: downloaded messages of a few hundred bytes each.
void FillBox(MailBox& box, int items) {
  box.Items.reserve(static_cast<size_t>(items));
  for (int i = 0; i < items; ++i) {
    auto item = std::make_unique<MailItem>();
    item->From = L"送信者 " + std::to_wstring(i % 97) + L" <sender" + std::to_wstring(i % 97) +
                 L"@example.jp>";
    item->To = L"bench@example.jp";
    item->Subject = L"起動の計測 " + std::to_wstring((i * 7919) % items);
    item->Date = L"2024/05/" + std::to_wstring(1 + i % 28) + L" 10:" + std::to_wstring(10 + i % 50);
    item->Size = std::to_wstring(1000 + (i * 31) % 90000);
    item->MessageId = L"<" + std::to_wstring(i) + L".startup@example.jp>";
    item->Uidl = L"UIDL" + std::to_wstring(i);
    item->ContentType = L"text/plain; charset=ISO-2022-JP";
    item->No = i + 1;
    item->Status = item->Mark = 1 + i % 2;
    item->Download = 1;
    item->ReceivedAt = 133500000000000000ull + static_cast<unsigned long long>(i) * 10000000;
    std::string body = "From: sender" + std::to_string(i % 97) +
                       "@example.jp\r\nTo: bench@example.jp\r\nSubject: bench " +
                       std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) +
                       ".startup@example.jp>\r\nContent-Type: text/plain; "
                       "charset=ISO-2022-JP\r\n\r\n";
    while (body.size() + 78 <= g_bodyBytes)
      body += std::string(76, static_cast<char>('a' + (i + body.size() / 78) % 26)) + "\r\n";
    item->Body = std::move(body);
    box.Items.push_back(std::move(item));
  }
}

// The program folder: settings naming one account, and its mail in the chosen form. A
// folder made earlier for the same count and form is used as it is.
bool PrepareFolder(const std::wstring& folder, bool maildir, int items, bool tray) {
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring ini = L"[GENERAL]\r\nMailBoxCnt=1\r\n";
  if (maildir) ini += L"MaildirMode=1\r\nMailboxStore=\"g00000000be0c4001\"\r\n";
  if (!tray) ini += L"ShowTrayIcon=0\r\n";
  if (maildir) {
    CreateDirectoryW((folder + kMessageStoreFolder).c_str(), nullptr);
    CreateDirectoryW((folder + kMessageStoreFolder + L"\\g00000000be0c4001").c_str(), nullptr);
  }
  ini += L"[MAILBOX-0]\r\nName=\"計測\"\r\nServer=\"localhost\"\r\nUser=\"bench\"\r\n";
  if (!WriteUtf16File(folder + L"Velmo.ini", ini)) return false;
  const std::wstring marker = folder + L"prepared-" + std::to_wstring(items) + L"-" +
                              std::to_wstring(g_bodyBytes) + L".txt";
  if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  BoxList boxes;
  const StartupResult loaded =
      LoadSettingsAtStartup(nullptr, folder, boxes, ProgramProtectionUi(nullptr));
  if (!loaded.ok || boxes.Count() <= kAccount) {
    std::printf("the settings did not load: %ls\n", loaded.detail.c_str());
    return false;
  }
  MailBox& box = *boxes.Box(kAccount);
  box.Items.clear();  // whatever an earlier run left there
  FillBox(box, items);
  const double t = Now();
  if (!SaveBox(BoxFileName(box, kAccount), box, CurrentOptions().ListSaveMode)) {
    std::printf("saving the box failed: %ls\n", LastStoreError().c_str());
    return false;
  }
  std::printf("prepared %d items in %.1f s\n", items, Now() - t);
  return WriteUtf16File(marker, L"");
}

double LoadAlone(int& count) {
  MailBox box;
  const double t = Now();
  if (!LoadBox(BoxFileName(box, kAccount), box)) return -1;
  const double seconds = Now() - t;
  count = static_cast<int>(box.Items.size());
  return seconds;
}

// Everything queued (paint, timers due, posted work) is handled.
void DrainMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void RunUntilQuit() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) == 1) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Destroying a shown top-level window hides it first; under Wine on a display without a
// window manager the hide waits for the X server's answer up to two seconds. This is that
// part of the whole exit, measured on a bare window.
double TimeBareWindowHide() {
  HWND window = CreateWindowExW(0, L"STATIC", L"hide", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 0;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  DrainMessages();
  const double t = Now();
  DestroyWindow(window);
  return Now() - t;
}

HWND VisibleMainWindowOf(DWORD processId) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kMainWindowClass, nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == processId && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

// The real program in the folder, from CreateProcess to its main window shown (and idle),
// then its exit by command 40002.
void TimeRealProcess(const std::wstring& folder, double loadAlone) {
  const std::wstring name = sizeof(void*) == 8 ? L"VelmoP64.exe" : L"VelmoP.exe";
  if (!CopyFileW((FolderOf(SelfPath()) + name).c_str(), (folder + name).c_str(), FALSE)) {
    std::printf("real process: %ls not found beside the benchmark, skipped\n", name.c_str());
    return;
  }
  std::wstring command = L"\"" + folder + name + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const double t = Now();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &si, &pi))
    return;
  HWND window = nullptr;
  while (!(window = VisibleMainWindowOf(pi.dwProcessId)) &&
         WaitForSingleObject(pi.hProcess, 2) == WAIT_TIMEOUT) {
  }
  if (window) WaitForInputIdle(pi.hProcess, 60000);
  const double shown = Now() - t;
  if (window) {
    const double e = Now();
    PostMessageW(window, WM_COMMAND, IDM_EXIT, 0);
    WaitForSingleObject(pi.hProcess, 600000);
    std::printf(
        "real process: start to window shown %.3f s (%.2f x load, Wine's process "
        "start included); exit %.3f s\n",
        shown, shown / loadAlone, Now() - e);
  } else {
    std::printf("real process: no main window\n");
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

struct Round {
  bool ok = false;
  double startup = 0, digestPass = 0, exitSave = 0, wholeExit = 0;
  bool allSaved = false;
};

// The program's start-up from the platform set-up on (no password, no mutex) to the main
// window shown and painted; then one digest pass over the account's box, the exit save of
// the unchanged data, and the whole exit by the exit command.
Round StartAndExit(const std::wstring& folder) {
  Round r;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const double start = Now();
  CurrentOptions().ProgramFolder = folder;
  InitCommonControls();
  INITCOMMONCONTROLSEX classes = {sizeof(classes), 0x406};
  InitCommonControlsEx(&classes);
  InitDpiScale();
  if (!MainWindow::RegisterWindowClass(instance)) return r;
  HWND window = MainWindow::Create(instance, L"");
  if (!window) return r;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  DrainMessages();
  r.startup = Now() - start;

  MainWindow& main = *MainWindow::From(window);
  Sha256Digest digest{};
  double t = Now();
  BoxContentDigest(*main.Boxes().Box(kAccount), CurrentOptions().ListSaveMode, digest);
  r.digestPass = Now() - t;
  t = Now();
  r.allSaved = SaveAtExit(window, main.Boxes(), {}).allSaved;
  r.exitSave = Now() - t;
  t = Now();
  PostMessageW(window, WM_COMMAND, IDM_EXIT, 0);
  RunUntilQuit();
  r.wholeExit = Now() - t;
  UnregisterClassW(kMainWindowClass, instance);
  r.ok = true;
  return r;
}

int RunOne(const std::wstring& dir, bool maildir, int items, bool tray) {
  const std::wstring folder = dir + (maildir ? L"maildir\\" : L"dat\\");
  if (!PrepareFolder(folder, maildir, items, tray)) return std::printf("preparing failed\n"), 1;
  {
    BoxList settingsOnly;  // publishes the store settings that the load alone needs
    if (!LoadSettingsAtStartup(nullptr, folder, settingsOnly, ProgramProtectionUi(nullptr)).ok)
      return 1;
  }
  // Rounds of load alone, start-up, digest, exit save and exit, each figure the best of its
  // rounds: the first round also brings the files into the system's cache.
  // The frame's own cost: the same start-up with the account empty.
  const std::wstring emptyFolder = dir + (maildir ? L"maildir-empty\\" : L"dat-empty\\");
  if (!PrepareFolder(emptyFolder, maildir, 0, tray)) return std::printf("preparing failed\n"), 1;
  int loaded = 0;
  double loadAlone = 1e9, startup = 1e9, digestPass = 1e9, exitSave = 1e9, wholeExit = 1e9;
  double frameAlone = 1e9;
  bool allSaved = true;
  for (int round = 0; round < g_rounds; ++round) {
    const Round empty = StartAndExit(emptyFolder);
    if (!empty.ok) return std::printf("the main window failed\n"), 1;
    frameAlone = std::min(frameAlone, empty.startup);
    {
      BoxList settingsOnly;  // the store settings of the full folder again
      if (!LoadSettingsAtStartup(nullptr, folder, settingsOnly, ProgramProtectionUi(nullptr)).ok)
        return 1;
    }
    const double load = LoadAlone(loaded);
    if (load < 0) return std::printf("load failed\n"), 1;
    loadAlone = std::min(loadAlone, load);
    const Round r = StartAndExit(folder);
    if (!r.ok) return std::printf("the main window failed\n"), 1;
    startup = std::min(startup, r.startup);
    digestPass = std::min(digestPass, r.digestPass);
    exitSave = std::min(exitSave, r.exitSave);
    wholeExit = std::min(wholeExit, r.wholeExit);
    allSaved = allSaved && r.allSaved;
  }

  std::printf("%s, %d items\n", maildir ? "per-message store" : "data file", loaded);
  std::printf("load alone %.3f s\n", loadAlone);
  std::printf("start-up to main window shown %.3f s (%.2f x load; goal < 1.3)\n", startup,
              startup / loadAlone);
  const double beyond = startup - loadAlone - frameAlone;
  std::printf(
      "of which the frame alone (the same start with the account empty) %.3f s, and "
      "%.3f s beyond the load and the frame (%.2f ms per 1,000 items)\n",
      frameAlone, beyond, loaded > 0 ? beyond * 1e6 / loaded : 0.0);
  std::printf("one digest pass %.3f s\n", digestPass);
  std::printf("exit save, unchanged %.3f s (%.2f x digest; goal < 1.5)%s\n", exitSave,
              exitSave / digestPass, allSaved ? "" : " FAILED");
  std::printf(
      "whole exit (save and clean-up) %.3f s (%.2f x digest); a bare window's hide "
      "%.3f s of it\n",
      wholeExit, wholeExit / digestPass, TimeBareWindowHide());
  std::fflush(stdout);
  TimeRealProcess(folder, loadAlone);
  FILE* results = _wfopen((dir + kResultsFile).c_str(), L"a");
  if (!results) return 1;
  std::fprintf(results, "%d %f %f\n", maildir ? 1 : 0, startup / loadAlone, exitSave / digestPass);
  std::fclose(results);
  return 0;
}

int RunChild(const std::wstring& store, int items, const std::wstring& dir, bool tray) {
  std::wstring command = L"\"" + SelfPath() + L"\" --store " + store + L" --items " +
                         std::to_wstring(items) + L" --body-bytes " + std::to_wstring(g_bodyBytes) +
                         L" --rounds " + std::to_wstring(g_rounds) + L" --dir \"" + dir +
                         L"\" --tray " + (tray ? L"1" : L"0");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi))
    return 1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::printf("\n");
  std::fflush(stdout);
  return static_cast<int>(code);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintMedians(const std::wstring& dir, int runs) {
  FILE* results = _wfopen((dir + kResultsFile).c_str(), L"r");
  if (!results) return;
  std::vector<double> startup[2], exitSave[2];
  int form = 0;
  double a = 0, b = 0;
  while (std::fscanf(results, "%d %lf %lf", &form, &a, &b) == 3 && (form == 0 || form == 1)) {
    startup[form].push_back(a);
    exitSave[form].push_back(b);
  }
  std::fclose(results);
  const char* names[2] = {"data file", "per-message store"};
  for (int f = 0; f < 2; ++f)
    std::printf(
        "median of %d runs, %s: start-up %.2f x load (goal < 1.3), exit save %.2f x "
        "digest (goal < 1.5)\n",
        runs, names[f], Median(startup[f]), Median(exitSave[f]));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const int items = _wtoi(Arg(argc, argv, L"--items", L"100000").c_str());
  const int maildirItems = _wtoi(Arg(argc, argv, L"--maildir-items", L"10000").c_str());
  const int runs = std::max(1, _wtoi(Arg(argc, argv, L"--runs", L"3").c_str()));
  const bool tray = Arg(argc, argv, L"--tray", L"0") == L"1";
  g_rounds = std::max(1, _wtoi(Arg(argc, argv, L"--rounds", L"2").c_str()));
  g_bodyBytes =
      static_cast<size_t>(std::max(0, _wtoi(Arg(argc, argv, L"--body-bytes", L"2000").c_str())));
  std::wstring dir = Arg(argc, argv, L"--dir", L".\\bench-startup");
  CreateDirectoryW(dir.c_str(), nullptr);
  wchar_t full[MAX_PATH] = {};
  GetFullPathNameW(dir.c_str(), MAX_PATH, full, nullptr);
  dir = full;
  if (dir.back() != L'\\') dir += L'\\';
  const std::wstring store = Arg(argc, argv, L"--store", L"");
  if (store == L"dat") return RunOne(dir, false, items, tray);
  if (store == L"maildir") return RunOne(dir, true, items, tray);
  if (!store.empty()) return std::printf("--store dat|maildir\n"), 2;
  DeleteFileW((dir + kResultsFile).c_str());
  // A quoted argument must not end in a backslash.
  const std::wstring quoted = dir.substr(0, dir.size() - 1);
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    failed |= RunChild(L"dat", items, quoted, tray);
    failed |= RunChild(L"maildir", maildirItems, quoted, tray);
  }
  PrintMedians(dir, runs);
  return failed;
}
