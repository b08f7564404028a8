// Each run kind with accounts that succeed, fail, are left out, need a password or use POP
// before SMTP: the order of session starts, error reports, prompts and the end of the run.
#include <gtest/gtest.h>

#include <functional>

#include "shell/cycle_fakes.h"
#include "shell/cycle_messages.h"

namespace velmo::test {
namespace {

using Trace = std::vector<std::string>;

// Plays mail runs on a rig of fake sessions and compares the rig's text trace with the one
// expected. Most cases are table rows that fill the boxes and options, start a run and list the
// trace; PlayRow gives each row a fresh rig, so no state passes between rows. The start call only
// begins a run, and Pump then carries it to its end. Box indexes 2, 3 and 4 appear in the traces
// as accounts a, b and c. The later tests drive the rig directly to look at ticks, message states
// and refused calls.
struct RunRow {
  const char* name;
  int accounts;
  std::function<void(CycleRig&)> arrange;
  std::function<bool(Cycle&)> start;
  Trace want;
};

const std::string kFail = "接続に失敗しました";

// The session starts and then ends badly, which the trace shows as "end failed". An outcome with
// startError set gives no "end" entry.
FakeOutcome Failing(const wchar_t* text) {
  FakeOutcome outcome;
  outcome.ok = false;
  outcome.error = text;
  return outcome;
}

// The result of start is not checked, so a run that never began is told from a finished one by its
// trace, which then has no "run end".
void PlayRow(const RunRow& row) {
  CycleRig rig(row.accounts);
  // Rows without a set-up pass nullptr, and calling an empty std::function would throw.
  if (row.arrange) row.arrange(rig);
  row.start(rig.C());
  rig.Pump();
  EXPECT_EQ(rig.trace, row.want) << row.name;
  // Both are checked because between two sessions nothing is busy while the cycle is still active.
  EXPECT_FALSE(rig.C().Busy()) << row.name;
  EXPECT_FALSE(rig.C().State().CycleActive) << row.name;
}

TEST(CycleRunsTest, ChecksOfOneAndAllAccounts) {
  const RunRow rows[] = {
      {"check one with new mail",
       2,
       [](CycleRig& r) { r.sessions.receive[3].newMail = 2; },
       [](Cycle& c) { return c.CheckOne(3); },
       {"recv b", "end", "run end 2"}},
      {"cyclic check passes over the left-out account",
       3,
       [](CycleRig& r) {
         // The flag takes b out, so the trace goes from a to c and the total of 1 comes from c
         // alone.
         r.boxes.Box(3)->CyclicFlag = 1;
         r.sessions.receive[4].newMail = 1;
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "recv c", "end", "run end 1"}},
      {"a failure stops the cyclic check with an error box",
       3,
       [](CycleRig& r) { r.sessions.receive[3] = Failing(L"接続に失敗しました"); },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "recv b", "end failed", "run end 0", "error box エラー - b: " + kFail}},
      {"SocIgnoreError goes on without a box",
       3,
       [](CycleRig& r) {
         // With errors ignored the report is quiet and comes before the next session; in the row
         // above it is a box after "run end". The new mail of c still counts after b's failure.
         r.options.SocIgnoreError = 1;
         r.sessions.receive[3] = Failing(L"接続に失敗しました");
         r.sessions.receive[4].newMail = 1;
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "recv b", "end failed", "error quiet エラー - b: " + kFail, "recv c",
        "end", "run end 1"}},
      {"a start-up check goes on after an error but shows it",
       2,
       [](CycleRig& r) { r.sessions.receive[2] = Failing(L"接続に失敗しました"); },
       [](Cycle& c) { return c.CyclicCheck(true); },
       {"recv a", "end failed", "error box エラー - a: " + kFail, "recv b", "end", "run end 0"}},
      {"a server that cannot be reached ends the check at its start",
       1,
       [](CycleRig& r) { r.sessions.receive[2].startError = L"IPアドレス取得に失敗しました"; },
       [](Cycle& c) { return c.CheckOne(2); },
       {"recv a", "run end 0", "error box エラー - a: IPアドレス取得に失敗しました"}},
      {"a cancelled password skips the account silently",
       2,
       [](CycleRig& r) { r.boxes.Box(2)->Pass.Clear(); },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"password 2", "recv b", "end", "run end 0"}},
      {"a typed password is used",
       1,
       [](CycleRig& r) {
         // An empty password makes the run ask before the session starts. The row above leaves
         // host.passwords without an answer, which counts as a cancel; here the answer lets "recv
         // a" follow.
         r.boxes.Box(2)->Pass.Clear();
         r.host.passwords[2] = L"typed";
       },
       [](Cycle& c) { return c.CheckOne(2); },
       {"password 2", "recv a", "end", "run end 0"}},
      {"Google sign-in refused",
       1,
       [](CycleRig& r) {
         // The refusal comes before a receive session is traced, so there is no "recv a", only the
         // end of the run and then the error box.
         r.boxes.Box(2)->GoogleOAuth = 1;
         r.sessions.googleRefusal[2] = L"Google authentication is unavailable. Sign in again.";
       },
       [](Cycle& c) { return c.CheckOne(2); },
       {"run end 0", "error box エラー - a: Google authentication is unavailable. Sign in again."}},
      {"an IMAP account is passed over by sessions without IMAP",
       2,
       [](CycleRig& r) {
         // Being passed over is no error: nothing is reported and the cycle goes on to b.
         r.boxes.Box(2)->ReceiveProtocol = 1;
         r.sessions.imapAvailable = false;
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"passed over 2", "recv b", "end", "run end 0"}},
      {"execute after a single check (CheckEndExec)",
       1,
       [](CycleRig& r) {
         // The row puts no mark on the account itself; the fake check does so through
         // setsReceiveMark, which gives the execute step something to do. Executing adds nothing
         // to the count of 1.
         r.options.CheckEndExec = 1;
         r.sessions.receive[2].newMail = 1;
         r.sessions.receive[2].setsReceiveMark = true;
       },
       [](Cycle& c) { return c.CheckOne(2); },
       {"recv a", "end", "exec a", "end", "run end 1"}},
      {"execute after a cyclic check asks before deleting",
       2,
       [](CycleRig& r) {
         // Only b carries a mark, so only b is executed. The question comes after both checks have
         // ended, not right after b's own.
         r.options.CheckEndExec = 1;
         AddItem(*r.boxes.Box(3), kItemDeleteMark);
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "recv b", "end", "confirm b", "exec b", "end", "run end 0"}},
  };
  for (const RunRow& row : rows) PlayRow(row);
}

TEST(CycleRunsTest, ExecutingMarks) {
  const RunRow rows[] = {
      {"execute one account, end sound",
       1,
       [](CycleRig& r) {
         // No check took place, so the run ends with -1. A check that finds nothing ends with 0.
         r.options.ExecEndSound = 1;
         AddItem(*r.boxes.Box(2), kItemReceiveMark);
       },
       [](Cycle& c) { return c.ExecuteOne(2, false); },
       {"exec a", "end", "run end -1 sound"}},
      {"nothing marked",
       1,
       nullptr,
       [](Cycle& c) { return c.ExecuteOne(2, false); },
       {"warn 実行: マークされたメールがありません"}},
      {"a delete mark is confirmed; No stops",
       1,
       [](CycleRig& r) {
         // The question is asked before anything starts, so after No there is neither a session
         // nor a "run end".
         AddItem(*r.boxes.Box(2), kItemDeleteMark);
         r.host.confirmAnswer = false;
       },
       [](Cycle& c) { return c.ExecuteOne(2, false); },
       {"confirm 実行"}},
      {"check after execute (CheckAfterUpdate)",
       1,
       [](CycleRig& r) {
         // The check belongs to the same run: there is one "run end", and it carries the check's
         // count of 1 in place of -1.
         r.options.CheckAfterUpdate = 1;
         AddItem(*r.boxes.Box(2), kItemReceiveMark);
         r.sessions.receive[2].newMail = 1;
       },
       [](Cycle& c) { return c.ExecuteOne(2, false); },
       {"exec a", "end", "recv a", "end", "run end 1"}},
      {"cyclic execute: marks, then the account's outgoing mail, then the send box",
       3,
       [](CycleRig& r) {
         // Account c is left out by its CyclicFlag, so its delete mark is neither confirmed nor
         // executed. Its outgoing message still goes, in the send box pass at the end, while a's
         // goes right after a's marks.
         AddItem(*r.boxes.Box(2), kItemReceiveMark);
         AddItem(*r.boxes.Box(4), kItemDeleteMark);
         r.boxes.Box(4)->CyclicFlag = 1;
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"c");
       },
       [](Cycle& c) { return c.CyclicExecute(false); },
       {"exec a", "end", "send a", "end", "send c", "end", "run end -1"}},
      {"cyclic execute with CheckAfterUpdate checks each executed account",
       2,
       [](CycleRig& r) {
         // Only a has a mark, yet b is checked as well, after a's execute and check. The run ends
         // with 0, not -1, because checks were made.
         r.options.CheckAfterUpdate = 1;
         AddItem(*r.boxes.Box(2), kItemReceiveMark);
       },
       [](Cycle& c) { return c.CyclicExecute(false); },
       {"exec a", "end", "recv a", "end", "recv b", "end", "run end 0"}},
      {"cyclic execute with nothing marked",
       1,
       nullptr,
       [](Cycle& c) { return c.CyclicExecute(false); },
       {"warn 巡回実行: マークされたメールがありません"}},
  };
  for (const RunRow& row : rows) PlayRow(row);
}

TEST(CycleRunsTest, Sending) {
  const RunRow rows[] = {
      {"send box: one session per account",
       2,
       [](CycleRig& r) {
         // The messages lie in the order b, a, b, but the sessions follow the order of the
         // accounts, and both messages of b share one session.
         AddItem(r.boxes.SendBox(), kItemSendMark, L"b");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"b");
       },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); },
       {"send a", "end", "send b", "end", "run end -1"}},
      {"a failure stops the send cycle",
       2,
       [](CycleRig& r) {
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"b");
         // The report names the send box and not the account, and comes after the run has ended;
         // b's message is not tried.
         r.sessions.send[2] = Failing(L"RCPT TOに失敗しました");
       },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); },
       {"send a", "end failed", "run end -1",
        "error box エラー - [送信箱]: RCPT TOに失敗しました"}},
      {"SendIgnoreError goes on",
       2,
       [](CycleRig& r) {
         // The same failure as in the row above, now reported quietly between the two sessions,
         // and b's message still goes out.
         r.options.SendIgnoreError = 1;
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"b");
         r.sessions.send[2] = Failing(L"RCPT TOに失敗しました");
       },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); },
       {"send a", "end failed", "error quiet エラー - [送信箱]: RCPT TOに失敗しました", "send b",
        "end", "run end -1"}},
      {"an outgoing message of a deleted account is never sent",
       1,
       [](CycleRig& r) { AddItem(r.boxes.SendBox(), kItemSendMark, L"gone"); },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); },
       {"run end -1"}},
      {"SMTP password prompt cancelled stops the send cycle",
       2,
       [](CycleRig& r) {
         // SmtpAuth with an empty password brings up the prompt, marked "smtp" in the trace. No
         // answer is arranged, so it is cancelled: no error is shown, and b is not sent either.
         r.boxes.Box(2)->SmtpAuth = 1;
         r.boxes.Box(2)->Pass.Clear();
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"b");
       },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); },
       {"password 2 smtp", "run end -1"}},
      {"refused before the transfer with SendIgnoreError: the next account follows",
       2,
       [](CycleRig& r) {
         // The only difference from the row above is this option, which turns the cancelled prompt
         // from the end of the run into a step to b.
         r.options.SendIgnoreError = 1;
         r.boxes.Box(2)->SmtpAuth = 1;
         r.boxes.Box(2)->Pass.Clear();
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
         AddItem(r.boxes.SendBox(), kItemSendMark, L"b");
       },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); },
       {"password 2 smtp", "send b", "end", "run end -1"}},
  };
  for (const RunRow& row : rows) PlayRow(row);
}

TEST(CycleRunsTest, PopBeforeSmtpWaitsItsTicks) {
  struct Row {
    int waitMs;
    // Waiting ticks only, one for each full 100 ms: 250 ms gives 2, as the remainder is dropped.
    // The tick that starts the send is added in the last check, so 3 are expected there.
    int ticks;
  };
  for (const Row row : {Row{300, 3}, Row{250, 2}, Row{0, 0}}) {
    CycleRig rig(2);
    rig.options.PopBeforeSmtpWait = row.waitMs;
    // Only b needs the login, so a is sent without one and the wait falls between b's two
    // sessions.
    rig.boxes.Box(3)->PopBeforeSmtp = 1;
    AddItem(rig.boxes.SendBox(), kItemSendMark, L"a");
    AddItem(rig.boxes.SendBox(), kItemSendMark, L"b");
    ASSERT_TRUE(rig.C().ExecuteOne(kSendBoxIndex, false));
    rig.Pump();
    EXPECT_EQ(rig.trace, (Trace{"send a", "end", "login b", "end", "send b", "end", "run end -1"}));
    EXPECT_TRUE(rig.sessions.lastPop3.loginOnly);
    // The tick that starts the send comes after the waiting ticks.
    EXPECT_EQ(rig.TicksBetween("login b", "send b"), row.ticks + 1) << row.waitMs;
  }
}

TEST(CycleRunsTest, SendNowWithPopBeforeSmtpChecksFullyWhenAsked) {
  CycleRig rig(1);
  // With login only switched off, the POP session before sending is a full check: "recv a" in
  // place of "login a", and its new mail reaches the "run end 1".
  rig.options.PopBeforeSmtpIsLoginOnly = 0;
  rig.boxes.Box(2)->PopBeforeSmtp = 1;
  rig.sessions.receive[2].newMail = 1;
  MailItem* item = AddItem(rig.boxes.SendBox(), kItemSendMark, L"a");
  // A second marked message of the same account, which SendNow must leave alone.
  AddItem(rig.boxes.SendBox(), kItemSendMark, L"a");
  ASSERT_TRUE(rig.C().SendNow(item));
  rig.Pump();
  EXPECT_EQ(rig.trace, (Trace{"recv a", "end", "send a one", "end", "run end 1"}));
  EXPECT_EQ(item->Status, kItemSent);
  EXPECT_EQ(rig.boxes.SendBox().ItemAt(1)->Mark, kItemSendMark);  // this one only
  EXPECT_EQ(rig.sessions.sendBoxSaves, 1);
}

TEST(CycleRunsTest, FailedSendMarksTheMessageAndKeepsTheRest) {
  CycleRig rig(1);
  MailItem* item = AddItem(rig.boxes.SendBox(), kItemSendMark, L"a");
  // A send that cannot start counts against the message, so both its status and its mark become
  // the error value. The Google refusal in the next test leaves them as they were.
  rig.sessions.send[2].startError = L"送信先が設定されていません";
  rig.C().ExecuteOne(kSendBoxIndex, false);
  rig.Pump();
  EXPECT_EQ(item->Status, kItemSendError);
  EXPECT_EQ(item->Mark, kItemSendError);
  EXPECT_TRUE(rig.host.sawModalFlag);  // the error box holds the stepping
}

TEST(CycleRunsTest, GoogleRefusalBeforeTheTransferKeepsTheSendMark) {
  for (const int ignore : {0, 1}) {
    CycleRig rig(2);
    rig.options.SendIgnoreError = ignore;
    rig.boxes.Box(2)->GoogleOAuth = 1;
    rig.sessions.googleRefusal[2] = L"Google authentication is unavailable. Sign in again.";
    MailItem* refused = AddItem(rig.boxes.SendBox(), kItemSendMark, L"a");
    MailItem* other = AddItem(rig.boxes.SendBox(), kItemSendMark, L"b");
    rig.C().ExecuteOne(kSendBoxIndex, false);
    rig.Pump();
    // The message keeps its mark and gets no error status, so it is still marked for sending after
    // the run.
    EXPECT_EQ(refused->Mark, kItemSendMark) << ignore;
    EXPECT_EQ(refused->Status, 0) << ignore;
    // The run goes on with the next account only when errors are ignored.
    EXPECT_EQ(other->Status, ignore ? kItemSent : 0) << ignore;
    // The start of the send is traced although the refusal follows.
    EXPECT_EQ(rig.trace.front(), "send a") << ignore;
  }
}

TEST(CycleRunsTest, OnDemandFetch) {
  CycleRig rig(1);
  MailItem* item = AddItem(*rig.boxes.Box(2), kItemNone);
  FetchRequest request;
  request.box = 2;
  request.item = item;
  request.followUp = 45;
  ASSERT_TRUE(rig.C().FetchBody(request));
  rig.Pump();
  EXPECT_EQ(rig.trace, (Trace{"fetch a", "end", "fetched", "run end -1"}));
  EXPECT_EQ(rig.sessions.lastPop3.singleItem, item);

  // Busy: another transfer runs.
  rig.trace.clear();
  // The hanging session keeps the cycle busy, and without a Pump it is still running when the two
  // requests come.
  rig.sessions.receive[2].hang = true;
  rig.C().CheckOne(2);
  EXPECT_FALSE(rig.C().FetchBody(request));
  // Both requests are refused, yet the trace gets one "inform" line. This flag is the only
  // difference between them.
  request.fromViewer = true;
  EXPECT_FALSE(rig.C().FetchBody(request));
  EXPECT_EQ(rig.trace, (Trace{"recv a", "inform " + Narrow(cycle_text::kBusy)}));

  // The item left its box.
  CycleRig other(1);
  request.item = item;
  // The item belongs to the first rig, so box 2 of this rig does not hold it and the request ends
  // in an error box without a session.
  EXPECT_FALSE(other.C().FetchBody(request));
  EXPECT_EQ(other.trace, (Trace{"error box エラー: 一覧からメールが見つかりません"}));
}

TEST(CycleRunsTest, NewMailFlagsClearedAtCheckStart) {
  CycleRig rig(2);
  // Left over from an earlier check. Checking a alone clears the flag of b too.
  rig.boxes.Box(3)->NewMail = 1;
  rig.sessions.receive[2].newMail = 1;
  rig.C().CheckOne(2);
  rig.Pump();
  EXPECT_EQ(rig.boxes.Box(2)->NewMail, 1);
  EXPECT_EQ(rig.boxes.Box(3)->NewMail, 0);
}

}  // namespace
}  // namespace velmo::test
