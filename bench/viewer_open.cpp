// Viewer benchmark: a message of 10 MB of UTF-8 text and one of 1 KB in an account box; in
// the same run, decoding the large message alone, opening it in the viewer (decoded, put
// into the text control, shown) and moving on to the small message with "next".
//   bench_viewer_open.exe [--mb N] [--runs N]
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

// Adds whole lines until the size is reached, so no UTF-8 character is cut and the result can run
// over by up to one line less a byte. The line has 89 bytes in UTF-8: 1024 asks for 12 lines, 1068
// bytes. The extra line in the reserve covers this overrun.
std::string TextBody(size_t bytes) {
  const std::string line =
      "これはベンチマーク用の本文の一行です。The quick brown fox 0123456789\r\n";
  std::string body;
  body.reserve(bytes + line.size());
  while (body.size() < bytes) body += line;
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

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int megabytes = 10, runs = 5;
  // Steps over name and value pairs, so a name is recognised only at an odd position; an unknown
  // pair is skipped whole.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (wcscmp(argv[i], L"--mb") == 0) megabytes = _wtoi(argv[i + 1]);
    if (wcscmp(argv[i], L"--runs") == 0) runs = _wtoi(argv[i + 1]);
  }
  INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ViewerBenchMain";
  RegisterClassW(&wc);
  HWND main = CreateWindowW(L"ViewerBenchMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                            nullptr, wc.hInstance, nullptr);
  BoxList boxes;
  Options options;
  if (!main || !InitBoxList(boxes)) return 1;
  const int account = AddAccount(boxes, true);
  MailBox& box = *boxes.Box(account);
  // The order matters: the large message takes index 0 and the small one index 1, so "next" from
  // the first leads to the second.
  AppendItem(box, Item(1, TextBody(static_cast<size_t>(megabytes) * 1048576)));
  AppendItem(box, Item(2, TextBody(1024)));
  BenchHost host;
  host.main = main;
  MailList list(boxes, options, host);
  if (!list.Create(main, wc.hInstance, 96)) return 1;
  host.list = &list;
  boxes.Selected = account;
  // The list is filled once ahead of the runs, which keeps its cost out of the timings.
  list.FillMailList(account);

  std::vector<double> decode, open, next;
  for (int r = 0; r < runs; ++r) {
    double t = Now();
    // The baseline, taken in each run just before the opening of the same item. An empty text ends
    // the benchmark, as the ratios would then mean nothing.
    const DisplayText shown = GetItemDisplayText(*box.ItemAt(0), false);
    decode.push_back(Now() - t);
    if (shown.text.empty()) return 1;
    // A new viewer for each run, so no opening profits from a message shown earlier. Its
    // construction lies before the clock starts and its destruction after the last reading.
    ViewerWindow viewer(boxes, options, host);
    t = Now();
    viewer.OpenMessage(*box.ItemAt(0), true, false);
    open.push_back(Now() - t);
    t = Now();
    viewer.ExecuteCommand(IDM_VIEW_NEXT);
    next.push_back(Now() - t);
    // Checks that the command really moved on to the small message; otherwise the time just taken
    // would not be that of "next".
    if (viewer.ShownItem() != box.ItemAt(1)) return 1;
  }
  // Each median is taken by itself, so a ratio below may combine figures from different runs.
  const double d = Median(decode), o = Median(open), n = Median(next);
  std::printf("message %d MB, median of %d runs\n", megabytes, runs);
  std::printf("decode alone        %8.1f ms\n", d * 1000);
  std::printf("open in viewer      %8.1f ms  (%.2f x decode)\n", o * 1000, o / d);
  // Four decimals, because this ratio can be very small: 0.004 would print as 0.00 with two.
  std::printf("next (1 KB message) %8.1f ms  (%.4f x decode)\n", n * 1000, n / d);
  DestroyWindow(main);
  return 0;
}
