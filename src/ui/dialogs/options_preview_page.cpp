// Page "プレビュー": the preview pane's headers, the default sending account and HTML display.
#include "res/options_ids.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {
namespace {

constexpr int kHeaderCount = 7;  // 4620 … 4626, bits 1 … 64 of QHeaderMask
constexpr int kLargestPreviewKB = 4096;

void AddEntry(HWND combo, const std::wstring& text) {
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

void PreviewOptionsPage::OnInit() {
  for (int i = 0; i < kHeaderCount; ++i) Check(IDC_PRV_SUBJECT + i, (O().QHeaderMask >> i) & 1);
  HWND accounts = Item(IDC_PRV_SEND_ACCOUNT);
  accounts_ = state_.host.AccountNames();
  AddEntry(accounts, options_msg::kCurrentAccount);
  int chosen = 0;
  for (size_t i = 0; i < accounts_.size(); ++i) {
    AddEntry(accounts, accounts_[i]);
    if (chosen == 0 && !O().DefaultSendAccount.empty() && accounts_[i] == O().DefaultSendAccount)
      chosen = static_cast<int>(i) + 1;
  }
  SendMessageW(accounts, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  HWND mode = Item(IDC_PRV_HTML_MODE);
  AddEntry(mode, options_msg::kHtmlInBrowser);
  AddEntry(mode, options_msg::kHtmlInPane);
  SendMessageW(mode, CB_SETCURSEL, O().QHtmlMode == 1 ? 1 : 0, 0);
  Check(IDC_PRV_REMOTE_IMAGES, O().QHtmlRemoteImages != 0);
  Check(IDC_PRV_BROWSER_LINKS, O().QHtmlBrowserLinks != 0);
  Check(IDC_PRV_PANE_LINKS, O().QHtmlPaneLinks != 0);
  Check(IDC_PRV_CONFIRM_LINKS, O().QHtmlConfirmLinks != 0);
  SetItemText(IDC_PRV_LARGE_KB, std::to_wstring(O().LargePreviewKB));
}

bool PreviewOptionsPage::OnApply() {
  int largeKB = 0;
  if (!ReadNumberField(Page(), IDC_PRV_LARGE_KB, largeKB) || largeKB < 1 ||
      largeKB > kLargestPreviewKB) {
    MessageBoxW(Sheet(), options_msg::kLargePreviewRange, options_msg::kAppCaption,
                MB_OK | MB_ICONWARNING);
    StayOnPage(Page());
    SetFocus(Item(IDC_PRV_LARGE_KB));
    return false;
  }
  const LRESULT entry = SendDlgItemMessageW(Page(), IDC_PRV_SEND_ACCOUNT, CB_GETCURSEL, 0, 0);
  std::wstring account;
  try {
    if (entry > 0 && static_cast<size_t>(entry) <= accounts_.size())
      account = accounts_[static_cast<size_t>(entry) - 1];
  } catch (const std::bad_alloc&) {
    StayOnPage(Page());
    return false;
  }
  int mask = O().QHeaderMask & ~((1 << kHeaderCount) - 1);
  for (int i = 0; i < kHeaderCount; ++i)
    if (Checked(IDC_PRV_SUBJECT + i)) mask |= 1 << i;
  O().QHeaderMask = mask;
  O().DefaultSendAccount = std::move(account);
  O().QHtmlMode = SendDlgItemMessageW(Page(), IDC_PRV_HTML_MODE, CB_GETCURSEL, 0, 0) == 1 ? 1 : 0;
  O().QHtmlRemoteImages = Checked(IDC_PRV_REMOTE_IMAGES) ? 1 : 0;
  O().QHtmlBrowserLinks = Checked(IDC_PRV_BROWSER_LINKS) ? 1 : 0;
  O().QHtmlPaneLinks = Checked(IDC_PRV_PANE_LINKS) ? 1 : 0;
  O().QHtmlConfirmLinks = Checked(IDC_PRV_CONFIRM_LINKS) ? 1 : 0;
  O().LargePreviewKB = largeKB;
  return true;
}

}  // namespace velmo
