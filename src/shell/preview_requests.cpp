// The preview pane's bodies of header-only IMAP items through the background channel, and
// the channel's results applied to the list, the viewer and the preview.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "shell/preview_requests.h"

#include "config/options.h"
#include "imap/push/preview_program.h"
#include "imap/push/preview_results.h"
#include "imap/push/push_accounts.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"

namespace velmo {
namespace {

constexpr wchar_t kPreviewFailed[] =
    L"本文を取得できませんでした。メールを選び直すと再試行します。";

std::uint64_t PartialBytes() {
  const int kb = CurrentOptions().ImapPartialKB;
  return kb > 0 ? static_cast<std::uint64_t>(kb) * 1024 : 0;
}

void ShowStatusText(MainWindow& w, const wchar_t* text) {
  if (HWND status = w.Children().StatusBar)
    SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(text));
}

void ShowApplied(MainWindow& w, int account, MailItem* item) {
  if (HWND viewer = ViewerWindowHandle())
    SendMessageW(viewer, WM_VIEW_ITEM_UPDATED, 0, reinterpret_cast<LPARAM>(item));
  MailList* list = w.List();
  if (list && list->ShownBox() == account) {
    const int row = list->FindRowOfItem(item);
    if (row >= 0) {
      ListView_SetItemState(list->Window(), row, 0, LVIS_CUT);
      ListView_RedrawItems(list->Window(), row, row);
    }
  }
  PostMessageW(w.Handle(), WM_PREVIEW_REFRESH, 0, 0);
}

}  // namespace

bool RequestPreviewThroughChannel(MainWindow& w, int box, MailItem& item) {
  const MailBox* account = w.Boxes().Box(box);
  if (!account || box < kFirstAccountIndex || account->ReceiveProtocol != 1) return false;
  const Options& options = CurrentOptions();
  if (!PushEligible(*account, options.GmailImapHost)) return false;
  const MailItem* next[2] = {nullptr, nullptr};
  if (MailList* list = w.List(); list && list->ShownBox() == box) {
    const int row = list->FindRowOfItem(&item);
    for (int i = 0; i < 2 && row >= 0; ++i)
      if (row + 1 + i < list->RowCount()) next[i] = list->ItemOfRow(row + 1 + i);
  }
  return PreviewRequest(w.Handle(), WM_IMAP_PREVIEW_READY, *account, box, item, next[0], next[1],
                        RunningSessionBox(w.RunState()), options.ImapMaxConnections, PartialBytes(),
                        options.GmailImapHost);
}

bool TakePreviewResults(MainWindow& w) {
  bool retry = false;
  for (PreviewProgramResult& r : TakePreviewProgramResults(PartialBytes())) {
    MailBox* box = w.Boxes().Box(r.account);
    if (!box) continue;
    const MailItem* selected = r.account == w.State().SelectedBox ? FocusedListItem(w) : nullptr;
    const PreviewOutcome outcome = TakePreviewResult(*box, selected, r.result, *r.channel);
    if (outcome.applied) ShowApplied(w, r.account, outcome.applied);
    if (outcome.showFailure) ShowStatusText(w, kPreviewFailed);
    retry = retry || outcome.retrySelected;
  }
  return retry;
}

// The channel goes when it no longer serves the selected account as it is now.
void KeepOrClosePreview(MainWindow& w) {
  const int account = PreviewAccount();
  if (account < 0) return;
  const ShellState& s = w.State();
  const Options& options = CurrentOptions();
  const MailBox* box = w.Boxes().Box(account);
  const CycleState& run = w.RunState();
  const int receiving = RunningSessionBox(run);
  const bool otherTransfer = (SessionRuns(run) && receiving != account) || run.ChainRun;
  const bool keep =
      box && account == s.SelectedBox && PushEligible(*box, options.GmailImapHost) &&
      PreviewChannelFits(*box, account, options.ImapMaxConnections, PartialBytes()) &&
      !otherTransfer &&
      !(EffectiveMaxConnections(options.ImapMaxConnections) == 1 && receiving == account);
  if (!keep) PreviewClose();
}

}  // namespace velmo
