#pragma once
// Fake sessions and a recording host for the cycle: every session start, error report,
// prompt and end of run goes into one trace, so a test compares the order of events.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "core/box_list.h"
#include "shell/cycle.h"

namespace velmo::test {

// How the fake session of an account goes.
struct FakeOutcome {
  bool ok = true;
  std::wstring error;            // the session's failure text
  std::wstring startError;       // refused at the start (resolve, connect)
  int newMail = 0;               // check: new messages stored
  bool hang = false;             // never ends by itself
  bool setsReceiveMark = false;  // check: a filter marked the first item for receiving
};

class FakeSessions : public CycleSessions {
 public:
  explicit FakeSessions(std::vector<std::string>& trace) : trace_(trace) {}
  std::map<int, FakeOutcome> receive;  // by account box
  std::map<int, FakeOutcome> send;     // by account box
  std::map<int, std::wstring> googleRefusal;
  int sendBoxSaves = 0;
  std::optional<SessionEnd> pending;  // ends at the next pump step
  Pop3SessionSetup lastPop3;
  std::optional<ImapStartRequest> lastImap;
  bool imapAvailable = true;
  BoxList* boxes = nullptr;

  void SetSink(CycleSessionSink* sink) override { sink_ = sink; }
  bool StartPop3(BoxList& boxes, int box, Pop3Mode mode, const Pop3SessionSetup& setup,
                 std::wstring& error) override;
  bool StartSmtp(BoxList& boxes, int account, MailItem* item, SmtpContinuation continuation,
                 const SmtpSessionSetup& setup, std::wstring& error) override;
  bool ImapAvailable() const override { return imapAvailable; }
  // Traced as "imap recv", "imap exec" or "imap fetch"; a check stores outcome.newMail items,
  // an execution fetches receive marks and drops delete-marked items as the server session
  // would, each with its events.
  bool StartImap(BoxList& boxes, int box, const ImapStartRequest& request,
                 std::wstring& error) override;
  void Stop() override;
  void Abort(const std::wstring& error) override;
  bool CheckGoogle(const MailBox& account, bool forSmtp, std::wstring& error) override;
  bool GoogleCheckRefused() const override { return googleRefused_; }
  bool SaveSendBox(MailBox&, const MailItem*) override {
    ++sendBoxSaves;
    return true;
  }
  // Delivers a pending end; false when none.
  bool DeliverPending();
  bool Running() const { return running_; }

 private:
  std::vector<std::string>& trace_;
  CycleSessionSink* sink_ = nullptr;
  bool running_ = false;
  int stops_ = 0;
  bool googleRefused_ = false;
};

class FakeHost : public CycleHost {
 public:
  explicit FakeHost(std::vector<std::string>& trace) : trace_(trace) {}
  std::map<int, unsigned> timers;
  // Password prompt: the answer per account box (absent: Cancel).
  std::map<int, std::wstring> passwords;
  bool rememberPassword = true;
  bool confirmAnswer = true;
  bool runEnded = false;
  RunEnd lastEnd;
  std::vector<FetchRequest> fetchesDone;
  std::vector<bool> fetchResults;
  bool sawModalFlag = false;
  std::vector<std::wstring> imapStatus;
  const Cycle* cycle = nullptr;

  void SetTimer(int id, unsigned ms) override { timers[id] = ms; }
  void KillTimer(int id) override { timers.erase(id); }
  bool AskAccountPassword(int box, bool forSmtp, const std::wstring& caption, SecretText& password,
                          bool& remember) override;
  bool Confirm(const std::wstring& caption, const std::wstring& text) override;
  void Warn(const std::wstring& caption, const std::wstring& text) override;
  void Inform(const std::wstring& caption, const std::wstring& text) override;
  void ReportError(const CycleError& error) override;
  void ShowStatus(const std::wstring&) override {}
  void AccountPassedOver(int box, const std::wstring& text) override;
  // Every IMAP event but the status texts, as "imap event BOX KIND COUNT".
  void ImapEventFor(int box, const ImapEvent& event) override;
  void FetchDone(const FetchRequest& request, bool fetched) override;
  void RunEnded(const RunEnd& end) override;
  // "push end BOX ok|failed NEWMAIL"
  void PushRunEnded(int box, bool succeeded, int newMailCount) override;

 private:
  std::vector<std::string>& trace_;
};

// Accounts named "a", "b", ... with stored passwords after the two fixed boxes.
void AddAccounts(BoxList& boxes, int count);
MailItem* AddItem(MailBox& box, int mark, const wchar_t* account = nullptr);
std::string Narrow(const std::wstring& text);
void SetSecret(SecretText& field, const std::wstring& text);

// The cycle with its fakes, and a pump that plays the message loop: a pending session end
// first, else one tick of every stepping timer.
struct CycleRig {
  std::vector<std::string> trace;
  BoxList boxes;
  Options options;
  FakeSessions sessions{trace};
  FakeHost host{trace};
  std::optional<Cycle> cycle;

  explicit CycleRig(int accounts);
  Cycle& C() { return *cycle; }
  // Until the run ended or nothing is left to do; the number of stepping ticks fired.
  int Pump(int limit = 500);
  int TicksBetween(const std::string& first, const std::string& second) const;
  std::vector<size_t> tickAt;  // trace size at each tick
};

}  // namespace velmo::test
