// The main window's option command (40027): the sheet with the window's list, fonts, address
// book and protection behind it, and what follows once the sheet has closed.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <memory>

#include "config/dpi_scale.h"
#include "config/protection.h"
#include "imap/push/push_scheduler.h"
#include "shell/app_wiring.h"
#include "shell/command_handlers.h"
#include "shell/engine_bridge.h"
#include "shell/fonts.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"
#include "ui/address_book_command.h"
#include "ui/dialogs/account_messages.h"
#include "ui/dialogs/options_sheet.h"
#include "ui/mail_list.h"

namespace velmo {
namespace {

constexpr int kStandardWidths[kListColumnCount] = {150, 100, 110, 50, 155};
constexpr int kStandardStyle = 9;
constexpr int kStandardStyleEx = 1072;

HWND ListWindow(MainWindow& w) { return w.List() ? w.List()->Window() : nullptr; }

// The low 16 bits of the list's style follow LvStyle; the list keeps its owner-data bit, which
// its rows depend on and which cannot change once it exists.
void ApplyListStyleTo(MainWindow& w) {
  HWND list = ListWindow(w);
  const Options& o = CurrentOptions();
  if (list) {
    const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
    const LONG_PTR kept = (style & ~static_cast<LONG_PTR>(0xFFFF)) | (style & LVS_OWNERDATA);
    SetWindowLongPtrW(list, GWL_STYLE, kept | (o.LvStyle & 0xFFFF));
    ListView_SetExtendedListViewStyle(list, static_cast<DWORD>(o.LvStyleEx));
    SetWindowPos(list, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    InvalidateRect(list, nullptr, TRUE);
  }
  InvalidateRect(w.Handle(), nullptr, TRUE);
}

class WindowOptionHost final : public OptionSheetHost {
 public:
  explicit WindowOptionHost(MainWindow& w) : w_(w) {}

  std::vector<std::wstring> AccountNames() override {
    std::vector<std::wstring> names;
    BoxList& boxes = w_.Boxes();
    for (int i = kFirstAccountIndex; MailBox* box = boxes.Box(i); ++i)
      names.push_back(box->Name.value_or(L""));
    return names;
  }
  void ApplyListStyle() override { ApplyListStyleTo(w_); }
  void ResetListView() override {
    Options& o = CurrentOptions();
    HWND list = ListWindow(w_);
    int order[kListColumnCount];
    for (int c = 0; c < kListColumnCount; ++c) {
      o.LvColSize[c] = ScaleForDpi(kStandardWidths[c]);
      o.LvColOrder[c] = order[c] = c;
      if (list) ListView_SetColumnWidth(list, c, o.LvColSize[c]);
    }
    if (list) ListView_SetColumnOrderArray(list, kListColumnCount, order);
    o.LvStyle = kStandardStyle;
    o.LvStyleEx = kStandardStyleEx;
    ApplyListStyleTo(w_);
  }
  void CsvExchange(HWND owner, bool import) override {
    CsvCommand(owner, import, AddressList(), storeUi_);
  }
  void LegacyAddressBook(HWND owner) override {
    LegacyAddressBookCommand(owner, AddressList(), storeUi_);
  }
  void ChangeProtection(HWND owner) override {
    velmo::ChangeProtection(owner, ProgramProtectionUi(w_.Handle()),
                            [this] { return SaveSettingsNow(w_.Handle(), w_.Boxes()); });
  }
  // The watchers report through the push module once it runs; until then nothing watches.
  PushCountsView PushCounts() override {
    PushCountsView view;
    velmo::PushCounts(view.watching, view.connected, view.failed);
    return view;
  }
  void ApplyFonts() override {
    const Options o = CurrentOptions();
    HWND main = w_.Handle();
    ApplyListOrBodyFont(main, false, o.Font);
    ApplyListOrBodyFont(main, true, o.LvFont);
    ApplyStatusFont(main, o.StatusFont);
    ApplyMenuFont(main, o.MenuFont);
  }

 private:
  MailBox& AddressList() {
    BoxList& boxes = w_.Boxes();
    if (!boxes.AddressList) boxes.AddressList = std::make_unique<MailBox>();
    return *boxes.AddressList;
  }

  MainWindow& w_;
  DialogStoreUi storeUi_;
};

}  // namespace

void OpenOptionPages(MainWindow& w, const CommandCall&) {
  const int dailyBefore = CurrentOptions().UpdateCheckDaily;
  WindowOptionHost host(w);
  EditOptions(w.Handle(), host);
  ApplyListStyleTo(w);
  HWND window = w.Handle();
  PostMessageW(window, WM_PREVIEW_REFRESH, 0, 0);
  RECT client{};
  GetClientRect(window, &client);
  SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  const Options& o = CurrentOptions();
  if (o.UpdateCheckDaily != dailyBefore) {
    if (o.UpdateCheckDaily == 1)
      SetTimer(window, kTimerDailyUpdate, kDailyUpdateInterval, nullptr);
    else
      KillTimer(window, kTimerDailyUpdate);
  }
  if (w.CycleRuns()) w.CycleRuns()->Run().RestartAutoCheck();
  ApplyTrayIconSetting(w);
  if (o.AutoSave == 1 && !SaveSettingsNow(window, w.Boxes()))
    w.ShowError(account_msg::kSettingsSaveFailed);
  w.RefreshCommandStates();
}

}  // namespace velmo
