// Mail list benchmark: a box of N items is saved as a data file; then, in the same run, the
// box is loaded alone, shown in the list (filled and the first screen painted) and sorted
// by each column; the list's own memory per row is reported.
//   bench_list_view.exe [--items N] [--dir DIR]
#define PSAPI_VERSION 2
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "bench_clock.h"
#include "config/options.h"
#include "core/box_list.h"
#include "store/box_file.h"
#include "ui/mail_list.h"

namespace {

using namespace velmo;

// Returns the memory committed by the process. The extended structure is passed through a cast to
// the basic type, and cb tells the call which of the two it got.
std::uint64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PagefileUsage;
}

// Every field is derived from i, so each run with the same item count builds the same box.
void FillBox(MailBox& box, int items) {
  box.Items.reserve(static_cast<size_t>(items));
  for (int i = 0; i < items; ++i) {
    auto item = std::make_unique<MailItem>();
    item->From = L"送信者 " + std::to_wstring(i % 97) + L" <sender" + std::to_wstring(i % 97) +
                 L"@example.jp>";
    // Multiplying by 7919 before the remainder scatters the numbers, so subjects are not already
    // in order when that column is sorted: items 1, 2 and 13 of 100,000 get 7919, 15838 and 2947.
    item->Subject = L"件名 " + std::to_wstring((i * 7919) % items);
    item->Date = L"2024/05/" + std::to_wstring(1 + i % 28) + L" 10:" + std::to_wstring(10 + i % 50);
    item->Size = std::to_wstring(1000 + (i * 31) % 90000);
    item->MessageId = L"<" + std::to_wstring(i) + L".bench@example.jp>";
    item->Uidl = L"UIDL" + std::to_wstring(i);
    item->No = i + 1;
    item->Status = item->Mark = 1 + i % 2;
    item->Download = 1;
    // The value repeats every 5,000 items, so a box of 100,000 has 20 items for each one and holds
    // many ties.
    item->ReceivedAt = 133500000000000000ull + static_cast<unsigned long long>(i % 5000) * 10000000;
    item->Body = std::string("short body\r\n");
    box.Items.push_back(std::move(item));
  }
}

// Stands in for the program around the list; the empty callbacks add no work to the measured
// times.
struct NullHost : MailListHost {
  void OpenInViewer(MailItem&) override {}
  void OpenInComposer(MailItem&) override {}
  void MarksChanged() override {}
  void ShowBox(int) override {}
  void SaveBoxChanged() override {}
  void ThreadViewChanged(bool) override {}
};

// List controls report to their parent through WM_NOTIFY, so these messages must be passed back to
// the MailList. Its pointer is stored only after Create, and until then notifications take the
// default path.
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* list = reinterpret_cast<MailList*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (list && list->OnNotify(reinterpret_cast<NMHDR*>(lParam), &result)) return result;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int items = 100000;
  std::wstring dir = L".\\bench-list\\";
  // Options are read as name and value pairs; a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--items") == 0) items = _wtoi(argv[i + 1]);
    if (std::wcscmp(argv[i], L"--dir") == 0) dir = std::wstring(argv[i + 1]) + L"\\";
  }
  // The result is not checked because the folder may exist already; if it cannot be used, the save
  // below reports the failure.
  CreateDirectoryW(dir.c_str(), nullptr);
  {
    // The generated box lives only in this block, so it is released before loading is timed and
    // before the memory baseline is taken.
    MailBox source;
    FillBox(source, items);
    if (!SaveDataFileAt(dir, L"MailBox0.dat", source, 2)) return std::printf("save failed\n"), 1;
  }
  BoxList boxes;
  InitBoxList(boxes);
  const int account = AddAccount(boxes, true);
  double t = Now();
  if (!LoadDataFileAt(dir, L"MailBox0.dat", *boxes.Box(account), false)) {
    return std::printf("load failed\n"), 1;
  }
  const double load = Now() - t;

  INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&init);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ListBenchParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowW(wc.lpszClassName, L"list", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              1000, 700, nullptr, nullptr, wc.hInstance, nullptr);
  Options options;
  NullHost host;
  MailList list(boxes, options, host);
  list.Create(parent, wc.hInstance, 96);
  SetWindowLongPtrW(parent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&list));
  MoveWindow(list.Window(), 0, 0, 1000, 700, TRUE);
  // Taken after the load and after the window exists, so that the difference covers what filling
  // and painting add, not the items themselves.
  const std::uint64_t before = PrivateBytes();
  boxes.Selected = account;
  t = Now();
  list.FillMailList(account);
  // There is no message loop here. UpdateWindow sends the pending WM_PAINT at once, which puts the
  // painting inside the measured time.
  UpdateWindow(list.Window());
  const double show = Now() - t;
  const std::uint64_t after = PrivateBytes();
  std::printf("items %d\nload alone %.3f s\nswitch and first paint %.3f s (%.2f x load)\n", items,
              load, show, show / load);
  const wchar_t* names[] = {L"subject", L"from", L"date", L"size", L"arrival"};
  for (int column = 0; column < 5; ++column) {
    t = Now();
    // Calls the handler directly instead of simulating a click; names must follow the list's
    // column order for the labels to be right.
    list.OnHeaderClick(column);
    UpdateWindow(list.Window());
    const double sort = Now() - t;
    std::printf("sort by %ls %.3f s (%.2f x load)\n", names[column], sort, sort / load);
  }
  // The comparison keeps the unsigned subtraction from wrapping if memory shrank. Growth of
  // 2,400,000 bytes over 100,000 rows prints 24.0.
  std::printf("list memory beyond the items: %.1f bytes per row\n",
              static_cast<double>(after > before ? after - before : 0) / items);
  // Destroyed while list is still alive, because notifications sent during the destruction still
  // reach it through the stored pointer.
  DestroyWindow(parent);
  return 0;
}
