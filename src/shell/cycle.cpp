#include "shell/cycle.h"

#include "imap/imap_folders.h"
#include "imap/imap_identity.h"
#include "oauth/google_token.h"
#include "oauth/sign_in.h"
#include "pop3smtp/pop3_setup.h"
#include "shell/cycle_messages.h"

namespace velmo {
namespace {

// Session activity sets the time-out timer again at most this often.
constexpr ULONGLONG kActivityTimerStepMs = 1000;

}  // namespace

// Registers this object as the receiver of session reports; the destructor takes it back, so
// sessions_ must outlive this object.
Cycle::Cycle(BoxList& boxes, const Options& options, CycleSessions& sessions, CycleHost& host)
    : boxes_(boxes), options_(options), sessions_(sessions), host_(host), log_(options) {
  sessions_.SetSink(this);
}

Cycle::~Cycle() { sessions_.SetSink(nullptr); }

// ---- Small questions about the boxes ----

bool Cycle::IsAccount(int box) const { return box >= kFirstAccountIndex && box < boxes_.Count(); }

std::wstring Cycle::NameOf(int box) const {
  const MailBox* b = boxes_.Box(box);
  return b && b->Name && !b->Name->empty() ? *b->Name : std::wstring(cycle_text::kUnnamed);
}

bool Cycle::HasReceiveOrDeleteMark(int box) const {
  const MailBox* b = boxes_.Box(box);
  if (!b) return false;
  for (const ItemPtr& item : b->Items)
    if (item && (item->Mark == kItemReceiveMark || item->Mark == kItemDeleteMark)) return true;
  return false;
}

bool Cycle::HasDeleteMark(int box) const {
  const MailBox* b = boxes_.Box(box);
  if (!b) return false;
  for (const ItemPtr& item : b->Items)
    if (item && item->Mark == kItemDeleteMark) return true;
  return false;
}

// Finds the next message to send, in send-box order, skipping those this run has refused. For one
// account the item's box name must lead to that account; kAnyAccount takes a marked item without
// looking at its name.
MailItem* Cycle::FirstSendItem(int account) const {
  for (const ItemPtr& item : boxes_.SendBox().Items) {
    if (!item || item->Mark != kItemSendMark || refused_.count(item.get())) continue;
    if (account == kAnyAccount || (item->BoxName && FindAccount(boxes_, item->BoxName) == account))
      return item.get();
  }
  return nullptr;
}

bool Cycle::AccountHasSendItems(int account) const { return FirstSendItem(account) != nullptr; }

void Cycle::Status(const std::wstring& text) {
  host_.ShowStatus(text);
  const MailBox* box = IsAccount(state_.SessionBox) ? boxes_.Box(state_.SessionBox) : nullptr;
  // The log gets an empty name when no account is in session, as during a send, where SessionBox
  // is the send box.
  log_.StatusLine(box && box->Name ? *box->Name : std::wstring(), text);
}

void Cycle::ClearNewMailFlags() {
  // While the new-mail prompt is open the flags are left alone; sessions get the same condition as
  // keepNewFlags.
  if (host_.NewMailPromptOpen()) return;
  for (int i = kFirstAccountIndex; i < boxes_.Count(); ++i) boxes_.Box(i)->NewMail = 0;
}

void Cycle::StartStepping(int timer, bool firstTickNow) {
  host_.SetTimer(timer, kStepMilliseconds);
  // Runs the first step inside the calling command instead of one interval later.
  if (firstTickNow) OnTimer(timer);
}

void Cycle::StopStepTimers() {
  for (int timer : {kSendCycleTimer, kSendNowTimer, kCheckCycleTimer, kExecuteCycleTimer})
    host_.KillTimer(timer);
}

void Cycle::RestartSessionTimer() {
  // Settings below 1 count as one minute, so the time-out can't be switched off or fire at once.
  const int minutes = options_.TimeoutInterval < 1 ? 1 : options_.TimeoutInterval;
  host_.SetTimer(kTimeoutTimer, static_cast<unsigned>(minutes) * kMinuteMilliseconds);
  sessionTimerSetAt_ = GetTickCount64();
}

void Cycle::KillSessionTimer() { host_.KillTimer(kTimeoutTimer); }

// ---- Starting sessions ----

bool Cycle::AskPasswordIfNone(int box, bool forSmtp, SecretText& stored, SecretText& temporary) {
  // Either a stored or a temporary password is enough to go on without asking.
  if (!stored.view().empty() || !temporary.view().empty()) return true;
  bool remember = true;
  entered_.Clear();
  if (!host_.AskAccountPassword(box, forSmtp, NameOf(box), entered_, remember)) {
    entered_.Clear();
    return false;
  }
  // Only a password to be remembered goes into the account's temporary field. Otherwise it stays
  // in entered_ and reaches this one session through lastEnteredPassword.
  if (remember) temporary = entered_;
  return true;
}

bool Cycle::StartReceive(int box, bool loginOnly) {
  if (state_.SessionRunning || !IsAccount(box)) return false;
  // A hidden folder is never checked, not even when the account shows it. A push folder
  // check names its folder itself.
  const MailBox& account = *boxes_.Box(box);
  const bool folderCheck = push_ && pushBox_ == box && push_->folderCheck;
  if (account.ReceiveProtocol == 1 && !folderCheck &&
      IsHiddenFolder(account, ShownImapFolder(account)))
    return false;
  return StartAccountSession(box, SessionKind::kReceive, loginOnly);
}

bool Cycle::StartExecute(int box) {
  if (state_.SessionRunning) return false;
  if (box == kSendBoxIndex) {
    // The send box gets no session of its own here. A step timer is started, and SendCycleTick
    // then walks the accounts and starts a send for those with marked messages.
    if (!FirstSendItem(kAnyAccount)) return false;
    state_.ChainRun = true;
    state_.CycleActive = true;
    state_.KeepHeaderRun = false;
    state_.WaitTicks = 0;
    state_.CyclePosition = kSendBoxIndex;
    StartStepping(kSendCycleTimer, false);
    return true;
  }
  if (!IsAccount(box)) return false;
  // A body fetch needs no marks, because the session is pointed at the single requested item.
  const bool fetchHere = fetch_ && fetch_->box == box;
  if (!fetchHere && !HasReceiveOrDeleteMark(box)) return false;
  return StartAccountSession(box, SessionKind::kExecute, false);
}

bool Cycle::StartAccountSession(int box, SessionKind kind, bool loginOnly) {
  MailBox& account = *boxes_.Box(box);
  const bool imap = account.ReceiveProtocol == 1;
  if (imap && !sessions_.ImapAvailable()) {
    host_.AccountPassedOver(box, cycle_text::kImapUnavailable);
    return false;
  }
  const bool pushed = push_ && pushBox_ == box && kind == SessionKind::kReceive;
  MailBox* target = pushed ? push_->folderBox : nullptr;
  if (pushed) pushFailed_ = pushFinished_ = false;
  quietErrorBox_ = -1;
  state_.SessionRunning = true;
  if (kind == SessionKind::kReceive) (target ? *target : account).NewMail = 0;
  entered_.Clear();
  kind_ = kind;
  sessionAccount_ = box;
  handedItem_ = transferItem_ = nullptr;
  std::wstring error;
  if (account.GoogleOAuth == 1) {
    if (!sessions_.CheckGoogle(account, false, error)) {
      EndSession(box);
      ReportError(error, box);
      return false;
    }
  } else if (!AskPasswordIfNone(box, false, account.Pass, account.TmpPass)) {
    state_.SessionRunning = false;
    return false;
  }
  log_.SessionHeader(kind == SessionKind::kReceive ? cycle_text::kLogRecv : cycle_text::kLogExec);
  state_.SessionBox = box;
  RestartSessionTimer();
  bool started = false;
  if (imap) {
    if (!ImapTlsAllowed(account)) {
      error = cycle_text::kImapNeedsTls;
    } else {
      const ImapMode mode = kind == SessionKind::kExecute ? ImapMode::kExecute : ImapMode::kReceive;
      ImapRunRequest request;
      // Only a push-triggered check may leave the catalog alone.
      request.catalogRefresh = !(pushed && (push_->folderCheck || push_->hasCatalog));
      if (pushed) {
        request.target = target;
        request.fastCheckFile = push_->fastCheckFile;
        request.incrementalList = push_->incrementalList;
      }
      request.lastEnteredPassword = entered_ ? &entered_ : nullptr;
      request.keepNewFlags = host_.NewMailPromptOpen();
      if (mode == ImapMode::kExecute && fetch_ && fetch_->box == box) {
        request.singleItem = fetch_->item;
        request.singleAllowsPartial = fetch_->allowsPartial;
      }
      started = sessions_.StartImap(boxes_, box, mode, request, error);
    }
  } else {
    Pop3SessionSetup setup = MakePop3Setup(options_, boxes_, loginOnly);
    setup.lastEnteredPassword = entered_ ? &entered_ : nullptr;
    setup.keepNewFlags = host_.NewMailPromptOpen();
    if (kind == SessionKind::kExecute && fetch_ && fetch_->box == box)
      setup.singleItem = fetch_->item;
    started = sessions_.StartPop3(
        boxes_, box, kind == SessionKind::kReceive ? Pop3Mode::kCheck : Pop3Mode::kExecute, setup,
        error);
  }
  if (!started) {
    EndSession(box);
    ReportError(error, box);
    return false;
  }
  host_.SessionStarted(box, kind);
  return true;
}

bool Cycle::StartSend(MailItem* item, SmtpContinuation continuation) {
  if (state_.SessionRunning || !item) return false;
  const int account = item->BoxName ? FindAccount(boxes_, item->BoxName) : -1;
  kind_ = SessionKind::kSend;
  sessionAccount_ = account;
  handedItem_ = transferItem_ = nullptr;
  if (!IsAccount(account)) {
    refused_.insert(item);
    reportItem_ = item;
    ReportError(cycle_text::kNoAccount, kSendBoxIndex);
    return false;
  }
  state_.SessionRunning = true;
  quietErrorBox_ = -1;
  entered_.Clear();
  MailBox& box = *boxes_.Box(account);
  std::wstring error;
  if (box.GoogleOAuth != 1 && box.SmtpAuth == 1) {
    const bool own = box.AuthUserPass == 1;
    if (!AskPasswordIfNone(account, true, own ? box.SmtpPass : box.Pass,
                           own ? box.SmtpTmpPass : box.TmpPass)) {
      refused_.insert(item);
      EndSession(kSendBoxIndex);
      return false;
    }
  }
  log_.SessionHeader(cycle_text::kLogSend);
  RestartSessionTimer();
  state_.ExecuteRun = true;
  SmtpSessionSetup setup = MakeSmtpSetup(options_, CurrentOAuthSettings().GmailSmtpHost);
  setup.xoauth2 = [](const std::wstring& user, std::string& out) {
    return BuildXoauth2(user, out);
  };
  setup.lastEnteredPassword = entered_ ? &entered_ : nullptr;
  handedItem_ = transferItem_ = item;
  if (!sessions_.StartSmtp(boxes_, account, item, continuation, setup, error)) {
    if (sessions_.GoogleCheckRefused()) {
      // The sign-in check refused before the transfer: the message keeps its mark, and this
      // run passes it by.
      refused_.insert(item);
      reportItem_ = item;
      handedItem_ = transferItem_ = nullptr;
    } else {
      MarkSendFailed(nullptr);
    }
    EndSession(kSendBoxIndex);
    ReportError(error, kSendBoxIndex);
    return false;
  }
  state_.SessionBox = kSendBoxIndex;
  host_.SessionStarted(kSendBoxIndex, SessionKind::kSend);
  return true;
}

// The message in transfer carries the send error, so that the run does not take it up again.
void Cycle::MarkSendFailed(MailItem* failed) {
  MailItem* item = failed ? failed : transferItem_;
  reportItem_ = item;
  if (!item || failed) return;  // the session marked its own
  if (item->Mark != kItemSendMark || !ContainsItem(boxes_.SendBox(), item)) return;
  item->Status = item->Mark = kItemSendError;
  SessionEvent changed;
  changed.kind = SessionEventKind::kItemChanged;
  changed.item = item;
  host_.SessionEventFor(sessionAccount_, kind_, changed);
}

// ---- Ending sessions and runs ----

void Cycle::EndSession(int box) {
  if (push_ && box == pushBox_) pushFailed_ = true;
  state_.SessionRunning = false;
  KillSessionTimer();
  handedItem_ = transferItem_ = nullptr;
  if (state_.ChainRun) {
    const bool goOn = (IsAccount(box) && (options_.SocIgnoreError == 1 ||
                                          (state_.StartupRun && !state_.ExecuteRun))) ||
                      (box == kSendBoxIndex && options_.SendIgnoreError == 1);
    if (goOn) return;
    StopStepTimers();
    state_.CycleActive = state_.ChainRun = state_.ExecuteRun = state_.KeepHeaderRun = false;
  }
  EndRun();
}

void Cycle::ReportError(const std::wstring& text, int box) {
  const MailItem* item = reportItem_;
  reportItem_ = nullptr;
  if (text.empty()) return;  // a stop, not a failure
  state_.SessionBox = -1;
  host_.ShowStatus(text);
  log_.ErrorText(text);
  CycleError error;
  error.box = box;
  error.text = text;
  const MailBox* b = boxes_.Box(box);
  error.caption = b && b->Name && !b->Name->empty() ? cycle_text::kErrorCaptionPrefix + *b->Name
                                                    : std::wstring(cycle_text::kErrorCaption);
  // A push-triggered check fails quietly: the status bar and the log have it.
  const bool pushFailure = (push_ && box == pushBox_) || box == quietErrorBox_;
  quietErrorBox_ = -1;
  error.showBox = !pushFailure && !((IsAccount(box) && options_.SocIgnoreError == 1) ||
                                    (box == kSendBoxIndex && options_.SendIgnoreError == 1));
  error.account = box == kSendBoxIndex ? sessionAccount_ : box;
  error.item = item;
  if (!error.showBox) return host_.ReportError(error);
  state_.ModalErrorOpen = true;
  host_.ReportError(error);
  state_.ModalErrorOpen = false;
}

void Cycle::EndRun() {
  ++endRuns_;
  if (push_) {
    const bool folderCheck = push_->folderCheck;
    const bool succeeded = pushFinished_ && !pushFailed_;
    const int box = pushBox_;
    if (pushFailed_) quietErrorBox_ = box;  // its report follows the end of the run
    push_.reset();
    pushBox_ = -1;
    pushFailed_ = pushFinished_ = false;
    state_.CycleActive = false;
    host_.PushRunEnded(box, succeeded, state_.NewMailCount);
    if (folderCheck) state_.NewMailCount = -1;  // the folder check notified in its own way
  }
  RunEnd end;
  bool viewerFetch = false;
  if (fetch_) {
    const FetchRequest request = *fetch_;
    const MailBox* box = boxes_.Box(request.box);
    const bool fetched =
        fetchSucceeded_ && IsAccount(request.box) && box && ContainsItem(*box, request.item);
    viewerFetch = request.fromViewer;
    fetch_.reset();
    fetchSucceeded_ = false;
    host_.FetchDone(request, fetched);
  }
  end.newMailCount = state_.NewMailCount;
  end.executeRun = state_.ExecuteRun;
  end.playExecEndSound = state_.ExecuteRun && !viewerFetch && options_.ExecEndSound == 1;
  end.stopped = stoppedRun_;
  state_.ExecuteRun = false;
  state_.SessionBox = -1;
  sendOnlyAccount_ = -1;
  accountsOnly_ = false;
  stoppedRun_ = false;
  refused_.clear();
  host_.RunEnded(end);
}

void Cycle::OnSessionEnded(const SessionEnd& end) {
  if (!state_.SessionRunning) return;  // nothing of ours runs
  KillSessionTimer();
  // A send belongs to the send box in reports and in EndSession; the account used stays in
  // sessionAccount_.
  const int box = kind_ == SessionKind::kSend ? kSendBoxIndex : sessionAccount_;
  if (kind_ == SessionKind::kSend && !end.ok) MarkSendFailed(end.failedItem);
  if (kind_ == SessionKind::kExecute && fetch_ && end.singleFetched) fetchSucceeded_ = true;
  host_.SessionEnded(box, kind_, end);
  // After Stop the run closes quietly: no error is shown and no follow-up check or execute is
  // started, whatever result the session gave.
  if (stopping_) {
    stopping_ = false;
    state_.SessionRunning = false;
    reportItem_ = nullptr;
    EndRun();
    return;
  }
  if (end.ok) return SessionFinished(end);
  EndSession(box);
  ReportError(end.error, box);
}

void Cycle::SessionFinished(const SessionEnd&) {
  state_.SessionRunning = false;
  handedItem_ = transferItem_ = nullptr;
  const int box = kind_ == SessionKind::kSend ? kSendBoxIndex : sessionAccount_;
  if (push_ && box == pushBox_) pushFinished_ = true;
  if (state_.ChainRun) {
    state_.SessionBox = -1;
    return;
  }
  const int before = endRuns_;
  if (!fetch_ && !push_ && options_.CheckEndExec == 1 && kind_ == SessionKind::kReceive) {
    if (TryExecuteAfterCheck(box)) return;
    if (endRuns_ != before) return;
  }
  if (!fetch_ && state_.ExecuteRun && options_.CheckAfterUpdate == 1 && IsAccount(box)) {
    state_.ExecuteRun = false;
    if (StartReceive(box, false) || endRuns_ != before) return;
  }
  state_.SessionBox = -1;
  EndRun();
}

bool Cycle::TryExecuteAfterCheck(int box) {
  // A count of -1 stands for a run that does not count new mail, such as a stopped one; no execute
  // follows it.
  if (state_.NewMailCount == -1 || state_.SessionRunning) return false;
  if (!HasReceiveOrDeleteMark(box)) return false;
  if (options_.CheckEndExecNoDelMsg == 1 && HasDeleteMark(box)) {
    state_.ModalErrorOpen = true;
    const bool yes = host_.Confirm(cycle_text::kExecuteCaption, cycle_text::kConfirmDelete);
    state_.ModalErrorOpen = false;
    if (!yes) return false;
  }
  // ExecuteRun stays false on purpose: SessionFinished starts its after-update check only when it
  // is true, so check and execute can't follow each other endlessly.
  state_.AutoRun = state_.ChainRun = state_.ExecuteRun = state_.KeepHeaderRun = false;
  return StartExecute(box);
}

// Looks over the accounts before a cyclic execute. The first flag limits the delete question to
// the option that asks for it; the second warns when nothing is marked. Returns true only when
// there is work and the user has not declined.
bool Cycle::ConfirmCyclicExecute(bool askOnlyWithOption, bool warnWhenNothing) {
  int firstDelete = -1;
  bool marked = false;
  for (int i = kFirstAccountIndex; i < boxes_.Count(); ++i) {
    // Accounts with CyclicFlag 1 are left out of cyclic runs, so their marks neither count nor
    // raise the question.
    if (boxes_.Box(i)->CyclicFlag == 1) continue;
    if (HasReceiveOrDeleteMark(i)) marked = true;
    if (firstDelete < 0 && HasDeleteMark(i)) firstDelete = i;
  }
  const bool sendMarked = !accountsOnly_ && FirstSendItem(kAnyAccount);
  if (firstDelete >= 0 && (!askOnlyWithOption || options_.CheckEndExecNoDelMsg == 1)) {
    state_.ModalErrorOpen = true;
    const bool yes = host_.Confirm(NameOf(firstDelete), cycle_text::kConfirmDelete);
    state_.ModalErrorOpen = false;
    if (!yes) {
      host_.ShowFirstDeleteMarked(firstDelete);
      return false;
    }
  }
  if (!marked && !sendMarked) {
    if (warnWhenNothing) host_.Warn(cycle_text::kCyclicExecuteCaption, cycle_text::kNoMarks);
    return false;
  }
  return true;
}

bool Cycle::TryExecuteAfterCyclicCheck() {
  if (state_.NewMailCount == -1 || state_.SessionRunning) return false;
  if (!ConfirmCyclicExecute(true, false)) return false;
  state_.AutoRun = false;
  state_.ChainRun = true;
  state_.ExecuteRun = false;
  state_.KeepHeaderRun = false;
  // Position 1 lies just before the first account. The tick finds no account there and steps to 2,
  // so the first account is not missed.
  state_.CyclePosition = 1;
  state_.CycleActive = true;
  checkedInStep_ = false;
  StartStepping(kExecuteCycleTimer, false);
  return true;
}

// ---- Commands ----

bool Cycle::CheckOne(int box) {
  if (state_.SessionRunning) return false;
  state_.AutoRun = state_.ChainRun = state_.ExecuteRun = state_.KeepHeaderRun = false;
  state_.NewMailCount = 0;
  ClearNewMailFlags();
  return StartReceive(box, false);
}

bool Cycle::PushCheck(int box, const PushStart& start) {
  if (state_.SessionRunning || state_.ChainRun || state_.CycleActive || state_.ModalErrorOpen ||
      !IsAccount(box))
    return false;
  const MailBox& account = *boxes_.Box(box);
  // Push never asks for a password: without one the check does not start.
  const bool usable =
      account.GoogleOAuth == 1 || !account.Pass.view().empty() || !account.TmpPass.view().empty();
  push_ = start;
  pushBox_ = box;
  pushFailed_ = pushFinished_ = false;
  state_.AutoRun = true;
  state_.ChainRun = state_.ExecuteRun = state_.KeepHeaderRun = false;
  state_.CycleActive = true;
  state_.NewMailCount = 0;
  const int before = endRuns_;
  if (usable && StartReceive(box, false)) return true;
  if (endRuns_ == before) {  // refused before any session: the run ends here, failed
    pushFailed_ = true;
    EndRun();
  }
  return false;
}

bool Cycle::CyclicCheck(bool startup) {
  if (state_.SessionRunning || state_.CycleActive || state_.ModalErrorOpen) return false;
  state_.AutoRun = false;
  state_.ChainRun = true;
  state_.ExecuteRun = false;
  state_.KeepHeaderRun = false;
  state_.StartupRun = startup;
  state_.NewMailCount = 0;
  state_.CyclePosition = 1;
  ClearNewMailFlags();
  state_.CycleActive = true;
  // The first account is tried at once, inside this call.
  StartStepping(kCheckCycleTimer, true);
  return true;
}

bool Cycle::ExecuteOne(int box, bool keepHeader) {
  if (state_.SessionRunning) return false;
  state_.KeepHeaderRun = keepHeader;
  const bool sendBox = box == kSendBoxIndex;
  const bool marked = sendBox ? FirstSendItem(kAnyAccount) != nullptr : HasReceiveOrDeleteMark(box);
  // Checked before the run state changes, so a refusal leaves no half-started run behind.
  if (!marked) {
    host_.Warn(cycle_text::kExecuteCaption, cycle_text::kNoMarks);
    return false;
  }
  if (!sendBox && HasDeleteMark(box) &&
      !host_.Confirm(cycle_text::kExecuteCaption, cycle_text::kConfirmDelete))
    return false;
  BeginExecuteRun(false);
  return StartExecute(box);
}

void Cycle::BeginExecuteRun(bool chained) {
  state_.AutoRun = false;
  state_.ChainRun = chained;
  state_.ExecuteRun = true;
  // New mail is not counted in a plain execute. With the after-update check the count starts at 0
  // instead, so that the check's new mail is added up.
  state_.NewMailCount = -1;
  if (options_.CheckAfterUpdate == 1) {
    state_.NewMailCount = 0;
    ClearNewMailFlags();
  }
}

bool Cycle::CyclicExecute(bool keepHeader) {
  if (state_.SessionRunning) return false;
  state_.KeepHeaderRun = keepHeader;
  if (!ConfirmCyclicExecute(false, true)) {
    // A declined run never reaches EndRun, so the restriction to accounts is dropped here.
    accountsOnly_ = false;
    return false;
  }
  BeginExecuteRun(true);
  state_.CyclePosition = 1;
  state_.CycleActive = true;
  checkedInStep_ = false;
  StartStepping(kExecuteCycleTimer, true);
  return true;
}

bool Cycle::CyclicExecuteAccountsOnly(bool keepHeader) {
  if (state_.SessionRunning) return false;
  accountsOnly_ = true;
  return CyclicExecute(keepHeader);
}

bool Cycle::SendAccount(int account) {
  if (state_.SessionRunning || !IsAccount(account) || !AccountHasSendItems(account)) return false;
  BeginExecuteRun(false);
  // SendCycleTick passes by the other accounts while this is set; EndRun puts it back to -1.
  sendOnlyAccount_ = account;
  return StartExecute(kSendBoxIndex);
}

bool Cycle::SendNow(MailItem* item) {
  if (state_.SessionRunning || !item || !ContainsItem(boxes_.SendBox(), item)) return false;
  state_.NewMailCount = -1;
  state_.SendNowItem = item;
  state_.WaitTicks = 0;
  const int account = item->BoxName ? FindAccount(boxes_, item->BoxName) : -1;
  state_.CyclePosition = account;
  if (IsAccount(account) && boxes_.Box(account)->PopBeforeSmtp == 1) {
    // Makes the login session part of a chain, so its end leaves the run open for the send that
    // kSendNowTimer starts.
    state_.ChainRun = true;
    state_.CycleActive = true;
    state_.AutoRun = false;
    PopBeforeSmtp(account);
  }
  // The message is sent from the timer, after a login session and its wait are over. SendNowTick
  // looks it up again, since it may have left the send box by then.
  StartStepping(kSendNowTimer, false);
  return true;
}

bool Cycle::FetchBody(const FetchRequest& request) {
  if (state_.SessionRunning || state_.ChainRun || state_.CycleActive || fetch_) {
    // A fetch asked for by the viewer is refused silently; others get a message.
    if (!request.fromViewer) host_.Inform(cycle_text::kAppCaption, cycle_text::kBusy);
    return false;
  }
  const MailBox* box = boxes_.Box(request.box);
  if (!IsAccount(request.box) || !box || !ContainsItem(*box, request.item)) {
    CycleError error;
    error.box = request.box;
    error.text = cycle_text::kItemNotFound;
    error.caption = cycle_text::kErrorCaption;
    error.showBox = true;
    host_.ReportError(error);
    return false;
  }
  // Must be set before StartExecute, which reads it to accept a box without marks and to name the
  // single item.
  fetch_ = request;
  fetchSucceeded_ = false;
  state_.AutoRun = state_.ChainRun = state_.KeepHeaderRun = false;
  state_.ExecuteRun = true;
  state_.NewMailCount = -1;
  if (StartExecute(request.box)) return true;
  // If the failed start went through EndRun, the fetch has been reported and cleared there. This
  // covers the starts that failed earlier, such as a cancelled password prompt.
  if (fetch_) {
    host_.FetchDone(*fetch_, false);
    fetch_.reset();
  }
  state_.ExecuteRun = false;
  return false;
}

void Cycle::Stop() {
  StopStepTimers();
  KillSessionTimer();
  state_.CycleActive = state_.StartupRun = state_.ChainRun = state_.AutoRun = false;
  state_.ExecuteRun = state_.KeepHeaderRun = false;
  // Also keeps TryExecuteAfterCheck and new-mail counting from acting on reports that still come
  // in.
  state_.NewMailCount = -1;
  state_.WaitTicks = 0;
  state_.SendNowItem = nullptr;
  stoppedRun_ = true;
  if (!state_.SessionRunning) {
    EndRun();
    return;
  }
  // The run stays open until the session reports its end; OnSessionEnded then sees this flag and
  // closes it.
  stopping_ = true;
  sessions_.Stop();  // a polite end comes later through OnSessionEnded
}

// The timer fires once a minute and the minutes are counted in state_, so calling this starts the
// interval from zero.
void Cycle::RestartAutoCheck() {
  state_.AutoCheckMinutes = 0;
  if (options_.AutoCheck == 1)
    host_.SetTimer(kAutoCheckTimer, kMinuteMilliseconds);
  else
    host_.KillTimer(kAutoCheckTimer);
}

// ---- Timers ----

void Cycle::OnTimer(int id) {
  switch (id) {
    case kSendCycleTimer:
      return SendCycleTick();
    case kSendNowTimer:
      return SendNowTick();
    case kCheckCycleTimer:
      return CheckTick();
    case kExecuteCycleTimer:
      return ExecuteCycleTick();
    case kAutoCheckTimer:
      return AutoCheckTick();
    case kTimeoutTimer:
      return Timeout();
    default:
      return;
  }
}

void Cycle::CheckTick() {
  // The position is not advanced while a session or an error box is open, so no account is
  // skipped.
  if (state_.SessionRunning || state_.ModalErrorOpen) return;
  ++state_.CyclePosition;
  if (state_.CyclePosition >= boxes_.Count()) {
    state_.StartupRun = false;
    host_.KillTimer(kCheckCycleTimer);
    state_.CycleActive = false;
    // Tried before ChainRun is cleared and EndRun called, so check and execute form one run with
    // one RunEnded.
    if (options_.CheckEndExec == 1 && TryExecuteAfterCyclicCheck()) return;
    state_.ChainRun = false;
    EndRun();
    state_.AutoRun = false;
    return;
  }
  // A start that fails needs no handling here: the next tick moves on, unless EndSession has
  // stopped the timer.
  if (boxes_.Box(state_.CyclePosition)->CyclicFlag != 1) StartReceive(state_.CyclePosition, false);
}

void Cycle::AutoCheckTick() {
  if (options_.AutoCheck != 1) {
    host_.KillTimer(kAutoCheckTimer);
    state_.AutoCheckMinutes = 0;
    return;
  }
  // With an AutoCheckTime of 10, nine ticks return here and the tenth starts the check.
  if (++state_.AutoCheckMinutes < options_.AutoCheckTime) return;
  state_.AutoCheckMinutes = 0;
  // The minute count was already reset, so a check that falls into a busy moment waits a full
  // interval again.
  if (state_.SessionRunning || state_.CycleActive || state_.ChainRun || state_.ModalErrorOpen)
    return;
  state_.AutoRun = true;
  state_.StartupRun = false;
  state_.ChainRun = true;
  state_.ExecuteRun = false;
  state_.KeepHeaderRun = false;
  state_.NewMailCount = 0;
  state_.CyclePosition = 1;
  ClearNewMailFlags();
  state_.CycleActive = true;
  StartStepping(kCheckCycleTimer, false);
}

void Cycle::PopBeforeSmtp(int account) {
  const bool loginOnly = options_.PopBeforeSmtpIsLoginOnly == 1;
  // A real check before sending may bring new mail, so counting is switched on; a login alone
  // leaves it off.
  if (!loginOnly && state_.NewMailCount == -1) state_.NewMailCount = 0;
  StartReceive(account, loginOnly);
  // Counted in ticks: a setting of 3000 gives 30. The ticks run down only after the session ends,
  // because the callers return early while it runs.
  state_.WaitTicks = options_.PopBeforeSmtpWait / 100;
}

void Cycle::SendCycleTick() {
  if (state_.SessionRunning || state_.ModalErrorOpen) return;
  if (state_.WaitTicks > 0) {
    --state_.WaitTicks;
    return;
  }
  const bool served = sendOnlyAccount_ < 0 || state_.CyclePosition == sendOnlyAccount_;
  if (state_.CyclePosition >= kFirstAccountIndex && served) {
    // The position stays put after a send, so the account is searched again at the next tick. It
    // is left once no sendable message remains; failed and refused ones no longer count.
    if (MailItem* item = FirstSendItem(state_.CyclePosition)) {
      StartSend(item, SmtpContinuation::kAllOfAccount);
      return;
    }
  }
  ++state_.CyclePosition;
  if (state_.CyclePosition >= boxes_.Count()) {
    host_.KillTimer(kSendCycleTimer);
    state_.CycleActive = false;
    state_.ChainRun = false;
    EndRun();
    return;
  }
  const int p = state_.CyclePosition;
  // The login is made on arriving at an account and only when it has something to send. The
  // messages follow on later ticks, after the wait.
  if ((sendOnlyAccount_ < 0 || p == sendOnlyAccount_) && boxes_.Box(p)->PopBeforeSmtp == 1 &&
      AccountHasSendItems(p))
    PopBeforeSmtp(p);
}

void Cycle::SendNowTick() {
  if (state_.SessionRunning || state_.ModalErrorOpen) return;
  if (state_.WaitTicks > 0) {
    --state_.WaitTicks;
    return;
  }
  // One shot: from here the send runs as a single, unchained session.
  host_.KillTimer(kSendNowTimer);
  state_.AutoRun = state_.ChainRun = state_.KeepHeaderRun = state_.CycleActive = false;
  state_.ExecuteRun = true;
  MailItem* item = state_.SendNowItem;
  state_.SendNowItem = nullptr;
  if (!item || !ContainsItem(boxes_.SendBox(), item)) {
    EndRun();
    return;
  }
  // Some failed starts have ended the run through EndSession, which clears ExecuteRun. Only when
  // it is still set, as for a message without an account, does the run need closing here.
  if (!StartSend(item, SmtpContinuation::kThisOneOnly) && !state_.SessionRunning &&
      state_.ExecuteRun)
    EndRun();
}

// Takes each account through three steps over several ticks: its marks are executed on arrival,
// then its messages are sent, then it is checked if the option asks for it. After that the
// position moves to the next account.
void Cycle::ExecuteCycleTick() {
  if (state_.SessionRunning || state_.ModalErrorOpen) return;
  if (state_.WaitTicks > 0) {
    --state_.WaitTicks;
    return;
  }
  int p = state_.CyclePosition;
  if (IsAccount(p) && boxes_.Box(p)->CyclicFlag != 1) {
    if (!accountsOnly_) {
      if (MailItem* item = FirstSendItem(p)) {
        StartSend(item, SmtpContinuation::kAllOfAccount);
        return;
      }
    }
    // checkedInStep_ limits the check to one for each account; without it the position would never
    // advance.
    if (options_.CheckAfterUpdate == 1 && !checkedInStep_) {
      checkedInStep_ = true;
      StartReceive(p, false);
      return;
    }
  }
  checkedInStep_ = false;
  ++state_.CyclePosition;
  if (state_.CyclePosition >= boxes_.Count()) {
    host_.KillTimer(kExecuteCycleTimer);
    if (!accountsOnly_ && FirstSendItem(kAnyAccount)) {
      // Reached when marked messages remain, for instance of accounts with CyclicFlag 1.
      // CycleActive and ChainRun stay set, and SendCycleTick ends the run.
      StartExecute(kSendBoxIndex);  // the send cycle takes over, left-out accounts too
      return;
    }
    state_.CycleActive = false;
    state_.ChainRun = false;
    EndRun();
    return;
  }
  p = state_.CyclePosition;
  if (boxes_.Box(p)->CyclicFlag == 1) return;
  const bool executed = StartExecute(p);
  // A failed session without the ignore option has already gone through EndRun, so nothing more
  // may be started.
  if (!state_.CycleActive) return;  // its failure stopped the run
  if (!accountsOnly_ && boxes_.Box(p)->PopBeforeSmtp == 1 && AccountHasSendItems(p)) {
    // A started execute session serves as the login before sending, so only the wait is set.
    // Without one, a separate login is made.
    if (!executed) {
      PopBeforeSmtp(p);
    } else {
      state_.WaitTicks = options_.PopBeforeSmtpWait / 100;
    }
  }
}

void Cycle::Timeout() {
  // A timer message can still arrive after the session has ended; it must not abort anything.
  if (!state_.SessionRunning) {
    KillSessionTimer();
    return;
  }
  sessions_.Abort(cycle_text::kTimedOut);
}

// ---- Session reports ----

void Cycle::OnSessionActivity() {
  // Activity comes with every block a server sends; setting the timer costs a system call,
  // and a time-out of minutes loses nothing when it is set again at most once a second.
  if (state_.SessionRunning && GetTickCount64() - sessionTimerSetAt_ >= kActivityTimerStepMs)
    RestartSessionTimer();
}

void Cycle::OnSessionEvent(const SessionEvent& event) {
  switch (event.kind) {
    case SessionEventKind::kStatus:
      Status(event.text);
      break;
    case SessionEventKind::kNewMail:
      if (state_.NewMailCount != -1) state_.NewMailCount += event.count;
      break;
    case SessionEventKind::kSaveSendBox:
      sessions_.SaveSendBox(boxes_.SendBox(), event.item);
      break;
    default:
      break;
  }
  host_.SessionEventFor(sessionAccount_, kind_, event);
}

}  // namespace velmo
