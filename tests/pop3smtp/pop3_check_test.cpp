// The new-mail check: start, sync, resync, next and message rules against scripted servers.
#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "core/receive_filter.h"
#include "mime/codepage.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_position.h"
#include "pop3smtp/pop3_test_support.h"

namespace velmo::pop3test {
namespace {

using Pop3Check = Pop3Fixture;

std::string UidlList(std::initializer_list<std::pair<int, int>> entries) {
  std::string text;
  for (const auto& [number, n] : entries)
    text += std::to_string(number) + " u" + std::to_string(n) + "\r\n";
  return text;
}

// LIST n and TOP n 100 of message m.
Dialogue Fetch(int number, int m) {
  const std::string n = std::to_string(number);
  return Dialogue()
      .C("LIST " + n)
      .S("+OK " + n + " 120")
      .C("TOP " + n + " 100")
      .Multi(MessageText(m));
}

TEST_F(Pop3Check, FirstCheckListsEveryMessageWithItsUidl) {
  Dialogue d;
  d.Login()
      .C("STAT")
      .S("+OK 5 600")
      .C("UIDL")
      .Multi(UidlList({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
  for (int n = 1; n <= 5; ++n) d.Append(Fetch(n, n));
  d.C("QUIT").S("+OK bye");
  const PlayResult r = Check(d);
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.Finished());
  ASSERT_EQ(box.ItemCount(), 5);
  for (int n = 1; n <= 5; ++n) {
    const MailItem& item = *box.Items[n - 1];
    EXPECT_EQ(item.No, n);
    EXPECT_EQ(item.Uidl, L"u" + std::to_wstring(n));
    EXPECT_EQ(item.New, 1);
    EXPECT_EQ(item.Download, 0);
    EXPECT_EQ(item.Status, kItemUnread);
    EXPECT_NE(item.ReceivedAt, 0u);
  }
  EXPECT_EQ(box.LastNo, 5);
  EXPECT_EQ(box.LastMessageId, ToSystem(MessageId(5)));
  EXPECT_EQ(box.MailCnt, 5);
  EXPECT_EQ(box.MailSize, 600);
  EXPECT_EQ(box.NewMail, 1);
  EXPECT_EQ(host.Count(Pop3EventKind::kExpectItems), 1);
  EXPECT_EQ(host.Count(Pop3EventKind::kNewMail), 5);
  int firsts = 0;
  for (const Pop3Event& e : host.events)
    if (e.kind == Pop3EventKind::kItemAdded) firsts += e.first;
  EXPECT_EQ(firsts, 1);
}

TEST_F(Pop3Check, NoChangeQuitsAfterTheLastUidlMatches) {
  FillBox(5);
  const PlayResult r =
      Check(Dialogue().Login().C("STAT").S("+OK 5 600").C("UIDL 5").S("+OK 5 u5").C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(box.ItemCount(), 5);
  EXPECT_EQ(host.Count(Pop3EventKind::kItemAdded), 0);
}

TEST_F(Pop3Check, MessageDeletedByAnotherClientIsRemovedAndTheRestRenumbered) {
  FillBox(5);
  const MailItem* second = box.Items[1].get();
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 4 480")
                                 .C("UIDL")
                                 .Multi(UidlList({{1, 1}, {2, 3}, {3, 4}, {4, 5}}))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(box.Items[1]->Uidl, L"u3");
  EXPECT_EQ(box.LastNo, 4);
  EXPECT_EQ(box.LastMessageId, ToSystem(MessageId(5)));
  ASSERT_EQ(host.Count(Pop3EventKind::kItemsRemoving), 1);
  for (const Pop3Event& e : host.events)
    if (e.kind == Pop3EventKind::kItemsRemoving) {
      EXPECT_EQ(e.items, std::vector<const MailItem*>{second});
    }
  EXPECT_EQ(host.Count(Pop3EventKind::kItemAdded), 0);
}

TEST_F(Pop3Check, NewMessageWithoutTableEntryAsksForItsUidl) {
  FillBox(3);
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 4 480")
                                 .C("UIDL 3")
                                 .S("+OK 3 u3")
                                 .Append(Fetch(4, 4))
                                 .C("UIDL 4")
                                 .S("+OK 4 u4")
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(box.ItemCount(), 4);
  EXPECT_EQ(box.Items[3]->Uidl, L"u4");
  EXPECT_EQ(box.Items[3]->No, 4);
  EXPECT_EQ(box.LastNo, 4);
}

TEST_F(Pop3Check, ChangedLastMessageResyncsThroughTheUidlList) {
  FillBox(3);
  // Message 2 was deleted elsewhere and a new one arrived: number 3 is now u4.
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 3 360")
                                 .C("UIDL 3")
                                 .S("+OK 3 u9")
                                 .C("UIDL")
                                 .Multi(UidlList({{1, 1}, {2, 3}, {3, 9}}))
                                 .Append(Fetch(3, 9))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(box.Items[1]->MessageId, MessageId(3));
  EXPECT_EQ(box.Items[2]->MessageId, MessageId(9));
  EXPECT_EQ(box.Items[2]->Uidl, L"u9");
}

TEST_F(Pop3Check, ServerWithoutUidlComparesIdentitiesAndNeverAsksAgain) {
  FillBox(3);
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 4 480")
                                 .C("UIDL 3")
                                 .S("-ERR unknown command")
                                 .C("TOP 3 0")
                                 .Multi(MessageText(3, 0))
                                 .Append(Fetch(4, 4))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.UidlUnusable());
  ASSERT_EQ(box.ItemCount(), 4);
  EXPECT_FALSE(box.Items[3]->Uidl);
}

TEST_F(Pop3Check, NoUidlSettingWithAChangedLastMessageStartsOver) {
  FillBox(3, false);
  box.NoUIDL = 1;
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 2 240")
                                 .C("LIST 1")  // count below LastNo: cleared
                                 .S("+OK 1 120")
                                 .C("TOP 1 100")
                                 .Multi(MessageText(7))
                                 .Append(Fetch(2, 8))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.Items[0]->MessageId, MessageId(7));
  EXPECT_EQ(box.LastNo, 2);

  // Same count, other message in the last slot: the identities differ, the list starts over.
  const PlayResult again = Check(Dialogue()
                                     .Login()
                                     .C("STAT")
                                     .S("+OK 2 240")
                                     .C("TOP 2 0")
                                     .Multi(MessageText(5, 0))
                                     .Append(Fetch(1, 4))
                                     .Append(Fetch(2, 5))
                                     .C("QUIT"));
  EXPECT_EQ(again.result, 1);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.Items[0]->MessageId, MessageId(4));
}

TEST_F(Pop3Check, ServerWithoutTopSwitchesToRetrForTheRestOfTheSession) {
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 2 240")
                                 .C("UIDL")
                                 .S("-ERR no UIDL")
                                 .C("STAT")
                                 .S("+OK 2 240")
                                 .C("LIST 1")
                                 .S("+OK 1 120")
                                 .C("TOP 1 100")
                                 .S("-ERR no TOP")
                                 .C("RETR 1")
                                 .Multi(MessageText(1))
                                 .C("LIST 2")
                                 .S("+OK 2 120")
                                 .C("RETR 2")
                                 .Multi(MessageText(2))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.WholeMessageMode());
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.Items[0]->Download, 1);
  EXPECT_EQ(box.Items[1]->Download, 1);
}

TEST_F(Pop3Check, ListClearedAtStartInitAndWhenTheServerIsEmpty) {
  FillBox(2);
  box.LastNo = -1;
  Check(Dialogue()
            .Login()
            .C("STAT")
            .S("+OK 1 120")
            .C("UIDL")
            .Multi(UidlList({{1, 1}}))
            .Append(Fetch(1, 1))
            .C("QUIT"));
  EXPECT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(box.LastNo, 1);

  const PlayResult r = Check(Dialogue().Login().C("STAT").S("+OK 0 0").C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(box.ItemCount(), 0);
  EXPECT_EQ(box.LastNo, 0);
}

TEST_F(Pop3Check, StatFailuresKeepTheListAndZeroTheCount) {
  for (const char* reply : {"-ERR locked", "+OK 1000001 5", "+OK", "+OK many 5", "+OK -1 0"}) {
    SCOPED_TRACE(reply);
    FillBox(2);
    const PlayResult r = Check(Dialogue().Login().C("STAT").S(reply).C("QUIT"));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, Pop3ErrorText(pop3_text::kStatFailed, reply));
    EXPECT_EQ(box.MailCnt, 0);
    EXPECT_EQ(box.ItemCount(), 2);
    box.Items.clear();
  }
}

TEST_F(Pop3Check, FetchFailureRows) {
  // TOP refused with RETR forbidden, RETR refused in whole-message mode.
  box.NoRETR = 1;
  PlayResult r = Check(Dialogue()
                           .Login()
                           .C("STAT")
                           .S("+OK 1 120")
                           .C("UIDL")
                           .Multi(UidlList({{1, 1}}))
                           .C("LIST 1")
                           .S("+OK 1 120")
                           .C("TOP 1 100")
                           .S("-ERR no")
                           .C("QUIT"));
  EXPECT_EQ(r.error, std::wstring(pop3_text::kTopFailed) + L"-ERR no");

  box.NoRETR = 0;
  setup.options.ListDownload = 1;
  r = Check(Dialogue()
                .Login()
                .C("STAT")
                .S("+OK 1 120")
                .C("UIDL")
                .Multi(UidlList({{1, 1}}))
                .C("LIST 1")
                .S("+OK 1 120")
                .C("RETR 1")
                .S("-ERR gone")
                .C("QUIT"));
  EXPECT_EQ(r.error, std::wstring(pop3_text::kRetrFailed) + L"-ERR gone");
}

TEST_F(Pop3Check, UidlListLongerThanTheCountFails) {
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 2 240")
                                 .C("UIDL")
                                 .S("+OK")
                                 .S("1 u1")
                                 .S("2 u2")
                                 .S("3 u3")
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, pop3_text::kOutOfMemory);
}

// A UIDL longer than any server should send ends the session wherever it comes; one at the
// limit is kept.
TEST_F(Pop3Check, OverlongUidlFailsCleanly) {
  const std::string atLimit(kPop3MaxUidl, 'u');
  const std::string overLimit(kPop3MaxUidl + 1, 'u');
  const struct {
    const char* name;
    Pop3Mode mode;
    int filled;
    Dialogue dialogue;
  } rows[] = {
      {"listing", Pop3Mode::kCheck, 0,
       Dialogue().Login().C("STAT").S("+OK 1 9").C("UIDL").S("+OK").S("1 " + overLimit).C("QUIT")},
      {"last known", Pop3Mode::kCheck, 3,
       Dialogue().Login().C("STAT").S("+OK 3 9").C("UIDL 3").S("+OK 3 " + overLimit).C("QUIT")},
      {"new message", Pop3Mode::kCheck, 3,
       Dialogue()
           .Login()
           .C("STAT")
           .S("+OK 4 9")
           .C("UIDL 3")
           .S("+OK 3 u3")
           .Append(Fetch(4, 4))
           .C("UIDL 4")
           .S("+OK 4 " + overLimit)
           .C("QUIT")},
      {"before deleting", Pop3Mode::kExecute, 3,
       Dialogue().Login().C("UIDL 2").S("+OK 2 " + overLimit).C("QUIT")},
  };
  const auto emptyBox = [this] {
    box.Items.clear();
    box.LastNo = 0;
    box.LastMessageId.reset();
    box.MailCnt = 0;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    emptyBox();
    FillBox(row.filled);
    if (row.mode == Pop3Mode::kExecute) box.Items[1]->Mark = kItemDeleteMark;
    const PlayResult r = Play(row.mode, row.dialogue);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error.rfind(pop3_text::kBadResponse, 0), 0u);
  }

  emptyBox();
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 1 120")
                                 .C("UIDL")
                                 .Multi("1 " + atLimit + "\r\n")
                                 .Append(Fetch(1, 1))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(box.Items[0]->Uidl, std::wstring(atLimit.begin(), atLimit.end()));
}

// In whole-message mode a message too large to be stored whole is kept as outside it: known
// too large from LIST, it is fetched with TOP; found too large while RETR brings it, only its
// header is kept. Neither counts as downloaded.
TEST_F(Pop3Check, MessageTooLargeToKeepWholeIsKeptHeaderOnly) {
  setup.options.ListDownload = 1;
  setup.maxWholeMessage = 300;
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 3 9000")
                                 .C("UIDL")
                                 .Multi(UidlList({{1, 1}, {2, 2}, {3, 3}}))
                                 .C("LIST 1")
                                 .S("+OK 1 5000")
                                 .C("TOP 1 100")
                                 .Multi(MessageText(1, 5))
                                 .C("LIST 2")
                                 .S("-ERR no such size")
                                 .C("RETR 2")
                                 .Multi(MessageText(2, 60))
                                 .C("LIST 3")
                                 .S("+OK 3 120")
                                 .C("RETR 3")
                                 .Multi(MessageText(3))
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  ASSERT_EQ(box.ItemCount(), 3);
  EXPECT_EQ(box.Items[0]->Download, 0);
  EXPECT_EQ(box.Items[0]->Body, "line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n");
  EXPECT_EQ(box.Items[1]->Download, 0);
  EXPECT_TRUE(!box.Items[1]->Body || box.Items[1]->Body->empty());
  EXPECT_EQ(box.Items[1]->MessageId, MessageId(2));
  EXPECT_EQ(box.Items[1]->Uidl, L"u2");
  EXPECT_EQ(box.Items[2]->Download, 1);
  EXPECT_EQ(box.LastNo, 3);
}

// Reply buffer: the starting size per LIST answer and mode, and growth.
TEST_F(Pop3Check, ReplyBufferStartsAtTheExpectedSizeWithinItsCaps) {
  const struct {
    int listDownload, listGetLine, noRetr;
    const char* list;
    const char* command;
    size_t start;
  } rows[] = {
      {0, 100, 0, "+OK 1 500", "TOP 1 100", 503},
      {0, 100, 0, "+OK 1 50000", "TOP 1 100", 10403},
      {0, 100, 0, "+OK 1 0", "TOP 1 100", 10403},
      {0, 0, 0, "+OK 1 50000", "TOP 1 0", 2403},
      {0, 100, 0, "-ERR", "TOP 1 100", 32771},
      {1, 100, 0, "+OK 1 50000", "RETR 1", 50003},
      {1, 100, 0, "+OK 1 100000000", "RETR 1", kPop3MaxInitialReply + 3},
      // Too large to be stored whole: fetched as outside whole-message mode.
      {1, 100, 0, "+OK 1 9000000000", "TOP 1 100", 10403},
      // 2^64 + 1: no size at all, not the 1 it wraps to.
      {1, 100, 0, "+OK 1 18446744073709551617", "RETR 1", 32771},
      {1, 100, 1, "+OK 1 50000", "TOP 1 50000", 50003},
      {1, 100, 1, "-ERR", "TOP 1 65535", 32771},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.list);
    box.Items.clear();
    box.LastNo = 0;
    box.NoRETR = row.noRetr;
    setup.options.ListDownload = row.listDownload;
    setup.options.ListGetLine = row.listGetLine;
    Check(Dialogue()
              .Login()
              .C("STAT")
              .S("+OK 1 120")
              .C("UIDL")
              .Multi(UidlList({{1, 1}}))
              .C("LIST 1")
              .S(row.list)
              .C(row.command));
    EXPECT_GE(session.ReplyCapacity(), row.start);
    EXPECT_LT(session.ReplyCapacity(), row.start + 64);
  }
  // Growth: by the largest of the line plus 3, half the size and 32768 bytes.
  Continue(Dialogue().S("+OK").S(std::string(40000, 'a')));
  EXPECT_GE(session.ReplyCapacity(), 32771u + 40003u);
}

// Listed large enough that only the memory limits are in the way.
TEST_F(Pop3Check, HugeRepliesAndLinesAreHandled) {
  setup.maxReply = 100000;
  Dialogue d;
  d.Login()
      .C("STAT")
      .S("+OK 1 120")
      .C("UIDL")
      .Multi(UidlList({{1, 1}}))
      .C("LIST 1")
      .S("+OK 1 99999999")
      .C("TOP 1 100")
      .S("+OK");
  for (int i = 0; i < 20; ++i) d.S(std::string(6000, 'x'));
  d.C("QUIT");
  const PlayResult r = Check(d);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, pop3_text::kOutOfMemory);

  // One line of 4 MB within the limit is kept whole.
  setup.maxReply = kPop3MaxReply;
  box.Items.clear();
  box.LastNo = 0;
  const std::string big(4 << 20, 'y');
  const PlayResult ok = Check(Dialogue()
                                  .Login()
                                  .C("STAT")
                                  .S("+OK 1 120")
                                  .C("UIDL")
                                  .Multi(UidlList({{1, 1}}))
                                  .C("LIST 1")
                                  .S("+OK 1 99999999")
                                  .C("TOP 1 100")
                                  .Multi(MessageText(1, 0) + big + "\r\n")
                                  .C("QUIT"));
  EXPECT_EQ(ok.result, 1);
  ASSERT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(box.Items[0]->Body->size(), big.size() + 2);
}

TEST_F(Pop3Check, DiscardedMessageAdvancesLastNoWithoutUidl) {
  box.FilterEnable = 1;
  box.Filters.push_back({1, kFilterActionDontReceive, L"Subject:", L"*2", L"", L""});
  FillBox(1);
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S("+OK 3 360")
                                 .C("UIDL 1")
                                 .S("+OK 1 u1")
                                 .Append(Fetch(2, 2))
                                 .Append(Fetch(3, 3))
                                 .C("UIDL 3")
                                 .S("+OK 3 u3")
                                 .C("QUIT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 3}));
  EXPECT_EQ(box.LastNo, 3);
  EXPECT_EQ(host.Count(Pop3EventKind::kNewMail), 1);
}

TEST_F(Pop3Check, WholeMessageModeKeepsAFilterMarkOnAnEmptyBody) {
  box.FilterEnable = 1;
  box.Filters.push_back({1, kFilterActionDeleteMark, L"Subject:", L"*", L"", L""});
  setup.options.ListDownload = 1;
  Check(Dialogue()
            .Login()
            .C("STAT")
            .S("+OK 1 120")
            .C("UIDL")
            .Multi(UidlList({{1, 1}}))
            .C("LIST 1")
            .S("+OK 1 120")
            .C("RETR 1")
            .Multi(MessageText(1, 0))
            .C("QUIT"));
  ASSERT_EQ(box.ItemCount(), 1);
  const MailItem& item = *box.Items[0];
  EXPECT_EQ(item.Body, std::string());
  EXPECT_EQ(item.Status, kItemUnread);
  EXPECT_EQ(item.Mark, kItemDeleteMark);
  EXPECT_EQ(item.Download, 1);
}

TEST_F(Pop3Check, FirstNewMessageClearsOlderNewFlagsUnlessTheyWait) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    box.Items.clear();
    FillBox(1);
    box.Items[0]->New = 1;
    setup.keepNewFlags = keep;
    Check(Dialogue()
              .Login()
              .C("STAT")
              .S("+OK 2 240")
              .C("UIDL 1")
              .S("+OK 1 u1")
              .Append(Fetch(2, 2))
              .C("UIDL 2")
              .S("+OK 2 u2")
              .C("QUIT"));
    EXPECT_EQ(box.Items[0]->New, keep ? 1 : 0);
    EXPECT_EQ(box.Items[1]->New, 1);
  }
}

TEST_F(Pop3Check, StrayDotsAreIgnoredAndClosingRepliesOnlyShown) {
  FillBox(1);
  const PlayResult r = Check(Dialogue()
                                 .Login()
                                 .C("STAT")
                                 .S(".")
                                 .S("+OK 1 120")
                                 .C("UIDL 1")
                                 .S("+OK 1 u1")
                                 .C("QUIT")
                                 .S("garbage after quit")
                                 .S("+OK bye"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(host.statuses.back(), L"+OK bye");
  EXPECT_EQ(std::count(host.statuses.begin(), host.statuses.end(), L"garbage after quit"), 0);
}

// ---- Commands sent ahead (servers that announce PIPELINING) ----

std::vector<std::string> Messages(int count, int bodyLines = 4) {
  std::vector<std::string> messages;
  for (int n = 1; n <= count; ++n) messages.push_back(MessageText(n, bodyLines));
  return messages;
}

std::vector<std::string> Without(std::vector<std::string> commands, const std::string& gone) {
  commands.erase(std::remove(commands.begin(), commands.end(), gone), commands.end());
  return commands;
}

// The exact dialogue: CAPA once the fetch of enough whole messages begins, then LIST and RETR
// of a window of messages ahead of their replies, each reply taken for its own command.
TEST_F(Pop3Check, PipeliningServerGetsTheWindowAheadInTheUsualOrder) {
  setup.options.ListDownload = 1;
  setup.pipelineMessages = 3;
  const int count = 8;
  Dialogue d;
  d.Login().C("STAT").S("+OK 8 960").C("UIDL");
  std::string uidls;
  for (int n = 1; n <= count; ++n) uidls += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
  d.Multi(uidls).C("CAPA").Multi("TOP\r\nPIPELINING\r\nUIDL\r\n");
  for (int n = 1; n <= 3; ++n) d.C("LIST " + std::to_string(n)).C("RETR " + std::to_string(n));
  for (int n = 1; n <= count; ++n) {
    d.S("+OK " + std::to_string(n) + " 120").Multi(MessageText(n));
    if (n + 3 <= count) d.C("LIST " + std::to_string(n + 3)).C("RETR " + std::to_string(n + 3));
  }
  d.C("QUIT").S("+OK bye");
  const PlayResult r = Check(d);
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  EXPECT_TRUE(session.Pipelining());
  EXPECT_TRUE(session.Finished());
  ASSERT_EQ(box.ItemCount(), count);
  for (int n = 1; n <= count; ++n) {
    EXPECT_EQ(box.Items[n - 1]->No, n);
    EXPECT_EQ(box.Items[n - 1]->Uidl, L"u" + std::to_wstring(n));
    EXPECT_EQ(box.Items[n - 1]->Body, "line 1\r\nline 2\r\n");
    EXPECT_EQ(box.Items[n - 1]->Download, 1);
  }
  EXPECT_EQ(box.LastNo, count);
  EXPECT_EQ(host.Count(Pop3EventKind::kNewMail), count);
  // The window went out in one write, then one pair per message; the status line shows
  // every command in the order sent.
  EXPECT_LT(host.writes, 2 * count);
  std::vector<std::wstring> shownCommands;
  for (const std::wstring& text : host.statuses)
    if (text.rfind(L"LIST ", 0) == 0 || text.rfind(L"RETR ", 0) == 0) shownCommands.push_back(text);
  std::vector<std::wstring> sentCommands;
  for (const std::string& c : host.sent)
    if (c.rfind("LIST ", 0) == 0 || c.rfind("RETR ", 0) == 0) sentCommands.push_back(FromUtf8(c));
  EXPECT_EQ(shownCommands, sentCommands);
}

// The window moves on once half of it is free, so that one write carries the commands of
// several messages rather than one write per message.
TEST_F(Pop3Check, WindowMovesOnInHalves) {
  setup.options.ListDownload = 1;
  setup.pipelineMessages = 4;
  const int count = 8;
  Dialogue d;
  d.Login().C("STAT").S("+OK 8 960").C("UIDL");
  std::string uidls;
  for (int n = 1; n <= count; ++n) uidls += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
  d.Multi(uidls).C("CAPA").Multi("TOP\r\nPIPELINING\r\nUIDL\r\n");
  for (int n = 1; n <= 4; ++n) d.C("LIST " + std::to_string(n)).C("RETR " + std::to_string(n));
  for (int n = 1; n <= count; ++n) {
    d.S("+OK " + std::to_string(n) + " 120").Multi(MessageText(n));
    // At the LIST replies of messages 3 and 5 two slots are free: two messages go out.
    if (n == 3 || n == 5)
      for (int next = n + 2; next <= n + 3; ++next)
        d.C("LIST " + std::to_string(next)).C("RETR " + std::to_string(next));
  }
  d.C("QUIT").S("+OK bye");
  const PlayResult r = Check(d);
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  ASSERT_EQ(box.ItemCount(), count);
  // USER, PASS, STAT, UIDL, CAPA, then the window and its two moves: three writes carry the
  // 16 commands of the messages; QUIT.
  EXPECT_EQ(host.writes, 5 + 3 + 1);
}

// Against the server model, a check that sends ahead ends exactly as one that waits for
// every reply (pipelineMessages 0: today's dialogue): the same box and, except CAPA, the same
// commands; a failure in the middle keeps every message whose reply was complete before it.
TEST_F(Pop3Check, SendingAheadEndsLikeTheOneAtATimeCheck) {
  enum class Ahead { kWindow, kPairs, kNone };
  const struct Row {
    const char* name;
    int count;
    int filled;  // items already in the box (numbers 1..filled)
    std::function<void(ServerModel&, MailBox&)> change;
    bool capa;    // CAPA is asked
    Ahead ahead;  // how far the check got ahead of the server
    int stored;   // messages in the box afterwards
    const wchar_t* error;
    int listDownload = 1;
    // Commands went ahead that the one-at-a-time check never sends (replies read past).
    bool readPast = false;
  } rows[] = {
      {"first check", 20, 0, nullptr, true, Ahead::kWindow, 20, nullptr},
      {"seven messages: no CAPA", 7, 0, nullptr, false, Ahead::kNone, 7, nullptr},
      {"no PIPELINING in CAPA", 20, 0, [](ServerModel& m, MailBox&) { m.pipelining = false; }, true,
       Ahead::kNone, 20, nullptr},
      {"CAPA refused", 20, 0, [](ServerModel& m, MailBox&) { m.capa = false; }, true, Ahead::kNone,
       20, nullptr},
      {"TOP instead of RETR: no CAPA", 20, 0, [](ServerModel&, MailBox& b) { b.NoRETR = 1; }, false,
       Ahead::kNone, 20, nullptr},
      {"later check: UIDL n after each", 20, 3, nullptr, true, Ahead::kPairs, 20, nullptr},
      {"UIDL listing lacks 12", 20, 0, [](ServerModel& m, MailBox&) { m.uidlGaps = {12}; }, true,
       Ahead::kWindow, 20, nullptr},
      {"no UIDL at all", 20, 3,
       [](ServerModel&, MailBox& b) {
         b.NoUIDL = 1;
         for (ItemPtr& item : b.Items) item->Uidl.reset();
       },
       true, Ahead::kWindow, 20, nullptr},
      {"LIST sizes far too small", 20, 0, [](ServerModel& m, MailBox&) { m.listSize = 3; }, true,
       Ahead::kWindow, 20, nullptr},
      {"filter drops message 10", 20, 0,
       [](ServerModel&, MailBox& b) {
         b.FilterEnable = 1;
         b.Filters.push_back({1, kFilterActionDontReceive, L"Subject:", L"message 10", L"", L""});
       },
       true, Ahead::kWindow, 19, nullptr},
      {"RETR 7 refused", 20, 0, [](ServerModel& m, MailBox&) { m.refuse = "RETR 7"; }, true,
       Ahead::kWindow, 6, L"RETRに失敗しました\n\n-ERR failed"},
      {"LIST 7 refused", 20, 0, [](ServerModel& m, MailBox&) { m.refuse = "LIST 7"; }, true,
       Ahead::kWindow, 20, nullptr},
      {"connection lost inside RETR 9", 20, 0,
       [](ServerModel& m, MailBox&) { m.dropIn = "RETR 9"; }, true, Ahead::kWindow, 8, nullptr},
      {"headers only", 20, 0, nullptr, true, Ahead::kWindow, 20, nullptr, 0},
      {"headers only, later check", 20, 3, nullptr, true, Ahead::kPairs, 20, nullptr, 0},
      {"headers only, no TOP on the server", 20, 0,
       [](ServerModel& m, MailBox&) { m.noTop = true; }, true, Ahead::kWindow, 20, nullptr, 0},
      {"headers only, TOP 9 refused", 20, 0,
       [](ServerModel& m, MailBox&) { m.refuse = "TOP 9 100"; }, true, Ahead::kWindow, 20, nullptr,
       0, true},
      {"headers only, TOP 9 refused, no RETR", 20, 0,
       [](ServerModel& m, MailBox& b) {
         m.refuse = "TOP 9 100";
         b.NoRETR = 1;
       },
       true, Ahead::kWindow, 8, L"TOPに失敗しました\n\n-ERR failed", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServeResult runs[2];
    std::string boxes[2];
    for (int pass = 0; pass < 2; ++pass) {
      const bool ahead = pass == 0;
      box = MailBox();
      box.User = L"alice";
      SetSecret(box.Pass, L"secret");
      FillBox(row.filled);
      ServerModel model;
      model.messages = Messages(row.count);
      if (row.change) row.change(model, box);
      setup.options.ListDownload = row.listDownload;
      setup.pipelineMessages = ahead ? 4 : 0;
      runs[pass] = Serve(model);
      boxes[pass] = BoxSummary();
      if (!ahead) continue;
      EXPECT_EQ(runs[pass].result, row.error ? 0 : 1) << ToUtf8(runs[pass].error);
      EXPECT_EQ(runs[pass].error, row.error ? row.error : L"");
      EXPECT_EQ(box.ItemCount(), row.stored);
      EXPECT_EQ(std::count(runs[pass].commands.begin(), runs[pass].commands.end(), "CAPA"),
                row.capa ? 1 : 0);
      // Window: 4 messages of LIST and RETR out; pairs: a message's LIST and RETR together.
      const size_t most = row.ahead == Ahead::kWindow ? 8 : row.ahead == Ahead::kPairs ? 2 : 1;
      EXPECT_EQ(runs[pass].mostUnanswered, most);
    }
    EXPECT_EQ(boxes[0], boxes[1]);
    EXPECT_EQ(runs[0].error, runs[1].error);
    const std::vector<std::string> ahead = Without(runs[0].commands, "CAPA");
    const std::vector<std::string> waited = runs[1].commands;
    if (row.readPast) {
      // RETR replaced the refused TOP once the replies of what went ahead were read.
      const auto refused = std::find(ahead.begin(), ahead.end(), "TOP 9 100");
      ASSERT_NE(refused, ahead.end());
      EXPECT_EQ(*std::find_if(refused, ahead.end(),
                              [](const std::string& c) { return c.rfind("RETR ", 0) == 0; }),
                "RETR 9");
      EXPECT_EQ(ahead.back(), "QUIT");
    } else if (!row.error && !runs[0].dropped) {
      EXPECT_EQ(ahead, waited);
    } else {
      // What went ahead of the failure is the one-at-a-time dialogue carried further.
      ASSERT_FALSE(waited.empty());
      const size_t common = waited.size() - (row.error ? 1 : 0);  // less the failure's QUIT
      ASSERT_GE(ahead.size(), common);
      EXPECT_TRUE(std::equal(waited.begin(), waited.begin() + common, ahead.begin()));
      if (row.error) {
        EXPECT_EQ(ahead.back(), "QUIT");
      }
    }
  }
}

// A message too large to keep whole whose RETR already went out: it is cut to its header
// as it arrives and kept as not downloaded, as a RETR found too large always is.
TEST_F(Pop3Check, MessageTooLargeWhoseRetrWentAheadKeepsItsHeader) {
  setup.options.ListDownload = 1;
  setup.pipelineMessages = 4;
  setup.maxWholeMessage = 300;
  ServerModel model;
  model.messages = Messages(10);
  model.messages[4] = MessageText(5, 60);
  const ServeResult r = Serve(model);
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  EXPECT_EQ(std::count(r.commands.begin(), r.commands.end(), "RETR 5"), 1);
  ASSERT_EQ(box.ItemCount(), 10);
  EXPECT_EQ(box.Items[4]->Download, 0);
  EXPECT_TRUE(!box.Items[4]->Body || box.Items[4]->Body->empty());
  EXPECT_EQ(box.Items[4]->MessageId, MessageId(5));
  EXPECT_EQ(box.Items[5]->Download, 1);
  EXPECT_EQ(box.Items[5]->Body, "line 1\r\nline 2\r\nline 3\r\nline 4\r\n");
}

// The stop command with commands out ahead, at every point of the first messages (between
// replies and inside message data): the replies still due are read past, data lines that look
// like answers included, and only the answers to RSET and QUIT end the session.
TEST_F(Pop3Check, StopWithCommandsAheadWaitsForTheAnswerToItsOwnQuit) {
  setup.options.ListDownload = 1;
  setup.pipelineMessages = 4;
  ServerModel model;
  model.messages = Messages(12);
  model.messages[2] = MessageText(3, 0) + "+OK not an answer\r\n-ERR nor this\r\n";
  // Login 3 lines, STAT 1, UIDL 14, CAPA 6: the first LIST reply is line 25; each message
  // takes 11 lines.
  for (int stopAt = 25; stopAt <= 47; ++stopAt) {
    SCOPED_TRACE(stopAt);
    box = MailBox();
    box.User = L"alice";
    SetSecret(box.Pass, L"secret");
    host.events.clear();
    const ServeResult r = Serve(model, stopAt);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(session.Stopped());
    EXPECT_TRUE(session.QuitAnswered());
    EXPECT_FALSE(r.quitAnsweredEarly);
    const std::vector<std::string> tail(r.commands.end() - 2, r.commands.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"RSET", "QUIT"}));
    const int stored = box.ItemCount();
    EXPECT_EQ(stored, (stopAt - 25 + 1) / 11);
    EXPECT_EQ(box.LastNo, stored);
    EXPECT_EQ(host.Count(Pop3EventKind::kNewMail), stored);
  }
}

// Random damage to the server's side of a full check: never a crash or a hang, and a
// failure always carries a text.
TEST(CheckRobustness, MutatedServerLinesNeverCrash) {
  Dialogue base;
  base.Login().S("+OK 3 360").Multi(UidlList({{1, 1}, {2, 2}, {3, 3}}));
  for (int n = 1; n <= 3; ++n) base.S("+OK " + std::to_string(n) + " 120").Multi(MessageText(n));
  base.S("+OK bye");
  std::vector<std::string> lines;
  for (const Turn& t : base.turns)
    if (t.server) lines.push_back(t.line);

  std::mt19937 random(20240601);
  const std::vector<std::string> junk = {"",
                                         ".",
                                         "-ERR",
                                         "+OK",
                                         "+OK 999999999999 1",
                                         "+OK 2147483648 2147483648",
                                         std::string(70000, 'z'),
                                         "1 u1",
                                         "+OK 1 " + std::string(300, '9')};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> mutated = lines;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int c = 0; c < changes; ++c) {
      const size_t at = random() % mutated.size();
      switch (random() % 4) {
        case 0:
          mutated[at] = junk[random() % junk.size()];
          break;
        case 1:
          mutated[at].resize(mutated[at].size() / 2);
          break;
        case 2:
          mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at),
                         junk[random() % junk.size()]);
      }
      if (mutated.empty()) mutated.push_back("+OK");
    }
    MailBox box;
    box.User = L"alice";
    SetSecret(box.Pass, L"secret");
    if (round % 2) {
      box.Items.push_back(ListedItem(1, 1));
      box.LastNo = 1;
      box.LastMessageId = ToSystem(MessageId(1));
    }
    RecordingHost host;
    Pop3Session session;
    Pop3SessionSetup setup;
    setup.options.ListDownload = round % 3 == 0;
    session.Begin(round % 5 == 0 ? Pop3Mode::kExecute : Pop3Mode::kCheck, setup);
    for (const std::string& line : mutated) {
      std::wstring error;
      const int r = session.Mode() == Pop3Mode::kCheck
                        ? Pop3CheckLine(session, host, line, error, box, false)
                        : Pop3ExecLine(session, host, line, error, box, false);
      if (r == 0) {
        EXPECT_FALSE(error.empty());
        EXPECT_LE(error.size(), kPop3MaxErrorText);
        break;
      }
    }
    for (const ItemPtr& item : box.Items)
      if (item) {
        EXPECT_GE(item->No, 1);
      }
    ResetPop3Session(session);
  }
}

// A server that keeps sending one reply never lets the time-out fire (every line restarts
// it): a reply far beyond the size LIST gave ends the session as a time-out would. A size
// counted with bare line feeds (or before dot-stuffing) still fits.
TEST_F(Pop3Check, ReplyFarBeyondItsListedSizeEndsTheSession) {
  struct Case {
    int listDownload;
    int listed;
    int fillerLines;  // of 70 bytes after the message's own lines
    bool timesOut;
  };
  const Case cases[] = {
      {1, 120, 3000, true},
      {0, 120, 3000, true},
      {1, 60, 0, false},  // a header and two lines, listed as half their size
      {1, 20000, 250, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listDownload * 100000 + c.listed);
    box.Items.clear();
    box.LastNo = 0;
    setup.options.ListDownload = c.listDownload;
    std::string text = MessageText(1);
    for (int i = 0; i < c.fillerLines; ++i) text += std::string(68, 'x') + "\r\n";
    const std::string n = std::to_string(c.listed);
    Dialogue d;
    d.Login()
        .C("STAT")
        .S("+OK 1 " + n)
        .C("UIDL")
        .Multi(UidlList({{1, 1}}))
        .C("LIST 1")
        .S("+OK 1 " + n)
        .C(c.listDownload ? "RETR 1" : "TOP 1 100")
        .Multi(text)
        .C("QUIT");
    const PlayResult r = Check(d);
    if (c.timesOut) {
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.error, pop3_text::kTimedOut);
      EXPECT_EQ(box.ItemCount(), 0);
    } else {
      EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
      EXPECT_EQ(box.ItemCount(), 1);
    }
  }
}

// Past the size kept whole, the header is cut off where it ended, however late in the text
// that blank line came (and the search for it is not repeated at every line).
TEST_F(Pop3Check, MessageTooLargeKeepsAHeaderThatEndedLate) {
  setup.options.ListDownload = 1;
  setup.maxWholeMessage = 4000;
  for (int headerLines : {1, 40, 200}) {
    SCOPED_TRACE(headerLines);
    box.Items.clear();
    box.LastNo = 0;
    std::string text = MessageText(1);
    std::string extra;
    for (int i = 0; i < headerLines; ++i) extra += "X-Filler-" + std::to_string(i) + ": y\r\n";
    text.insert(text.find("\r\n\r\n") + 2, extra);
    for (int i = 0; i < 400; ++i) text += std::string(68, 'b') + "\r\n";
    const PlayResult r = Check(Dialogue()
                                   .Login()
                                   .C("STAT")
                                   .S("+OK 1 40000")
                                   .C("UIDL")
                                   .Multi(UidlList({{1, 1}}))
                                   .C("LIST 1")
                                   .S("+OK 1 2000")
                                   .C("RETR 1")
                                   .Multi(text)
                                   .C("QUIT"));
    EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
    ASSERT_EQ(box.ItemCount(), 1);
    EXPECT_EQ(box.Items[0]->Download, 0);
    EXPECT_TRUE(!box.Items[0]->Body || box.Items[0]->Body->empty());
    EXPECT_EQ(box.Items[0]->MessageId, MessageId(1));
  }
}

// The box file and the settings are written apart: for a box whose save failed, the position
// is taken from the box left on disk, and the next check fetches what that box lacks.
TEST_F(Pop3Check, BoxShorterThanItsRecordedPositionFetchesWhatItLacks) {
  FillBox(2);
  box.LastNo = 4;
  box.LastMessageId = ToSystem(MessageId(4));
  box.MailCnt = 4;
  ASSERT_TRUE(AlignPositionWithBox(box));
  ServerModel model;
  model.messages = Messages(4);
  const ServeResult r = Serve(model);
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(box.LastNo, 4);
}

TEST(Pop3Position, OnlyAPositionBeyondTheNewestItemMovesBack) {
  struct Case {
    std::vector<int> numbers;
    int lastNo;
    int protocol;
    int wantLastNo;  // the newest item's identity goes with it (none for 0)
    bool changed;
  };
  const Case cases[] = {
      {{1, 2}, 4, 0, 2, true},
      {{2, 1}, 4, 0, 2, true},
      {{}, 4, 0, 0, true},
      {{1, 2, 3}, 3, 0, 3, false},
      {{1, 2, 5}, 3, 0, 3, false},  // a position the user set back
                                    // stays
      {{1, 2}, -1, 0, -1, false},   // the first check clears the list
      {{1, 2}, 4, 1, 4, false},     // IMAP keeps no POP3 position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastNo);
    MailBox box;
    for (int n : c.numbers) box.Items.push_back(ListedItem(n, n));
    box.LastNo = c.lastNo;
    box.LastMessageId = ToSystem(MessageId(9));
    box.ReceiveProtocol = c.protocol;
    EXPECT_EQ(AlignPositionWithBox(box), c.changed);
    EXPECT_EQ(box.LastNo, c.wantLastNo);
    if (!c.changed)
      EXPECT_EQ(box.LastMessageId, ToSystem(MessageId(9)));
    else if (c.wantLastNo == 0)
      EXPECT_FALSE(box.LastMessageId);
    else
      EXPECT_EQ(box.LastMessageId, ToSystem(MessageId(c.wantLastNo)));
  }
}

}  // namespace
}  // namespace velmo::pop3test
