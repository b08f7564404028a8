// The shell's side of IMAP push on timer 47: the watchers' scheduler with the real workers,
// the checks it asks for run through the cycle, and the stop at exit or a settings change.
#include "shell/push_ticks.h"

#include "config/options.h"
#include "imap/imap_identity.h"
#include "imap/push/preview_program.h"
#include "imap/push/push_accounts.h"
#include "imap/push/push_scheduler.h"
#include "oauth/sign_in.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/preview_requests.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"

namespace velmo {
namespace {

struct PushHub {
  int checkAccount = -1;  // the account of the check the scheduler asked for
};

PushHub& Hub() {
  static PushHub hub;
  return hub;
}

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

bool StartCheck(MainWindow& w, int account) {
  MainCycle* cycle = w.CycleRuns();
  if (!cycle) return false;
  const int maxConnections = CurrentOptions().ImapMaxConnections;
  const bool preview = PreviewAccount() == account;
  if (preview && EffectiveMaxConnections(maxConnections) == 1) PreviewClose();
  Scheduler(w).BeforeReceive(account, maxConnections, preview && PreviewAccount() == account);
  if (!cycle->Run().CheckOne(account)) return false;
  MirrorCycleState(w);
  w.RefreshCommandStates();
  return true;
}

}  // namespace

void PushPoll(MainWindow& w) {
  RemovePushIconWhenUnneeded(w);
  GoogleTokenUpkeep(w.Boxes());
  PushHub& hub = Hub();
  PushScheduler& scheduler = Scheduler(w);
  const Options& options = CurrentOptions();
  const ShellState& state = w.State();
  if (hub.checkAccount >= 0 && !RunActive(state)) {
    scheduler.CheckDone(hub.checkAccount, true);
    hub.checkAccount = -1;
  }
  KeepOrClosePreview(w);
  const int account = scheduler.Tick(Accounts(w), options.ImapPushMode, options.ImapMaxConnections,
                                     BusyAccount(state), PreviewAccount());
  if (account >= kFirstAccountIndex && !RunActive(state)) {
    if (StartCheck(w, account))
      hub.checkAccount = account;
    else
      scheduler.CheckDone(account, false);
    return;
  }
  if (RunActive(state) || state.PushFolderBox >= 0) return;
  // A report for the folder the account shows is an ordinary check of the account. Other
  // folders get their mail when the user opens them: the report is taken as handled, so
  // that it does not come back every minute.
  std::wstring folder;
  const int reported = scheduler.NextFolderReport(folder);
  if (reported < kFirstAccountIndex) return;
  const MailBox* box = w.Boxes().Box(reported);
  if (!box) return;
  const bool shown = ShownImapFolder(*box) == folder;
  scheduler.FolderChecked(reported, folder, !shown || StartCheck(w, reported));
}

void PushNewMailArrived(MainWindow& w, WPARAM sequence) {
  Scheduler(w).NewMail(static_cast<unsigned>(sequence), Accounts(w), CurrentOptions().ImapPushMode);
}

void StopPushWatchers() {
  PreviewClose();
  ProgramPushScheduler(nullptr, WM_IMAP_PUSH_NEWMAIL).StopAll();
  Hub().checkAccount = -1;
}

}  // namespace velmo
