// IMAP accounts in the runs, beside POP3 accounts: which session each account gets, what the
// cycle asks of the IMAP session, how its events reach the window and count as new mail.
#include <gtest/gtest.h>

#include <functional>

#include "shell/cycle_fakes.h"
#include "shell/cycle_messages.h"

namespace velmo::test {
namespace {

using Trace = std::vector<std::string>;

// An IMAP account as the cycle accepts it: direct TLS with automatic choice and verification.
void MakeImap(MailBox& box) {
  box.ReceiveProtocol = 1;
  // Needed together with PopSSLVerify: the rows that set either one back to 0 end in kImapNeedsTls
  // without a session line.
  box.PopSSL = 1;
  box.PopSSLType = 0;
  box.PopSSLVerify = 1;
}

// One case. arrange gets a rig whose box 3 is already an IMAP account, so it can undo part of that
// setup. want is the whole trace of the run, not an excerpt.
struct ImapRow {
  const char* name;
  std::function<void(CycleRig&)> arrange;
  std::function<bool(Cycle&)> start;
  Trace want;
  // It is -1 in the execute-only row, which makes no check, and 0 where a check was asked for but
  // brought nothing.
  int newMailCount;  // at the end of the run
};

// Three accounts: a (POP3), b (IMAP), c (POP3).
TEST(CycleImapTest, ImapAccountsRunBesidePop3Accounts) {
  const ImapRow rows[] = {
      {"cyclic check: each account its own protocol, new mail of all counted",
       [](CycleRig& r) {
         // The keys are box numbers: a's 1 and b's 2 make 3, while c has no entry and adds
         // nothing. The list event shows 0 because b was empty before its two items came.
         r.sessions.receive[2].newMail = 1;
         r.sessions.receive[3].newMail = 2;
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "imap recv b", "imap event 3 list 0", "imap event 3 new mail 2", "end",
        "recv c", "end", "run end 3"},
       3},
      {"a failing IMAP account ends the cyclic check with its report",
       [](CycleRig& r) {
         // The run stops at b, so c never starts, and the report follows the end of the run.
         r.sessions.receive[3].ok = false;
         r.sessions.receive[3].error = L"IMAP server closed the session.";
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "imap recv b", "end failed", "run end 0",
        "error box エラー - b: IMAP server closed the session."},
       0},
      {"SocIgnoreError goes on after the IMAP account",
       [](CycleRig& r) {
         // A refused start leaves no session to end, so no end line follows "imap recv b". The
         // report is quiet and comes in the middle of the run, before c.
         r.options.SocIgnoreError = 1;
         r.sessions.receive[3].startError = L"IPアドレス取得に失敗しました";
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "imap recv b", "error quiet エラー - b: IPアドレス取得に失敗しました",
        "recv c", "end", "run end 0"},
       0},
      {"IMAP without verification is refused before any connection",
       [](CycleRig& r) { r.boxes.Box(3)->PopSSLVerify = 0; },
       [](Cycle& c) { return c.CheckOne(3); },
       {"run end 0", "error box エラー - b: " + Narrow(cycle_text::kImapNeedsTls)},
       0},
      {"IMAP without TLS is refused too",
       [](CycleRig& r) { r.boxes.Box(3)->PopSSL = 0; },
       [](Cycle& c) { return c.CheckOne(3); },
       {"run end 0", "error box エラー - b: " + Narrow(cycle_text::kImapNeedsTls)},
       0},
      {"a shown hidden folder is passed over silently",
       [](CycleRig& r) {
         // The current folder is the hidden one. Neither an error nor a "passed over" line is
         // expected; b is simply absent between a and c.
         r.boxes.Box(3)->ImapHiddenFolders = L"4:Junk;";
         r.boxes.Box(3)->CurrentFolder = L"Junk";
       },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "recv c", "end", "run end 0"},
       0},
      {"left out of the cyclic check",
       [](CycleRig& r) { r.boxes.Box(3)->CyclicFlag = 1; },
       [](Cycle& c) { return c.CyclicCheck(false); },
       {"recv a", "end", "recv c", "end", "run end 0"},
       0},
      {"cyclic execute: the IMAP execution fetches and deletes",
       [](CycleRig& r) {
         // c has no marks and gets no session. In b the receive mark leads to the updated event,
         // which carries no count and is traced as 0, and the delete mark leads to removing with
         // 1.
         AddItem(*r.boxes.Box(2), kItemReceiveMark);
         AddItem(*r.boxes.Box(3), kItemReceiveMark);
         AddItem(*r.boxes.Box(3), kItemDeleteMark);
       },
       [](Cycle& c) { return c.CyclicExecuteAccountsOnly(false); },
       {"confirm b", "exec a", "end", "imap exec b", "imap event 3 updated 0",
        "imap event 3 removing 1", "end", "run end -1"},
       -1},
      {"IMAP check then execute of the filter's marks (CheckEndExec)",
       [](CycleRig& r) {
         // The one new item arrives with a receive mark, so a second session executes b within the
         // same run. The count stays 1 because the execution adds no new mail.
         r.options.CheckEndExec = 1;
         r.sessions.receive[3].newMail = 1;
         r.sessions.receive[3].setsReceiveMark = true;
       },
       [](Cycle& c) { return c.CheckOne(3); },
       {"imap recv b", "imap event 3 list 0", "imap event 3 new mail 1", "end", "imap exec b",
        "imap event 3 updated 0", "end", "run end 1"},
       1},
  };
  for (const ImapRow& row : rows) {
    // Built anew for each row, since marks, options and trace would otherwise carry over.
    CycleRig rig(3);
    MakeImap(*rig.boxes.Box(3));
    if (row.arrange) row.arrange(rig);
    row.start(rig.C());
    rig.Pump();
    EXPECT_EQ(rig.trace, row.want) << row.name;
    EXPECT_EQ(rig.host.lastEnd.newMailCount, row.newMailCount) << row.name;
    // A matching trace does not show that the cycle has let go of its state, so that is checked
    // separately.
    EXPECT_FALSE(rig.C().Busy()) << row.name;
    EXPECT_FALSE(rig.C().State().CycleActive) << row.name;
  }
}

TEST(CycleImapTest, RequestsHandedToTheImapSession) {
  CycleRig rig(1);
  MailBox& account = *rig.boxes.Box(2);
  MakeImap(account);
  // Without a stored password the cycle has to ask, and the host answers with the text set for box
  // 2.
  account.Pass.Clear();
  rig.host.passwords[2] = L"typed";
  rig.C().CheckOne(2);
  rig.Pump();
  ASSERT_TRUE(rig.sessions.lastImap);
  // Copied because the fetch further down overwrites lastImap.
  const ImapStartRequest check = *rig.sessions.lastImap;
  EXPECT_FALSE(check.execute);
  EXPECT_TRUE(check.catalogRefresh);
  EXPECT_TRUE(check.fastCheckFile.empty());
  EXPECT_FALSE(check.incrementalList);
  EXPECT_EQ(check.singleItem, nullptr);
  // The password typed for this session reaches it; the status text reached the status bar.
  EXPECT_NE(check.lastEnteredPassword, nullptr);
  EXPECT_EQ(rig.host.imapStatus, (std::vector<std::wstring>{L"LOGIN ****"}));

  // The viewer opens a header-only item: one body, the partial limit allowed.
  MailItem* item = AddItem(account, kItemNone);
  // Set by hand so that the 0 checked at the end shows the fetch cleared it. The item has no
  // receive mark, so it is fetched only because the request names it.
  item->ImapHeadersOnly = 1;
  FetchRequest request;
  request.box = 2;
  request.item = item;
  request.followUp = 45;
  request.allowsPartial = true;
  // Drops the lines of the check, password prompt included, so that only the fetch is compared.
  rig.trace.clear();
  ASSERT_TRUE(rig.C().FetchBody(request));
  rig.Pump();
  EXPECT_EQ(rig.trace,
            (Trace{"imap fetch a", "imap event 2 updated 0", "end", "fetched", "run end -1"}));
  EXPECT_TRUE(rig.sessions.lastImap->execute);
  EXPECT_EQ(rig.sessions.lastImap->singleItem, item);
  EXPECT_TRUE(rig.sessions.lastImap->singleAllowsPartial);
  EXPECT_EQ(item->ImapHeadersOnly, 0);
}

TEST(CycleImapTest, StopEndsAnImapSessionAndTheRun) {
  CycleRig rig(2);
  MakeImap(*rig.boxes.Box(2));
  // No end is parked, so the first Pump runs out of work and returns with the session still open.
  rig.sessions.receive[2].hang = true;
  rig.C().CyclicCheck(false);
  rig.Pump();
  ASSERT_TRUE(rig.C().Busy());
  rig.C().Stop();
  // Delivers the end that Stop queued. It is a successful one, yet the run goes no further: b gets
  // no "recv" line, and the count is -1 although a check was started.
  rig.Pump();
  EXPECT_EQ(rig.trace, (Trace{"imap recv a", "stop", "end", "run end -1"}));
  EXPECT_FALSE(rig.C().Busy());
}

// Timer 47's checks: the push marks keep the run quiet (no error box, no execute after the
// check, the catalog left alone) and every start ends in one push end with its outcome.
TEST(CycleImapTest, PushTriggeredChecksEndOnceAndQuietly) {
  struct Row {
    const char* name;
    std::function<void(CycleRig&)> arrange;
    bool folderCheck;
    Trace want;
  };
  const std::string quiet = "error quiet エラー - b: 接続が切れました";
  const Row rows[] = {
      {"new mail: no execute after the check, the notification gets the count",
       [](CycleRig& r) {
         r.options.CheckEndExec = 1;
         r.sessions.receive[3].newMail = 1;
         r.sessions.receive[3].setsReceiveMark = true;
       },
       false,
       {"imap recv b", "imap event 3 list 0", "imap event 3 new mail 1", "end", "push end 3 ok 1",
        "run end 1"}},
      {"a failed session: reported in the status bar only",
       [](CycleRig& r) {
         r.sessions.receive[3].ok = false;
         r.sessions.receive[3].error = L"接続が切れました";
       },
       false,
       {"imap recv b", "end failed", "push end 3 failed 0", "run end 0", quiet}},
      {"a failed start: the same",
       [](CycleRig& r) { r.sessions.receive[3].startError = L"接続が切れました"; },
       false,
       {"imap recv b", "push end 3 failed 0", "run end 0", quiet}},
      {"no password stored: no prompt and no session",
       [](CycleRig& r) {
         r.boxes.Box(3)->Pass.Clear();
         r.host.passwords[3] = L"typed";
       },
       false,
       {"push end 3 failed 0", "run end 0"}},
      {"a folder check: another folder's cache, whatever the account shows",
       [](CycleRig& r) {
         r.sessions.receive[3].newMail = 2;
         r.boxes.Box(3)->ImapHiddenFolders = L"4:Junk;";
         r.boxes.Box(3)->CurrentFolder = L"Junk";
       },
       true,
       {"imap recv b", "imap event 3 list 0", "imap event 3 new mail 2", "end", "push end 3 ok 2",
        "run end -1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CycleRig rig(3);
    MakeImap(*rig.boxes.Box(3));
    if (row.arrange) row.arrange(rig);
    MailBox temp;
    static_cast<MailBoxRecord&>(temp) = *rig.boxes.Box(3);
    PushStart start;
    start.folderCheck = row.folderCheck;
    start.folderBox = row.folderCheck ? &temp : nullptr;
    start.fastCheckFile = L"MailCache-x-imap.dat";
    start.hasCatalog = true;
    rig.C().PushCheck(3, start);
    rig.Pump();
    EXPECT_EQ(rig.trace, row.want);
    EXPECT_FALSE(rig.C().PushTriggered());
    EXPECT_FALSE(rig.C().State().CycleActive);
    if (rig.sessions.lastImap) {
      EXPECT_FALSE(rig.sessions.lastImap->catalogRefresh);
      EXPECT_EQ(rig.sessions.lastImap->fastCheckFile, start.fastCheckFile);
      EXPECT_EQ(rig.sessions.lastImap->target, start.folderBox);
    }
    // The folder check's mail went into the temporary box only.
    EXPECT_EQ(temp.ItemCount(), row.folderCheck ? 2 : 0);
    if (row.folderCheck) {
      EXPECT_EQ(rig.boxes.Box(3)->ItemCount(), 0);
    }
    // The quiet report was the push run's: an ordinary check shows its box again.
    rig.trace.clear();
    rig.sessions.receive[3] = FakeOutcome{};
    rig.sessions.receive[3].ok = false;
    rig.sessions.receive[3].error = L"接続が切れました";
    rig.boxes.Box(3)->CurrentFolder.clear();
    SetSecret(rig.boxes.Box(3)->Pass, L"secret");
    rig.C().CheckOne(3);
    rig.Pump();
    EXPECT_EQ(rig.trace.back(), "error box エラー - b: 接続が切れました");
  }
}

TEST(CycleImapTest, AStoppedPushCheckDidNotSucceed) {
  CycleRig rig(1);
  MakeImap(*rig.boxes.Box(2));
  rig.sessions.receive[2].hang = true;
  ASSERT_TRUE(rig.C().PushCheck(2, PushStart{}));
  // Nothing else starts meanwhile.
  EXPECT_FALSE(rig.C().PushCheck(2, PushStart{}));
  EXPECT_TRUE(rig.C().State().CycleActive);
  rig.C().Stop();
  rig.Pump();
  EXPECT_EQ(rig.trace, (Trace{"imap recv a", "stop", "end", "push end 2 failed -1", "run end -1"}));
}

}  // namespace
}  // namespace velmo::test
