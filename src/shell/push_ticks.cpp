// The shell's side of IMAP push on timer 47: the watchers' scheduler with the real workers,
// the checks it asks for (push_folder_check.cpp), and the stop at exit or a settings change.
#include "config/options.h"
#include "imap/imap_identity.h"
#include "imap/push/preview_program.h"
#include "imap/push/push_accounts.h"
#include "imap/push/push_scheduler.h"
#include "oauth/sign_in.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/pending_parts.h"
#include "shell/preview_requests.h"
#include "shell/push_folder_check.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"
#include "shell/window_seams.h"

namespace velmo {
namespace {

PushScheduler& Scheduler(MainWindow& w) {
  return ProgramPushScheduler(w.Handle(), WM_IMAP_PUSH_NEWMAIL);
}

std::vector<PushAccount> Accounts(MainWindow& w) {
  return PushAccountsOf(w.Boxes().Boxes, w.State().SelectedBox, CurrentOptions().GmailImapHost);
}

bool RunActive(const ShellState& s) {
  return SessionRuns(s) || s.ChainRun || s.CycleActive || s.ModalErrorOpen;
}

// The account whose session runs; 1 while something else keeps the window busy.
int BusyAccount(const ShellState& s) {
  int busy = SessionRuns(s) ? s.SessionBox : -1;
  if (busy < 2 && RunActive(s)) busy = 1;
  return busy;
}

}  // namespace

void PushPoll(MainWindow& w) {
  RemovePushIconWhenUnneeded(w);
  GoogleTokenUpkeep(w.Boxes());
  PushScheduler& scheduler = Scheduler(w);
  const Options& options = CurrentOptions();
  const ShellState& state = w.State();
  KeepOrClosePreview(w);
  const int account = scheduler.Tick(Accounts(w), options.ImapPushMode, options.ImapMaxConnections,
                                     BusyAccount(state), PreviewAccount());
  if (account >= kFirstAccountIndex && !RunActive(state)) {
    StartPushCheck(w, account);  // its end, a failed start included, reaches the scheduler
    return;
  }
  if (account >= kFirstAccountIndex || BusyAccount(state) != -1 || state.PushFolderBox >= 0) return;
  std::wstring folder;
  const int reported = scheduler.NextFolderReport(folder);
  if (reported >= kFirstAccountIndex && reported < w.Boxes().Count())
    StartPushFolderCheck(w, reported, folder);
}

void PushNewMailArrived(MainWindow& w, WPARAM sequence) {
  Scheduler(w).NewMail(static_cast<unsigned>(sequence), Accounts(w), CurrentOptions().ImapPushMode);
}

void StopPushWatchers() {
  PreviewClose();
  ProgramPushScheduler(nullptr, WM_IMAP_PUSH_NEWMAIL).StopAll();
}

}  // namespace velmo
