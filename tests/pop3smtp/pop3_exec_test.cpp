// Execution of marks: receive marks, verified deletion, renumbering, and interrupted sessions.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mime/codepage.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_test_support.h"

namespace velmo::pop3test {
namespace {

using Pop3Exec = Pop3Fixture;

const std::wstring kOutOfStep = pop3_text::kOutOfStep;

// The script fixes the order as well as the commands: marked items are fetched by ascending
// number, and unmarked item 2 is skipped. The first item shows a status of 0 turning into unread,
// the third that an earlier read status survives a second download.
TEST_F(Pop3Exec, ReceiveMarksAreDownloadedAndReplacedByThePreviousStatus) {
  FillBox(3);
  box.Items[0]->Mark = kItemReceiveMark;  // header only, Status 0
  box.Items[2]->Status = kItemRead;       // read its first lines already
  box.Items[2]->Body = "line 1\r\n";
  box.Items[2]->Mark = kItemReceiveMark;
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("RETR 1")
                                .Multi(MessageText(1, 3))
                                .C("RETR 3")
                                .Multi(MessageText(3, 3))
                                .C("QUIT")
                                .S("+OK bye"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.Finished());
  const MailItem& first = *box.Items[0];
  EXPECT_EQ(first.Status, kItemUnread);
  // The mark field takes the value of the status once the message is stored, so a finished item no
  // longer carries a receive mark.
  EXPECT_EQ(first.Mark, kItemUnread);
  EXPECT_EQ(first.Download, 1);
  EXPECT_EQ(first.Body, "line 1\r\nline 2\r\nline 3\r\n");
  // The id from the earlier listing has to survive the download, because later checks and
  // deletions recognise the message by it.
  EXPECT_EQ(first.Uidl, L"u1");
  const MailItem& third = *box.Items[2];
  EXPECT_EQ(third.Status, kItemRead);
  EXPECT_EQ(third.Mark, kItemRead);
  EXPECT_EQ(third.Download, 1);
  EXPECT_EQ(host.Count(Pop3EventKind::kItemRefreshed), 2);
  EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), pop3_text::kReceiving),
            host.statuses.end());
}

// A message too large to be stored whole stays header-only: known too large, it is not even
// fetched; found too large while it comes, only its header is kept. Either way its receive
// mark goes, so that the next execution does not fetch it in vain.
TEST_F(Pop3Exec, MessageTooLargeToKeepWholeStaysHeaderOnly) {
  // Item 1 has a size of 5000, above 300, so the script holds no RETR 1. Item 2 has no size, so
  // only the transfer can show that it is too large: its 60 body lines alone come to 9 * 8 + 51 *
  // 9 = 531 bytes. Item 3 fits and is stored.
  setup.maxWholeMessage = 300;
  FillBox(3);
  box.Items[0]->Size = L"5000";
  box.Items[1]->Size.reset();
  for (int i = 0; i < 3; ++i) box.Items[i]->Mark = kItemReceiveMark;
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("RETR 2")
                                .Multi(MessageText(2, 60))
                                .C("RETR 3")
                                .Multi(MessageText(3, 3))
                                .C("QUIT"));
  // Leaving a message header-only is no failure: the session goes on to the next item and still
  // ends with result 1.
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(box.Items[i]->Download, 0);
    EXPECT_FALSE(box.Items[i]->Body);
    EXPECT_EQ(box.Items[i]->Mark, kItemUnread);
  }
  EXPECT_EQ(box.Items[2]->Download, 1);
  EXPECT_EQ(box.Items[2]->Body, "line 1\r\nline 2\r\nline 3\r\n");
  // The reply buffer must not stay grown after a message that was given up, so its capacity is
  // bounded once the session is over.
  EXPECT_LE(session.ReplyCapacity(), 4096u);
}

// A status that is really a mark (a damaged data file) must not come back as the mark: a
// receive mark would fetch the message forever, a delete mark would delete it unasked.
// A message that never ends (a server sending far more than the size it listed) ends the
// session as timed out, without its text.
TEST_F(Pop3Exec, ReplyFarBeyondTheListedSizeEndsTheSession) {
  FillBox(1);
  box.Items[0]->Size = L"120";
  box.Items[0]->Mark = kItemReceiveMark;
  std::string text = MessageText(1);
  for (int i = 0; i < 3000; ++i) text += std::string(68, 'x') + "\r\n";
  const PlayResult r = Exec(Dialogue().Login().C("RETR 1").Multi(text).C("QUIT"));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, pop3_text::kTimedOut);
  EXPECT_EQ(box.Items[0]->Download, 0);
  EXPECT_EQ(box.Items[0]->Mark, kItemReceiveMark);
}

// A status that is really a mark (a damaged data file) must not come back as the mark: a
// receive mark would fetch the message forever, a delete mark would delete it unasked.
TEST_F(Pop3Exec, MarkValueInTheStatusEndsAsUnread) {
  // Both mark values are tried as the status to fall back to. After one RETR the item must still
  // be in the box, with status and mark both unread.
  for (const int status : {kItemReceiveMark, kItemDeleteMark}) {
    SCOPED_TRACE(status);
    box.Items.clear();
    FillBox(1);
    box.Items[0]->Status = status;
    box.Items[0]->Body = "line 1\r\n";
    box.Items[0]->Mark = kItemReceiveMark;
    const PlayResult r =
        Exec(Dialogue().Login().C("RETR 1").Multi(MessageText(1)).C("QUIT").S("+OK"));
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(box.ItemCount(), 1);
    EXPECT_EQ(box.Items[0]->Status, kItemUnread);
    EXPECT_EQ(box.Items[0]->Mark, kItemUnread);
  }
}

TEST_F(Pop3Exec, ByteCountShownEvery101Lines) {
  FillBox(1);
  box.Items[0]->Mark = kItemReceiveMark;
  Exec(Dialogue().Login().C("RETR 1").Multi(MessageText(1, 250)).C("QUIT"));
  int counts = 0;
  for (const std::wstring& s : host.statuses)
    counts += s.find(L" バイト受信") != std::wstring::npos;
  EXPECT_EQ(counts, 2);
}

TEST_F(Pop3Exec, NoRetrDownloadsWithTopOfTheItemSize) {
  FillBox(2);
  // With this set, messages are fetched by TOP with a line count. The size in bytes serves as that
  // count: a line takes at least its two end characters, so a message never has more lines than
  // bytes and arrives whole.
  box.NoRETR = 1;
  box.Items[0]->Mark = kItemReceiveMark;
  box.Items[1]->Mark = kItemReceiveMark;
  // Without a size there is nothing to derive the line count from, and 65535 is asked for instead.
  box.Items[1]->Size.reset();
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("TOP 1 100")
                                .Multi(MessageText(1))
                                .C("TOP 2 65535")
                                .Multi(MessageText(2))
                                .C("QUIT"));
  EXPECT_EQ(r.result, 1);
}

// Each failure ends the session with QUIT and result 0, and leaves the item as it was, so its
// receive mark still stands for another execution.
TEST_F(Pop3Exec, ReceiveFailureRows) {
  struct Row {
    const char* name;
    int noRetr;
    // The part of the conversation after the login; the loop appends it to a fresh login for each
    // row.
    Dialogue tail;
    std::wstring error;
  };
  // When the server refuses, the expected error is the fixed text followed by the server's reply
  // line. When it sends another message under the number, the reply itself is fine, and the
  // mismatch with the item gives the out-of-step error.
  const std::vector<Row> rows = {
      {"other message under the number", 0, Dialogue().C("RETR 2").Multi(MessageText(9)).C("QUIT"),
       kOutOfStep},
      {"RETR refused", 0, Dialogue().C("RETR 2").S("-ERR no such message").C("QUIT"),
       std::wstring(pop3_text::kRetrFailed) + L"-ERR no such message"},
      {"TOP refused", 1, Dialogue().C("TOP 2 100").S("-ERR no").C("QUIT"),
       std::wstring(pop3_text::kTopFailed) + L"-ERR no"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    box.Items.clear();
    FillBox(3);
    // Clearing the items does not touch this box field, so it is set for each row; otherwise a row
    // would inherit the value of the one before.
    box.NoRETR = row.noRetr;
    box.Items[1]->Mark = kItemReceiveMark;
    const PlayResult r = Exec(Dialogue().Login().Append(row.tail));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(box.Items[1]->Mark, kItemReceiveMark);
    EXPECT_EQ(box.Items[1]->Download, 0);
  }
}

TEST_F(Pop3Exec, MarkedItemWithoutAServerNumberIsOutOfStep) {
  FillBox(2);
  // An item with number 0 cannot be named in a RETR, so the script goes from the login straight to
  // QUIT.
  box.Items[1]->No = 0;
  box.Items[1]->Mark = kItemReceiveMark;
  const PlayResult r = Exec(Dialogue().Login().C("QUIT"));
  EXPECT_EQ(r.error, kOutOfStep);
}

TEST_F(Pop3Exec, SingleItemIsFetchedAloneAndQuits) {
  FillBox(3);
  box.Items[0]->Mark = kItemReceiveMark;
  box.Items[2]->Mark = kItemDeleteMark;
  // The single item needs no mark of its own, and the marks on the other items are neither carried
  // out nor removed.
  setup.singleItem = box.Items[1].get();
  const PlayResult r =
      Exec(Dialogue().Login().C("RETR 2").Multi(MessageText(2)).C("QUIT").S("+OK"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.SingleItemFetched());
  EXPECT_EQ(box.Items[1]->Download, 1);
  EXPECT_EQ(box.Items[0]->Mark, kItemReceiveMark);
  EXPECT_EQ(box.Items[2]->Mark, kItemDeleteMark);

  MailItem stranger;
  // An item that is not in the box is turned down before any RETR is sent. The same session object
  // is used again, so this also shows that the fetched flag from the first run does not linger.
  setup.singleItem = &stranger;
  const PlayResult gone = Exec(Dialogue().Login().C("QUIT"));
  EXPECT_EQ(gone.error, kOutOfStep);
  EXPECT_FALSE(session.SingleItemFetched());
}

TEST_F(Pop3Exec, VerifiedDeletionRenumbersTheRest) {
  FillBox(5);
  box.Items[1]->Mark = kItemDeleteMark;
  box.Items[3]->Mark = kItemDeleteMark;
  // The addresses are taken before the run, because both items leave the box during it. Afterwards
  // they are only compared, not followed.
  const MailItem* second = box.Items[1].get();
  const MailItem* fourth = box.Items[3].get();
  // Each DELE comes right after a UIDL reply that confirms the id under that number. Message 4 is
  // still addressed as 4 after DELE 2: POP3 numbers stay fixed within a session, so the list may
  // be renumbered only when the session is done.
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("UIDL 2")
                                .S("+OK 2 u2")
                                .C("DELE 2")
                                .S("+OK deleted")
                                .C("UIDL 4")
                                .S("+OK 4 u4")
                                .C("DELE 4")
                                .S("+OK deleted")
                                .C("QUIT")
                                .S("+OK"));
  EXPECT_EQ(r.result, 1);
  // Of 1 to 5, messages 2 and 4 go; u1 keeps number 1, u3 moves from 3 to 2 and u5 from 5 to 3.
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(box.Items[1]->Uidl, L"u3");
  EXPECT_EQ(box.Items[2]->Uidl, L"u5");
  EXPECT_EQ(box.MailCnt, 3);
  EXPECT_EQ(box.LastNo, 3);
  // The last number drops from 5 to 3, but the message id stays that of message 5, which is still
  // the newest one.
  EXPECT_EQ(box.LastMessageId, ToSystem(MessageId(5)));
  // One event announces both removals together, with the items in list order.
  ASSERT_EQ(host.Count(Pop3EventKind::kItemsRemoving), 1);
  for (const Pop3Event& e : host.events) {
    if (e.kind == Pop3EventKind::kItemsRemoving) {
      EXPECT_EQ(e.items, (std::vector<const MailItem*>{second, fourth}));
    }
  }
}

TEST_F(Pop3Exec, DeletingTheNewestMessageMovesLastNoToTheOneBefore) {
  FillBox(3);
  box.Items[2]->Mark = kItemDeleteMark;
  // Here the remembered newest message itself goes, so number and message id must both step back
  // to message 2, or they would point at a message the box no longer has.
  Exec(Dialogue().Login().C("UIDL 3").S("+OK 3 u3").C("DELE 3").S("+OK").C("QUIT"));
  EXPECT_EQ(box.LastNo, 2);
  EXPECT_EQ(box.LastMessageId, ToSystem(MessageId(2)));
  EXPECT_EQ(box.MailCnt, 2);
}

TEST_F(Pop3Exec, ReceiveMarksComeBeforeDeleteMarks) {
  FillBox(2);
  box.Items[0]->Mark = kItemDeleteMark;
  box.Items[1]->Mark = kItemReceiveMark;
  // Item 1 comes first in the box, yet its deletion waits until message 2 has been received.
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("RETR 2")
                                .Multi(MessageText(2))
                                .C("UIDL 1")
                                .S("+OK 1 u1")
                                .C("DELE 1")
                                .S("+OK")
                                .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(box.ItemCount(), 1);
  // Message 2 has moved up to number 1 after the deletion and keeps its downloaded state.
  EXPECT_EQ(box.Items[0]->No, 1);
  EXPECT_EQ(box.Items[0]->Download, 1);
}

TEST_F(Pop3Exec, WithoutUidlDeletionIsVerifiedByHeaderThenByRetr) {
  // The items have no unique ids here, so a message has to be recognised by its header. TOP with 0
  // lines fetches just that; when it is refused, the whole message is read with RETR for the same
  // comparison.
  FillBox(3, false);
  box.Items[0]->Mark = kItemDeleteMark;
  box.Items[2]->Mark = kItemDeleteMark;
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("TOP 1 0")
                                .S("-ERR no TOP")
                                .C("RETR 1")
                                .Multi(MessageText(1))
                                .C("DELE 1")
                                .S("+OK")
                                .C("RETR 3")  // TOP failed once: not asked again
                                .Multi(MessageText(3))
                                .C("DELE 3")
                                .S("+OK")
                                .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(Numbers(), (std::vector<int>{1}));
  EXPECT_EQ(box.Items[0]->MessageId, MessageId(2));
}

TEST_F(Pop3Exec, RejectedUidlFallsBackToTheHeader) {
  FillBox(2);
  box.Items[1]->Mark = kItemDeleteMark;
  // A refused UIDL only rules out that way of verifying. The header from TOP 2 0 confirms the
  // message instead, and the deletion goes ahead without an error.
  const PlayResult r = Exec(Dialogue()
                                .Login()
                                .C("UIDL 2")
                                .S("-ERR unknown")
                                .C("TOP 2 0")
                                .Multi(MessageText(2, 0))
                                .C("DELE 2")
                                .S("+OK")
                                .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(box.ItemCount(), 1);
}

// Nothing that was not verified is deleted; a session that fails after a DELE undoes them.
TEST_F(Pop3Exec, DeletionFailureRows) {
  struct Row {
    const char* name;
    bool uidl;
    Dialogue tail;
    std::wstring error;
    // Rows that leave this at -1 have no failing send; the last row sets it to make one send fail.
    int failSendAt = -1;
  };
  // RSET stands in the rows where a DELE was sent, even a refused one, and comes before QUIT. In
  // POP3, QUIT carries out the accepted deletions, so without RSET first the failed session would
  // still delete message 2. Rows that fail during verification have nothing to undo and go
  // straight to QUIT.
  const std::vector<Row> rows = {
      {"numbering changed since the check", true, Dialogue().C("UIDL 2").S("+OK 2 u3").C("QUIT"),
       kOutOfStep},
      {"other message under the number", false,
       Dialogue().C("TOP 2 0").Multi(MessageText(3, 0)).C("QUIT"), kOutOfStep},
      {"DELE refused", true,
       Dialogue().C("UIDL 2").S("+OK 2 u2").C("DELE 2").S("-ERR locked").C("RSET").C("QUIT"),
       std::wstring(pop3_text::kDeleFailed) + L"-ERR locked"},
      {"second message out of step after a DELE", true,
       Dialogue()
           .C("UIDL 2")
           .S("+OK 2 u2")
           .C("DELE 2")
           .S("+OK")
           .C("UIDL 4")
           .S("+OK 4 u5")
           .C("RSET")
           .C("QUIT"),
       kOutOfStep},
      {"TOP and RETR refused", false,
       Dialogue().C("TOP 2 0").S("-ERR").C("RETR 2").S("-ERR gone").C("QUIT"),
       std::wstring(pop3_text::kRetrFailed) + L"-ERR gone"},
      // Without QUIT the server deletes nothing: the list must not act as if it had.
      {"QUIT not sent after the DELEs", true,
       Dialogue()
           .C("UIDL 2")
           .S("+OK 2 u2")
           .C("DELE 2")
           .S("+OK")
           .C("UIDL 4")
           .S("+OK 4 u4")
           .C("DELE 4")
           .S("+OK")
           .C("RSET")
           .C("QUIT"),
       pop3_text::kSendFailed, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    box.Items.clear();
    FillBox(5, row.uidl);
    box.Items[1]->Mark = kItemDeleteMark;
    box.Items[3]->Mark = kItemDeleteMark;
    // Assigned for each row, so that a failing send set for one row cannot reach the next.
    host.failSendAt = row.failSendAt;
    const PlayResult r = Exec(Dialogue().Login().Append(row.tail));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, row.error);
    // Even message 2, whose DELE was answered with +OK in some rows, must keep its place, number
    // and mark.
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(box.Items[1]->Mark, kItemDeleteMark);
    EXPECT_EQ(box.Items[3]->Mark, kItemDeleteMark);
    EXPECT_EQ(box.LastNo, 5);
    EXPECT_EQ(host.Count(Pop3EventKind::kItemsRemoving), 0);
  }
}

// With a server that announces PIPELINING, the RETR of the next receive-marked items go
// ahead of the reply being read (DELE never does: each waits for its verification). Against
// the server model the execution ends exactly as one that waits for every reply
// (pipelineMessages 0): the same box and, except CAPA, the same commands; a mark taken off
// while its RETR is out: the replies out are read past and that message is not stored.
TEST_F(Pop3Exec, SendingAheadEndsLikeTheOneAtATimeExecution) {
  const struct Row {
    const char* name;
    std::vector<int> receive;  // box indexes marked for receiving
    std::vector<int> remove;   // and for deleting
    // Adjusts the model or the box before a run. It is applied in both passes, so that they start
    // from the same state.
    std::function<void(ServerModel&, MailBox&)> change;
    // The highest number of commands out without a reply in the pass that sends ahead: 4 is the
    // limit set below, 1 means that each reply was waited for.
    size_t mostUnanswered;
    const wchar_t* error;
    bool markTakenOff = false;  // the user takes item 6's mark off once item 2 was received
  } rows[] = {
      {"twelve receive marks", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, nullptr, 4, nullptr},
      {"every other item, then two deletions",
       {0, 2, 4, 6, 8, 10, 11, 9},
       {1, 3},
       nullptr,
       4,
       nullptr},
      {"seven receive marks: no CAPA", {0, 1, 2, 3, 4, 5, 6}, {}, nullptr, 1, nullptr},
      {"an item too large to keep whole",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {},
       [](ServerModel&, MailBox& b) { b.Items[4]->Size = L"5000"; },
       4,
       nullptr},
      {"TOP with the item size instead of RETR",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {},
       [](ServerModel&, MailBox& b) { b.NoRETR = 1; },
       4,
       nullptr},
      {"RETR 6 refused",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {},
       [](ServerModel& m, MailBox&) { m.refuse = "RETR 6"; },
       4,
       L"RETRに失敗しました\n\n-ERR failed"},
      {"a mark taken off while its RETR is out",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {},
       nullptr,
       4,
       nullptr,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServeResult runs[2];
    std::string boxes[2];
    for (int pass = 0; pass < 2; ++pass) {
      // The whole box is replaced, not just its items, because a row may have set NoRETR. The
      // login data goes with it and must be filled in again.
      box = MailBox();
      box.User = L"alice";
      SetSecret(box.Pass, L"secret");
      FillBox(12);
      for (int i : row.receive) box.Items[static_cast<size_t>(i)]->Mark = kItemReceiveMark;
      for (int i : row.remove) box.Items[static_cast<size_t>(i)]->Mark = kItemDeleteMark;
      ServerModel model;
      for (int n = 1; n <= 12; ++n) model.messages.push_back(MessageText(n, 4));
      // Runs after the box and the model are filled, since a change may reach for an existing item
      // such as index 4.
      if (row.change) row.change(model, box);
      setup.maxWholeMessage = 300;
      setup.pipelineMessages = pass == 0 ? 4 : 0;
      bool takenOff = false;
      // Plays the user during the session. When message 2 has been stored, the pass with a limit
      // of 4 has RETR 3 to 6 out, so item 6 loses its mark too late to stop its RETR; the waiting
      // pass has not sent it yet.
      const auto user = [&] {
        if (!row.markTakenOff || takenOff || box.Items[1]->Download != 1) return;
        box.Items[5]->Mark = kItemNone;
        takenOff = true;
      };
      runs[pass] = Serve(model, 0, Pop3Mode::kExecute, user);
      // Taken at once, because the next pass overwrites the box.
      boxes[pass] = BoxSummary();
    }
    EXPECT_EQ(runs[0].result, row.error ? 0 : 1) << ToUtf8(runs[0].error);
    EXPECT_EQ(runs[0].error, row.error ? row.error : L"");
    EXPECT_EQ(runs[0].mostUnanswered, row.mostUnanswered);
    EXPECT_EQ(boxes[0], boxes[1]);
    EXPECT_EQ(runs[0].error, runs[1].error);
    // A copy, since CAPA is removed from it: only the pass that sends ahead may ask for it, and
    // the rest should compare equal.
    std::vector<std::string> ahead = runs[0].commands;
    ahead.erase(std::remove(ahead.begin(), ahead.end(), "CAPA"), ahead.end());
    const std::vector<std::string>& waited = runs[1].commands;
    if (row.markTakenOff) {
      // The box now holds the result of the waiting pass; the equal summaries above extend this to
      // the other one.
      EXPECT_EQ(box.Items[5]->Download, 0);
      EXPECT_EQ(std::count(ahead.begin(), ahead.end(), "RETR 6"), 1);  // out before the change
      EXPECT_EQ(std::count(waited.begin(), waited.end(), "RETR 6"), 0);
      EXPECT_EQ(ahead.back(), "QUIT");
    } else if (!row.error) {
      EXPECT_EQ(ahead, waited);
    } else {
      // After a refusal, the commands sent ahead cannot be called back, so this list may be
      // longer. With RETR 6 refused, RETR 7 to 9 may already be out. The waiting run without its
      // final QUIT must therefore be a prefix of this one. The size check also keeps std::equal
      // from reading past the end.
      ASSERT_GE(ahead.size(), waited.size());
      EXPECT_TRUE(std::equal(waited.begin(), waited.end() - 1, ahead.begin()));
      EXPECT_EQ(ahead.back(), "QUIT");
    }
  }
}

TEST_F(Pop3Exec, NothingMarkedQuits) {
  FillBox(2);
  const PlayResult r = Exec(Dialogue().Login().C("QUIT").S("+OK"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.Finished());
}

// The connection drops in the middle of the DELE sequence: the server never reached QUIT, so
// it deleted nothing; the list still holds every message with its mark, and the next check
// finds it in step. When the server did delete (QUIT arrived, its answer was lost), the next
// check removes the gone messages instead.
TEST_F(Pop3Exec, DroppedDeleteSequenceLeavesTheListReadyForTheNextCheck) {
  FillBox(5);
  box.Items[1]->Mark = kItemDeleteMark;
  box.Items[3]->Mark = kItemDeleteMark;
  // The script stops after UIDL 4 with no reply, leaving one accepted DELE and no QUIT.
  Exec(Dialogue().Login().C("UIDL 2").S("+OK 2 u2").C("DELE 2").S("+OK").C("UIDL 4"));
  ResetPop3Session(session);  // the close
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(box.Items[1]->Mark, kItemDeleteMark);

  // The server still counts five messages and the last one is still u5, which is enough to find
  // the list in step without a full listing.
  Check(Dialogue().Login().C("STAT").S("+OK 5 600").C("UIDL 5").S("+OK 5 u5").C("QUIT"));
  EXPECT_EQ(box.ItemCount(), 5);

  // Now the count is 4 against 5 items, so the full UIDL listing is read. It lacks u2, which is
  // removed, and u3, u4 and u5 move to numbers 2, 3 and 4.
  Check(Dialogue()
            .Login()
            .C("STAT")
            .S("+OK 4 480")
            .C("UIDL")
            .Multi("1 u1\r\n2 u3\r\n3 u4\r\n4 u5\r\n")
            .C("QUIT"));
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(box.Items[2]->Mark, kItemDeleteMark);  // u4 keeps its mark under its new number
  EXPECT_EQ(box.LastNo, 4);
}

TEST_F(Pop3Exec, DroppedRetrKeepsTheReceiveMark) {
  FillBox(2);
  box.Items[1]->Mark = kItemReceiveMark;
  // The reply breaks off after the blank line that ends the header. The closing dot never comes,
  // so the message counts as not received and nothing of it may be stored.
  Exec(Dialogue().Login().C("RETR 2").S("+OK").S("From: x").S(""));
  ResetPop3Session(session);
  EXPECT_EQ(box.Items[1]->Mark, kItemReceiveMark);
  EXPECT_EQ(box.Items[1]->Download, 0);
  EXPECT_FALSE(box.Items[1]->Body);
  EXPECT_LT(session.ReplyCapacity(), 16u);  // the buffer went
}

}  // namespace
}  // namespace velmo::pop3test
