#pragma once
// A thin base for the pages of the account property sheet: the page object lives in
// DWLP_USER and the procedure only routes to named handlers.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ui/dialogs/account_sheet_window.h"

namespace velmo {

class AccountPage {
 public:
  virtual ~AccountPage() = default;
  AccountPage() = default;
  AccountPage(const AccountPage&) = delete;
  AccountPage& operator=(const AccountPage&) = delete;

  // The page description for PropertySheetW, its template in the dialog font; created
  // together with the sheet, which `frame` (when given) makes resizable.
  PROPSHEETPAGEW Describe(int resourceId, SheetFrame* frame = nullptr);
  HWND Page() const { return page_; }
  const PageContent& Content() const { return content_; }
  // Set to the result of every OK this page sees, and false on Cancel. Pages are created
  // when first shown; one never shown keeps the values it was given.
  void ReportConfirmTo(bool* confirmed) { confirmed_ = confirmed; }

 protected:
  virtual void OnInit() {}
  // True when the command was handled.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  virtual bool OnNotify(NMHDR* /*header*/, INT_PTR& /*result*/) { return false; }
  // The sheet's OK: store the page's values; false keeps the sheet open on this page.
  virtual bool OnApply() { return true; }
  virtual void OnReset() {}
  virtual bool OnMessage(UINT /*message*/, WPARAM, LPARAM, INT_PTR& /*result*/) { return false; }
  // How the page's controls follow a page larger than its content.
  virtual std::span<const ControlAnchor> Anchors() const { return {}; }

  HWND Item(int id) const { return GetDlgItem(page_, id); }
  std::wstring ItemText(int id) const;
  void SetItemText(int id, const std::wstring& text) { SetDlgItemTextW(page_, id, text.c_str()); }
  bool Checked(int id) const { return IsDlgButtonChecked(page_, id) == BST_CHECKED; }
  void Check(int id, bool on) { CheckDlgButton(page_, id, on ? BST_CHECKED : BST_UNCHECKED); }
  void Limit(int id, int characters) {
    SendDlgItemMessageW(page_, id, EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
  }

 private:
  static INT_PTR CALLBACK Proc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Route(UINT message, WPARAM wParam, LPARAM lParam);
  HWND page_ = nullptr;
  bool* confirmed_ = nullptr;
  SheetFrame* frame_ = nullptr;
  std::vector<std::uint8_t> template_;
  PageContent content_;
};

// Stand-alone dialogs of the pages open centred on their monitor, in the dialog font.
void CentreOnMonitor(HWND dialog);
class DialogBase;
INT_PTR RunInDialogFont(DialogBase& dialog, int resourceId, HWND owner);
// The text of a dialog control.
std::wstring ControlText(HWND control);

}  // namespace velmo
