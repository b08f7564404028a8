// Page "IMAP": push notification, connections per account and the transfer limits.
#include <cstdio>

#include "res/options_ids.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {
namespace {

constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusInterval = 1000;
constexpr int kLargestPartialKB = 65536;
constexpr int kLargestBatch = 200;

void AddEntry(HWND combo, const wchar_t* text) {
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

void ImapOptionsPage::OnInit() {
  HWND push = Item(IDC_IMAP_PUSH_MODE);
  for (const wchar_t* text :
       {options_msg::kPushOff, options_msg::kPushSelected, options_msg::kPushAll})
    AddEntry(push, text);
  const int mode = O().ImapPushMode;
  SendMessageW(push, CB_SETCURSEL, mode >= 0 && mode <= 2 ? mode : 0, 0);
  HWND connections = Item(IDC_IMAP_CONNECTIONS);
  AddEntry(connections, options_msg::kOneConnection);
  AddEntry(connections, options_msg::kTwoConnections);
  SendMessageW(connections, CB_SETCURSEL, O().ImapMaxConnections == 1 ? 0 : 1, 0);
  Check(IDC_IMAP_LAZY_BODY, O().ImapLazyBody != 0);
  SetItemText(IDC_IMAP_PARTIAL_KB, std::to_wstring(O().ImapPartialKB));
  SetItemText(IDC_IMAP_HEADER_BATCH, std::to_wstring(O().ImapHeaderBatch));
  ShowCounts();
  SetTimer(Page(), kStatusTimer, kStatusInterval, nullptr);
}

void ImapOptionsPage::ShowCounts() {
  const PushCountsView counts = state_.host.PushCounts();
  wchar_t text[128];
  std::swprintf(text, 128, options_msg::kPushStatusFormat, counts.watching, counts.connected,
                counts.failed);
  SetItemText(IDC_IMAP_STATUS, text);
}

bool ImapOptionsPage::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
  if (message == WM_TIMER && wParam == kStatusTimer) {
    ShowCounts();
    result = 0;
    return true;
  }
  if (message == WM_DESTROY) KillTimer(Page(), kStatusTimer);
  return false;
}

bool ImapOptionsPage::OnApply() {
  int partial = 0, batch = 0;
  const wchar_t* refusal = nullptr;
  if (!ReadNumberField(Page(), IDC_IMAP_PARTIAL_KB, partial) || partial > kLargestPartialKB)
    refusal = options_msg::kPartialRange;
  else if (!ReadNumberField(Page(), IDC_IMAP_HEADER_BATCH, batch) || batch < 1 ||
           batch > kLargestBatch)
    refusal = options_msg::kBatchRange;
  if (refusal) {
    MessageBoxW(Sheet(), refusal, options_msg::kAppCaption, MB_OK | MB_ICONINFORMATION);
    StayOnPage(Page());
    return false;
  }
  const LRESULT mode = SendDlgItemMessageW(Page(), IDC_IMAP_PUSH_MODE, CB_GETCURSEL, 0, 0);
  O().ImapPushMode = mode >= 0 && mode <= 2 ? static_cast<int>(mode) : 0;
  O().ImapMaxConnections =
      SendDlgItemMessageW(Page(), IDC_IMAP_CONNECTIONS, CB_GETCURSEL, 0, 0) == 0 ? 1 : 2;
  O().ImapLazyBody = Checked(IDC_IMAP_LAZY_BODY) ? 1 : 0;
  O().ImapPartialKB = partial;
  O().ImapHeaderBatch = batch;
  return true;
}

}  // namespace velmo
