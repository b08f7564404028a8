#pragma once
// The receive and send cycle: one session at a time, chained into runs (check one account,
// the cyclic and automatic checks, executing marks, the send cycle, send now, the on-demand
// fetch) by stepping timers, with the password prompt, POP before SMTP, the time-out, the
// stop command, the error report and the end of a run. No window inside: it is fed timer
// ticks and session ends and acts through CycleSessions and CycleHost.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "config/options.h"
#include "core/box_list.h"
#include "shell/cycle_log.h"
#include "shell/cycle_ports.h"
#include "shell/cycle_state.h"

namespace velmo {

class Cycle : public CycleSessionSink {
 public:
  // All four must outlive the cycle; the options are read at each step.
  Cycle(BoxList& boxes, const Options& options, CycleSessions& sessions, CycleHost& host);
  Cycle(const Cycle&) = delete;
  Cycle& operator=(const Cycle&) = delete;
  ~Cycle();

  const CycleState& State() const { return state_; }
  bool Busy() const { return state_.SessionRunning; }

  // ---- Commands and triggers of the main window ----
  // 40001: check the box (an account).
  bool CheckOne(int box);
  // 40050 (startup: started by StartCheck or a second instance).
  bool CyclicCheck(bool startup);
  // 40008 on the box; keepHeader = Shift held. The send box starts the send cycle.
  bool ExecuteOne(int box, bool keepHeader);
  // 40075.
  bool CyclicExecute(bool keepHeader);
  // WM_SEND_NOW: the item of the send box goes out at once.
  bool SendNow(MailItem* item);
  // The on-demand download of one item's body (POP3: the single-item execution).
  bool FetchBody(const FetchRequest& request);
  // Timer 47: a push-triggered check of the account, its errors shown in the status bar and
  // the log only. False when it did not start (the push marks and CycleActive are clear).
  bool PushCheck(int box, const PushStart& start);
  bool PushTriggered() const { return push_.has_value(); }
  // 40016.
  void Stop();
  // Timers 2 to 7 of the window.
  void OnTimer(int id);
  // After the options were confirmed: the automatic check's minutes start again.
  void RestartAutoCheck();
  // An error box of the window is open (true) or closed: no timer starts a step meanwhile.
  // Returns whether one was open before, for nesting.
  bool SetModalErrorOpen(bool open) { return std::exchange(state_.ModalErrorOpen, open); }

  // ---- Narrower runs of velmo-tool over the same steps ----
  // The send cycle for one account only.
  bool SendAccount(int account);
  // The cyclic execute without the send box.
  bool CyclicExecuteAccountsOnly(bool keepHeader);

  // ---- The operations the runs are built of ----
  bool StartReceive(int box, bool loginOnly);
  bool StartExecute(int box);
  bool StartSend(MailItem* item, SmtpContinuation continuation);
  void EndSession(int box);
  void ReportError(const std::wstring& text, int box);
  void EndRun();

  // CycleSessionSink.
  void OnPop3Event(const Pop3Event& event) override;
  void OnSmtpEvent(const SmtpEvent& event) override;
  void OnImapEvent(const ImapEvent& event) override;
  void OnSessionActivity() override;
  void OnSessionEnded(const SessionEnd& end) override;

 private:
  bool StartAccountSession(int box, SessionKind kind, bool loginOnly);
  bool AskPasswordIfNone(int box, bool forSmtp, SecretText& stored, SecretText& temporary);
  void SessionFinished(const SessionEnd& end);
  void MarkSendFailed(MailItem* failed);
  void BeginExecuteRun(bool chained);
  bool TryExecuteAfterCheck(int box);
  bool TryExecuteAfterCyclicCheck();
  bool ConfirmCyclicExecute(bool askOnlyWithOption, bool warnWhenNothing);
  void ClearNewMailFlags();
  void StartStepping(int timer, bool firstTickNow);
  void StopStepTimers();
  void CheckTick();
  void SendCycleTick();
  void SendNowTick();
  void ExecuteCycleTick();
  void AutoCheckTick();
  void Timeout();
  void PopBeforeSmtp(int account);
  bool AccountHasSendItems(int account) const;
  MailItem* FirstSendItem(int account) const;
  bool HasReceiveOrDeleteMark(int box) const;
  bool HasDeleteMark(int box) const;
  bool IsAccount(int box) const;
  std::wstring NameOf(int box) const;
  void Status(const std::wstring& text);
  void KillSessionTimer();
  void RestartSessionTimer();

  BoxList& boxes_;
  const Options& options_;
  CycleSessions& sessions_;
  CycleHost& host_;
  CycleLog log_;
  CycleState state_;

  // The running session.
  SessionKind kind_ = SessionKind::kReceive;
  int sessionAccount_ = -1;               // the account the session serves
  MailItem* handedItem_ = nullptr;        // SMTP: the item handed over at the start
  MailItem* transferItem_ = nullptr;      // SMTP: the item in transfer
  bool stopping_ = false;                 // the stop command was given during this session
  const MailItem* reportItem_ = nullptr;  // sending: the message the next error report is about
  SecretText entered_;                    // the password typed last

  // The run.
  bool checkedInStep_ = false;         // cyclic execute: the account was checked after its marks
  int sendOnlyAccount_ = -1;           // velmo-tool: the send cycle serves this account only
  bool accountsOnly_ = false;          // velmo-tool: the cyclic execute leaves the send box alone
  std::set<const MailItem*> refused_;  // refused before transfer; not taken up again this run
  std::optional<FetchRequest> fetch_;
  bool fetchSucceeded_ = false;
  // The push marks: the run is push-triggered for pushBox_, and how its session went.
  std::optional<PushStart> push_;
  int pushBox_ = -1;
  bool pushFailed_ = false;
  bool pushFinished_ = false;
  int quietErrorBox_ = -1;  // a push failure whose report comes after the end of its run
  bool stoppedRun_ = false;
  int endRuns_ = 0;  // tells whether a failed start already ended the run
  // When the time-out timer was last set (GetTickCount64).
  ULONGLONG sessionTimerSetAt_ = 0;
};

}  // namespace velmo
