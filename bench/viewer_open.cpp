// Viewer benchmark: messages of N MB of UTF-8 text (1, 5 and 10 unless --mb is given, which
// may be repeated) and one of 1 KB in an account box, the viewer wrapping lines as it does by
// default. In the same run: decoding the large message alone; opening it in the viewer up to
// the first screen painted; up to the whole text in the control, the messages being pumped
// as the program's loop would; moving on to the small message with "next"; and Notepad
// opening the same text from a file (up to its edit control holding all of it).
//   bench_viewer_open.exe [--mb N]... [--runs N] [--no-notepad]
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
#include "config/options.h"
#include "core/box_list.h"
#include "res/resource_ids.h"
#include "store/attachment_save.h"
#include "ui/preview_pane.h"
#include "ui/text_feed.h"
#include "ui/viewer_window.h"

namespace {

using namespace velmo;

// Answers each question at once with a refusal, so no dialog can wait for a user in the middle of
// a timing.
struct NoStore : StoreUi {
  int ShowMessage(HWND, const std::wstring&, const std::wstring&, UINT) override { return IDNO; }
  bool ChooseFile(HWND, std::wstring&, const std::wstring&, const std::wstring&, bool) override {
    return false;
  }
  bool OpenWithShell(HWND, const std::wstring&) override { return false; }
};

// The same for attachments: -1 stands for no attachment chosen, and the other answers are no or
// cancel. It owns the NoStore it hands out, so that reference lives as long as this object.
struct NoPrompts : AttachmentPrompts {
  int Ask(HWND, const std::wstring&, const std::wstring&, UINT) override { return IDNO; }
  int ChooseAttachment(HWND, const std::vector<std::wstring>&, POINT) override { return -1; }
  bool ChooseFolder(HWND, const std::wstring&, bool, std::wstring&) override { return false; }
  OpenOrSave AskOpenOrSave(HWND, const std::wstring&, const std::wstring&) override {
    return OpenOrSave::kCancel;
  }
  StoreUi& Store() override { return store; }
  NoStore store;
};

// One object serves both the viewer and the list. The list needs its host when it is constructed,
// so the list pointer starts as null and main fills it in afterwards.
struct BenchHost : ViewerHost, MailListHost {
  MailList* List() override { return list; }
  HWND MainWindow() override { return main; }
  void ItemStateChanged() override {}
  bool SessionRunsFor(int) override { return false; }
  void ShowBox(int) override {}
  bool FetchBody(int, MailItem&, bool) override { return false; }
  bool Reply(int, MailItem&, bool, const std::wstring&) override { return false; }
  bool ComposeTo(int, const std::wstring&) override { return false; }
  bool ChooseBodyFont() override { return false; }
  HFONT ListFont() override { return nullptr; }
  HFONT BodyFont() override { return nullptr; }
  AttachmentPrompts& Prompts() override { return prompts; }
  void OpenInViewer(MailItem&) override {}
  void OpenInComposer(MailItem&) override {}
  void MarksChanged() override {}
  void SaveBoxChanged() override {}
  void ThreadViewChanged(bool) override {}
  MailList* list = nullptr;
  HWND main = nullptr;
  NoPrompts prompts;
};

std::string TextBody(size_t bytes) {
  const std::string line =
      "これはベンチマーク用の本文の一行です。The quick brown fox 0123456789\r\n";
  // A link every hundred lines, as a long message might hold.
  const std::string link = "詳しくは https://example.jp/docs/page.html をご覧ください。\r\n";
  std::string body;
  body.reserve(bytes + line.size());
  for (int i = 1; body.size() < bytes; ++i) body += i % 100 == 0 ? link : line;
  return body;
}

// The charset and the 8bit encoding must match what TextBody produces, raw UTF-8 with no transfer
// encoding, or the decoding measured would be of a different kind.
ItemPtr Item(int no, std::string body) {
  auto item = std::make_unique<MailItem>();
  item->No = no;
  item->Subject = L"件名 " + std::to_wstring(no);
  item->From = L"送信者 <sender@example.jp>";
  item->ContentType = L"text/plain; charset=UTF-8";
  item->Encoding = L"8bit";
  item->Status = item->Mark = kItemRead;
  item->Download = 1;
  item->Body = std::move(body);
  return item;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: of 4 runs, the third smallest. Needs at least one value.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The text as UTF-16 with a byte-order mark, which Notepad reads without guessing.
std::wstring WriteTextFile(const std::wstring& text) {
  wchar_t folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"vbn", 0, path);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  DWORD written = 0;
  const wchar_t bom = 0xFEFF;
  WriteFile(file, &bom, sizeof(bom), &written, nullptr);
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
  return path;
}

struct FoundWindow {
  DWORD process;
  HWND window;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<FoundWindow*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != found->process || !IsWindowVisible(window)) return TRUE;
  found->window = window;
  return FALSE;
}

// From the process start until Notepad's edit control holds the whole text; -1 on failure.
double NotepadOpen(const std::wstring& path, size_t length) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\notepad.exe\" \"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const double t = Now();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  double result = -1;
  FoundWindow found{process.dwProcessId, nullptr};
  for (int i = 0; i < 120000 && result < 0; ++i) {
    if (!found.window) EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&found));
    HWND edit = found.window ? FindWindowExW(found.window, nullptr, L"Edit", nullptr) : nullptr;
    DWORD_PTR chars = 0;
    // Answered only once Notepad runs its message loop again, the file being read.
    if (edit && SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 60000, &chars) &&
        chars >= length)
      result = Now() - t;
    else
      Sleep(1);
  }
  if (found.window) PostMessageW(found.window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<int> sizes;
  int runs = 3;
  bool notepad = true, measureSwitch = false;
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--no-notepad") == 0) notepad = false;
    if (wcscmp(argv[i], L"--switch") == 0) measureSwitch = true;
    if (i + 1 >= argc) continue;
    if (wcscmp(argv[i], L"--mb") == 0)
      sizes.push_back(_wtoi(argv[++i]));
    else if (wcscmp(argv[i], L"--runs") == 0)
      runs = std::max(1, _wtoi(argv[++i]));
  }
  if (sizes.empty()) sizes = {1, 5, 10};
  INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ViewerBenchMain";
  RegisterClassW(&wc);
  HWND main = CreateWindowW(L"ViewerBenchMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                            nullptr, wc.hInstance, nullptr);
  if (!main) return 1;
  std::printf("%6s %10s %12s %12s %10s %12s %8s\n", "MB", "decode ms", "first scr ms", "whole ms",
              "next ms", "notepad ms", "ratio");
  for (int megabytes : sizes) {
    BoxList boxes;
    Options options;
    options.WordBreakFlag = 1;  // the program's default: lines wrap at the window's width
    if (!InitBoxList(boxes)) return 1;
    const int account = AddAccount(boxes, true);
    MailBox& box = *boxes.Box(account);
    AppendItem(box, Item(1, TextBody(static_cast<size_t>(megabytes) * 1048576)));
    AppendItem(box, Item(2, TextBody(1024)));
    BenchHost host;
    host.main = main;
    MailList list(boxes, options, host);
    if (!list.Create(main, wc.hInstance, 96)) return 1;
    host.list = &list;
    boxes.Selected = account;
    list.FillMailList(account);
    const DisplayText shown = GetItemDisplayText(*box.ItemAt(0), false);
    if (shown.text.empty()) return 1;
    const std::wstring path = notepad ? WriteTextFile(shown.text) : std::wstring();

    std::vector<double> decode, first, whole, next, pad, swap;
    for (int r = 0; r < runs; ++r) {
      double t = Now();
      const DisplayText again = GetItemDisplayText(*box.ItemAt(0), false);
      decode.push_back(Now() - t);
      ViewerWindow viewer(boxes, options, host);
      t = Now();
      viewer.OpenMessage(*box.ItemAt(0), true, false);
      if (!viewer.Window()) return 1;
      UpdateWindow(viewer.Window());
      first.push_back(Now() - t);
      while (!viewer.TextComplete()) {
        Pump();
        if (!viewer.TextComplete()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      }
      Pump();
      whole.push_back(Now() - t);
      t = Now();
      viewer.ExecuteCommand(IDM_VIEW_NEXT);
      UpdateWindow(viewer.Window());
      next.push_back(Now() - t);
      if (viewer.ShownItem() != box.ItemAt(1)) return 1;
      if (!path.empty()) pad.push_back(NotepadOpen(path, shown.text.size()));
      if (!measureSwitch) continue;
      // A control holding the whole text given a short one in its place, as the preview pane
      // does when the focus moves on.
      bool rich = false;
      HWND control = CreateReadOnlyTextControl(main, 1, wc.hInstance, &rich);
      MoveWindow(control, 0, 0, 450, 400, FALSE);
      TextFeed feed;
      feed.Start(control, shown.text, true);
      feed.FeedTo(std::wstring::npos);
      t = Now();
      feed.Start(control, L"short text\r\n", true);
      swap.push_back(Now() - t);
      DestroyWindow(control);
    }
    if (!path.empty()) DeleteFileW(path.c_str());
    const double w = Median(whole), n = pad.empty() ? 0 : Median(pad);
    std::printf("%6d %10.1f %12.1f %12.1f %10.1f %12.1f %8.2f\n", megabytes, Median(decode) * 1000,
                Median(first) * 1000, w * 1000, Median(next) * 1000, n * 1000, n > 0 ? w / n : 0.0);
    if (!swap.empty())
      std::printf("       a control holding it given a short text: %.1f ms\n", Median(swap) * 1000);
    std::fflush(stdout);
  }
  DestroyWindow(main);
  return 0;
}
