// The synchronisation after SELECT: receive (lazy and whole), partial bodies, a changed
// UIDVALIDITY, marks executed, drops, and the limits of literals.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "imap/imap_identity.h"
#include "imap/imap_large_message.h"
#include "imap/imap_messages.h"
#include "imap/imap_test_support.h"
#include "mime/codepage.h"

namespace velmo::imaptest {
namespace {

// Scripts the server's side from SELECT to LOGOUT and checks which commands the session sends,
// what it stores and what stays untouched after a failure. Header, Body and Meta build the three
// kinds of FETCH response; Receive runs a mail check and Execute carries out the marks on cached
// items. A receive run goes from SEARCH through metadata, headers or both to bodies, while an
// execute run starts from the marked UIDs. Cached items carry a UIDVALIDITY and a UID, so the one
// given to Select decides whether they still belong to the folder.
std::wstring W(const char* text) { return FromUtf8(text); }

std::string Size(const std::string& text) { return std::to_string(text.size()); }

// The header response of one message: "* n FETCH (UID u FLAGS (...) RFC822.SIZE s
// BODY[HEADER] {h}" + header + ")".
void Header(Dialogue& d, int seq, unsigned uid, const std::string& message,
            const std::string& flags = "") {
  // RFC822.SIZE is the size of the whole message although the literal holds only its header; the
  // stored item shows the former.
  d.FetchLiteral(
      seq, "UID " + std::to_string(uid) + " FLAGS (" + flags + ") RFC822.SIZE " + Size(message),
      "BODY[HEADER]", HeaderOf(message));
}

// Size and flags come in the opposite order from Header, so the parser cannot rely on one order.
// For partial fetches the section is passed as BODY[]<0>, which is how a server names a range
// starting at byte 0.
void Body(Dialogue& d, int seq, unsigned uid, const std::string& message,
          const std::string& flags = "", const std::string& section = "BODY[]") {
  d.FetchLiteral(
      seq,
      "UID " + std::to_string(uid) + " RFC822.SIZE " + Size(message) + " FLAGS (" + flags + ")",
      section, message);
}

// The size is a plain number and not taken from a message, so a test can claim a size that no text
// of its own has.
void Meta(Dialogue& d, int seq, unsigned uid, size_t size, const std::string& flags = "") {
  d.S("* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
      ") RFC822.SIZE " + std::to_string(size) + ")");
}

using ImapSyncTest = ImapFixture;

// Counts the changes a run raises on the road it is given.
struct ChangeCount : BoxChangeHolder {
  explicit ChangeCount(ImapSessionSetup& setup) {
    road.Subscribe(*this);
    setup.changes = &road;
  }
  void OnBoxChange(const BoxChange& change) override {
    ++(change.Kind == BoxChangeKind::kRemoving ? removing : listed);
  }
  BoxChanges road;
  int removing = 0;
  int listed = 0;  // added, changed, rebuilt
};

TEST_F(ImapSyncTest, LazyCheckStoresHeadersNewestFirstAndSkipsDeleted) {
  const std::string m1 = MessageText(1), m2 = MessageText(2), m3 = MessageText(3);
  Dialogue d;
  d.Login().Select(3, 5, 4);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 2 3").S("N4 OK");
  // The UIDs are requested from the highest down, yet one batch is stored in ascending order: 3 is
  // dropped as deleted, then 1 comes before 2.
  d.C("N5 UID FETCH 3,2,1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 3, 3, m3, "\\Deleted");
  Header(d, 2, 2, m2, "\\Seen");
  Header(d, 1, 1, m1);
  d.S("N5 OK").C("N6 LOGOUT").S("N6 OK");
  for (Split split : {Split::kWhole, Split::kByteByByte}) {
    // Emptying the box makes the messages unknown again; otherwise the second pass would have
    // nothing to fetch and leave the script.
    box.Items.clear();
    const PlayResult r = Receive(d, split);
    ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
    EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"message 1", L"message 2"}));
    const MailItem& first = *box.ItemAt(0);
    EXPECT_EQ(first.ImapHeadersOnly, 1);
    EXPECT_EQ(first.Download, 0);
    EXPECT_EQ(*first.Body, "");
    EXPECT_EQ(first.Status, kItemUnread);
    EXPECT_EQ(box.ItemAt(1)->Status, kItemRead);
    EXPECT_EQ(first.New, 1);
    EXPECT_EQ(first.ImapNew, 1);
    EXPECT_EQ(*first.Uidl, ImapItemIdentity(Identity(), 5, 1));
    EXPECT_EQ(*first.Size, std::to_wstring(m1.size()));
    // The mail count covers all three messages that SEARCH found, including the deleted one, while
    // only two become new items.
    EXPECT_EQ(box.MailCnt, 3);
    EXPECT_EQ(session.NewItems(), 2);
  }
}

TEST_F(ImapSyncTest, HeaderBatchesFollowTheBatchSize) {
  setup.options.ImapHeaderBatch = 2;
  ChangeCount changes(setup);
  Dialogue d;
  d.Login().Select(3, 5, 4);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 3 1 2").S("N4 OK");
  d.C("N5 UID FETCH 3,2 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 3, 3, MessageText(3));
  Header(d, 2, 2, MessageText(2));
  d.S("N5 OK").C("N6 UID FETCH 1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 1, 1, MessageText(1));
  d.S("N6 OK").C("N7 LOGOUT");
  EXPECT_EQ(Receive(d).result, 1);
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"message 2", L"message 3", L"message 1"}));
  EXPECT_EQ(changes.listed, 3);
}

TEST_F(ImapSyncTest, KnownMessagesAreNotFetchedAgain) {
  AddCached(1, 5, 1, false);
  Dialogue d;
  d.Login().Select(3, 5, 3);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 2").S("N4 OK");
  // UID 1 is cached under the same UIDVALIDITY 5, so only UID 2 is requested.
  d.C("N5 UID FETCH 2 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 2, 2, MessageText(2));
  d.S("N5 OK").C("N6 LOGOUT");
  EXPECT_EQ(Receive(d).result, 1);
  EXPECT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.ItemAt(0)->New, 0);  // the first new message clears the older New flags
}

TEST_F(ImapSyncTest, WholeMessagesWithAndWithoutThePartialLimit) {
  setup.options.ImapLazyBody = 0;
  // The limit of 1 KB becomes the range <0.1024> for both messages of the batch, whatever their
  // sizes.
  setup.options.ImapPartialKB = 1;
  const std::string small = MessageText(1), big = MessageText(2, 400);
  ASSERT_GT(big.size(), 1024u);
  Dialogue d;
  d.Login().Select(3, 5, 3);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 2").S("N4 OK");
  d.C("N5 UID FETCH 1,2 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, small.size(), "\\Seen");
  Meta(d, 2, 2, big.size());
  d.S("N5 OK").C("N6 UID FETCH 1,2 (UID RFC822.SIZE FLAGS BODY.PEEK[]<0.1024>)");
  Body(d, 1, 1, small, "\\Seen", "BODY[]<0>");
  // The server returns only the first 1024 bytes of the longer message. The item keeps its full
  // size but is not marked as downloaded, whereas the short message fits in the range and counts
  // as complete.
  d.FetchLiteral(2, "UID 2 RFC822.SIZE " + Size(big) + " FLAGS ()", "BODY[]<0>",
                 big.substr(0, 1024));
  d.S("N6 OK").C("N7 LOGOUT");
  const PlayResult r = Receive(d);
  ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.ItemAt(0)->Download, 1);
  EXPECT_EQ(box.ItemAt(0)->Status, kItemRead);
  EXPECT_EQ(box.ItemAt(0)->ImapHeadersOnly, 0);
  EXPECT_NE(box.ItemAt(0)->Body->find("line 2"), std::string::npos);
  EXPECT_EQ(box.ItemAt(1)->Download, 0);
  EXPECT_EQ(*box.ItemAt(1)->Size, std::to_wstring(big.size()));
}

// Bodies travel in batches bounded by count and bytes; a batch is stored in UID order once the
// server completed it, whatever order its responses came in.
TEST_F(ImapSyncTest, BodiesTravelInBatches) {
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 0;
  setup.bodyBatchCount = 2;
  const std::string m[] = {MessageText(1), MessageText(2), MessageText(3), MessageText(4, 60),
                           MessageText(5)};
  setup.bodyBatchBytes = m[3].size() + m[4].size() + 2 * kImapLiteralAllowance - 1;
  AddCached(9, 5, 2, true);  // UID 2 is cached already
  Dialogue d;
  d.Login().Select(3, 5, 7);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 2 3 4 5 6").S("N4 OK");
  d.C("N5 UID FETCH 1,3,4,5,6 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, m[0].size());
  Meta(d, 3, 3, m[2].size(), "\\Deleted");
  Meta(d, 4, 4, m[1].size());
  Meta(d, 5, 5, m[3].size(), "\\Seen");
  Meta(d, 6, 6, m[4].size());
  // 1 and 4 fill the count; 5 alone would fit the bytes, but 5 and 6 together do not.
  d.S("N5 OK").C("N6 UID FETCH 1,4 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 4, 4, m[1]);
  d.S("* 4 FETCH (FLAGS (\\Seen))");  // unsolicited news carry no body and are passed over
  Body(d, 1, 1, m[0]);
  d.S("N6 OK").C("N7 UID FETCH 5 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 5, 5, m[3], "\\Seen");
  d.S("N7 OK").C("N8 UID FETCH 6 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 6, 6, m[4]);
  d.S("N8 OK").C("N9 LOGOUT");
  for (Split split : {Split::kWhole, Split::kByteByByte}) {
    box.Items.clear();
    AddCached(9, 5, 2, true);
    const PlayResult r = Receive(d, split);
    ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
    EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"message 9", L"message 1", L"message 2",
                                                     L"message 4", L"message 5"}));
    EXPECT_EQ(*box.ItemAt(2)->Uidl, ImapItemIdentity(Identity(), 5, 4));
    EXPECT_EQ(box.ItemAt(3)->Status, kItemRead);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(box.ItemAt(i)->Download, 1) << i;
  }
}

// A batch the server left incomplete or answered for another message stores none of its
// bodies; batches completed before stay.
TEST_F(ImapSyncTest, AnIncompleteBatchStoresNothingOfIt) {
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 0;
  setup.bodyBatchCount = 2;
  const std::string m1 = MessageText(1), m2 = MessageText(2), m3 = MessageText(3);
  Dialogue start;
  start.Login().Select(3, 5, 4);
  start.C("N4 UID SEARCH ALL").S("* SEARCH 1 2 3").S("N4 OK");
  start.C("N5 UID FETCH 1,2,3 (UID FLAGS RFC822.SIZE)");
  Meta(start, 1, 1, m1.size());
  Meta(start, 2, 2, m2.size());
  Meta(start, 3, 3, m3.size());
  start.S("N5 OK").C("N6 UID FETCH 1,2 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  // This start has one completed batch behind it, so two items must survive whatever happens to
  // N7.
  Dialogue first = start;
  Body(first, 1, 1, m1);
  Body(first, 2, 2, m2);
  first.S("N6 OK").C("N7 UID FETCH 3 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  // Each row continues its base dialogue with the faulty part and names the number of items left
  // in the box afterwards.
  struct Row {
    const Dialogue* base;
    std::function<void(Dialogue&)> rest;
    const char* error;
    int stored;
  };
  const Row rows[] = {
      {&start,
       [&](Dialogue& d) {
         // The body of UID 1 arrived complete, but UID 2 is still missing when N6 reports OK. UID
         // 1 is given up too, as the batch is stored whole or not at all.
         Body(d, 1, 1, m1);
         d.S("* 2 EXPUNGE").S("N6 OK");
       },
       imap_text::kNoBody, 0},
      {&start,
       [&](Dialogue& d) {
         Body(d, 1, 1, m1);
         // UID 3 exists in the folder but belongs to the next batch, so its body does not fit the
         // request for 1 and 2.
         Body(d, 3, 3, m3);
       },
       imap_text::kBodyUidMismatch, 0},
      {&start,
       [&](Dialogue& d) {
         // The second body for UID 2 fails at once; it neither replaces the first nor counts as
         // the missing UID 1.
         Body(d, 2, 2, m2);
         Body(d, 2, 2, m2);
       },
       imap_text::kDuplicateBody, 0},
      {&first, [&](Dialogue& d) { d.S("N7 OK"); }, imap_text::kNoBody, 2},
      {&first, [&](Dialogue& d) { d.S("N7 NO [SERVERBUG] no"); }, imap_text::kRejected, 2},
  };
  for (const Row& row : rows) {
    box.Items.clear();
    Dialogue d = *row.base;
    row.rest(d);
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.error, W(row.error)) << row.error;
    EXPECT_EQ(box.ItemCount(), row.stored) << row.error;
  }
}

// A server that lists small messages and answers with huge literals is refused when it
// announces them: a literal may exceed its message's listed size (the batch's largest while
// its UID is not yet known) by the allowance, and the batch's literals together its sizes.
TEST_F(ImapSyncTest, BodyLiteralsBeyondTheirListedSizesAreRefusedWhenAnnounced) {
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 0;
  const std::string m1 = MessageText(1), m2 = MessageText(2, 40);
  Dialogue start;
  start.Login().Select(3, 5, 3);
  start.C("N4 UID SEARCH ALL").S("* SEARCH 1 2").S("N4 OK");
  start.C("N5 UID FETCH 1,2 (UID FLAGS RFC822.SIZE)");
  Meta(start, 1, 1, m1.size());
  Meta(start, 2, 2, m2.size());
  start.S("N5 OK").C("N6 UID FETCH 1,2 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  const auto literal = [](size_t n) {
    return std::string("{").append(std::to_string(n)).append("}\r\n");
  };
  const size_t edge1 = m1.size() + kImapLiteralAllowance, edge2 = m2.size() + kImapLiteralAllowance;
  const struct {
    std::string response;
    const char* error;
  } rows[] = {
      {"* 1 FETCH (UID 1 BODY[] " + literal(edge1 + 1), imap_text::kBadLiteral},
      {"* 1 FETCH (UID 1 BODY[] " + literal(edge1) + std::string(edge1, 'a') + ")\r\nN6 OK\r\n",
       imap_text::kNoBody},
      {"* 1 FETCH (BODY[] " + literal(60u << 20), imap_text::kBadLiteral},
      {"* 1 FETCH (BODY[] " + literal(edge2 + 1), imap_text::kBadLiteral},
      {"* 1 FETCH (BODY[] " + literal(edge2) + std::string(edge2, 'a') + " UID 1)\r\n" +
           "* 2 FETCH (BODY[] " + literal(edge2),
       imap_text::kBadLiteral},
  };
  for (const auto& row : rows) {
    box.Items.clear();
    Dialogue d = start;
    d.Raw(row.response);
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.error, W(row.error)) << row.response.substr(0, 40);
    EXPECT_EQ(box.ItemCount(), 0);
    EXPECT_LE(session.LiteralCapacity(), 4096u);
  }
}

// What a batch may hold, its listed sizes and their allowances, stays under its byte limit.
TEST_F(ImapSyncTest, ABatchCountsTheAllowanceOfEachLiteral) {
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 0;
  const std::string m1 = MessageText(1), m2 = MessageText(2);
  setup.bodyBatchBytes = m1.size() + m2.size() + 2 * kImapLiteralAllowance - 1;
  Dialogue d;
  d.Login().Select(3, 5, 3);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 2").S("N4 OK");
  d.C("N5 UID FETCH 1,2 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, m1.size());
  Meta(d, 2, 2, m2.size());
  d.S("N5 OK").C("N6 UID FETCH 1 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 1, 1, m1);
  d.S("N6 OK").C("N7 UID FETCH 2 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 2, 2, m2);
  d.S("N7 OK").C("N8 LOGOUT");
  const PlayResult r = Receive(d);
  ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
  EXPECT_EQ(box.ItemCount(), 2);
}

// A message of a header, the blank line and nothing more (Cyrus and Courier hold such).
TEST_F(ImapSyncTest, AnEmptyBodyIsABody) {
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 0;
  const std::string m =
      "From: a@velmo.test\r\nSubject: empty\r\nMessage-ID: <e@velmo.test>\r\n\r\n";
  Dialogue d;
  d.Login().Select(3, 5, 2);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
  d.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, m.size());
  d.S("N5 OK").C("N6 UID FETCH 1 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 1, 1, m);
  d.S("N6 OK").C("N7 LOGOUT");
  const PlayResult r = Receive(d);
  ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
  ASSERT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(*box.ItemAt(0)->Subject, L"empty");
  ASSERT_TRUE(box.ItemAt(0)->Body);
  EXPECT_EQ(box.ItemAt(0)->Download, 1);
}

TEST_F(ImapSyncTest, BodyFaults) {
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 1;
  const std::string big = MessageText(2, 400);
  Dialogue start;
  start.Login().Select(3, 5, 3);
  start.C("N4 UID SEARCH ALL").S("* SEARCH 2").S("N4 OK");
  start.C("N5 UID FETCH 2 (UID FLAGS RFC822.SIZE)");
  Meta(start, 2, 2, big.size());
  start.S("N5 OK").C("N6 UID FETCH 2 (UID RFC822.SIZE FLAGS BODY.PEEK[]<0.1024>)");
  const struct {
    std::string response;
    const char* error;
  } rows[] = {
      {"* 2 FETCH (UID 2 BODY[] {" + Size(big) + "}\r\n", imap_text::kPartialIgnored},
      {"* 2 FETCH (UID 3 BODY[]<0> {2}\r\nab)\r\n", imap_text::kBodyUidMismatch},
      {"* 2 FETCH (UID 2 BODY[]<0> {2}\r\nab)\r\n* 2 FETCH (UID 2 BODY[]<0> {2}\r\nab)\r\n",
       imap_text::kDuplicateBody},
      {"* 2 FETCH (UID 2 ENVELOPE {2}\r\n", imap_text::kBadLiteral},
      {"* 2 FETCH (UID 2 BODY[]<0> {2}\r\nab BODY[]<0> {2}\r\n", imap_text::kBadLiteral},
      {"* 2 FETCH (UID 2 BODY[]<0> {2}\r\nab\r\n* 3 FETCH (UID 3)\r\n", imap_text::kBadResponse},
      {"* 2 FETCH (UID 2 BODY[]<0> {3}\r\n" + std::string("a\0b", 3) + ")\r\nN6 OK\r\n",
       imap_text::kBodyNul},
      {"* 2 EXPUNGE\r\nN6 OK\r\n", imap_text::kNoBody},
      {"* 2 FETCH (UID 2 BODY[]<0> {99999999999999999}\r\n", imap_text::kBadLiteral},
  };
  for (const auto& row : rows) {
    box.Items.clear();
    Dialogue d = start;
    d.Raw(row.response);
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.error, W(row.error)) << row.response;
    EXPECT_EQ(box.ItemCount(), 0) << row.response;
    EXPECT_LE(session.LiteralCapacity(), 4096u) << row.response;
  }
}

TEST_F(ImapSyncTest, HeaderLiteralLimits) {
  // 262144 bytes, or 256 KB, is the largest header accepted, and one byte more is refused. An
  // empty header is valid and still produces an item.
  const struct {
    size_t size;
    bool ok;
  } rows[] = {{0, true}, {262144, true}, {262145, false}};
  for (const auto& row : rows) {
    box.Items.clear();
    Dialogue d;
    d.Login().Select(3, 5, 2);
    d.C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
    d.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
    std::string header(row.size, 'x');
    // The text ends with the blank line that closes a header, replacing the last four bytes so
    // that the length stays exact; the empty row has no room for it.
    if (row.size >= 4) header.replace(header.size() - 4, 4, "\r\n\r\n");
    // For the refused size only the announcement is sent, so the failure depends on the number and
    // not on received data.
    d.Raw("* 1 FETCH (UID 1 RFC822.SIZE 300000 BODY[HEADER] {" + std::to_string(row.size) +
          "}\r\n" + (row.ok ? header : std::string()));
    if (row.ok) d.S(")").S("N5 OK").C("N6 LOGOUT");
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.result, row.ok ? 1 : 0) << row.size;
    if (!row.ok) {
      EXPECT_EQ(r.error, W(imap_text::kBadLiteral));
      EXPECT_LE(session.LiteralCapacity(), 4096u);
    } else {
      EXPECT_EQ(box.ItemCount(), 1);
    }
  }
}

TEST_F(ImapSyncTest, SearchAndMetadataFaults) {
  // Zero is not a valid UID, and UIDs are separated by spaces, not commas. The last value has only
  // digits but exceeds 4294967295, the largest 32-bit number, and gets its own message.
  const struct {
    std::string search;
    const char* error;
  } rows[] = {
      {"* SEARCH 1 0", imap_text::kSearchResult},
      {"* SEARCH 1,2", imap_text::kSearchResult},
      {"* SEARCH 1 x", imap_text::kSearchResult},
      {"* SEARCH 99999999999", imap_text::kNumberRange},
  };
  for (const auto& row : rows) {
    Dialogue d;
    d.Login().Select(3, 5, 2).C("N4 UID SEARCH ALL").S(row.search);
    EXPECT_EQ(Receive(d).error, W(row.error)) << row.search;
  }
  setup.options.ImapLazyBody = 0;
  // The first response lacks the UID and the second the size. Whole messages are batched by size,
  // so neither can be used.
  for (const std::string& meta :
       {std::string("* 1 FETCH (FLAGS ())"), std::string("* 1 FETCH (UID 1 FLAGS ())")}) {
    Dialogue d;
    d.Login().Select(3, 5, 2).C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
    d.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE)").S(meta);
    EXPECT_EQ(Receive(d).error, W(imap_text::kIncompleteMetadata)) << meta;
  }
  Dialogue oversized;
  oversized.Login().Select(3, 5, 2).C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
  oversized.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE)");
  // 2147483648 is one more than a signed 32-bit integer can hold. The response is complete, so it
  // is reported as bad and not as incomplete metadata.
  Meta(oversized, 1, 1, 2147483648u);
  oversized.S("N5 OK");
  EXPECT_EQ(Receive(oversized).error, W(imap_text::kBadMetadata));
}

TEST_F(ImapSyncTest, SearchSinceTheDayCount) {
  // The date is fixed so that the expected commands do not depend on the day the test runs.
  setup.today.wYear = 2026;
  setup.today.wMonth = 3;
  setup.today.wDay = 1;
  // The day count includes today: 1 gives today itself, and 30 goes back 29 days from 1 March,
  // across the 28 days of February 2026, to 31 January. 366 goes back 365 days to 1 March 2025,
  // and 0 searches without a date.
  const struct {
    int days;
    const char* command;
  } rows[] = {{0, "N4 UID SEARCH ALL"},
              {1, "N4 UID SEARCH SINCE 01-Mar-2026"},
              {30, "N4 UID SEARCH SINCE 31-Jan-2026"},
              {366, "N4 UID SEARCH SINCE 01-Mar-2025"}};
  for (const auto& row : rows) {
    box.ImapDays = row.days;
    Dialogue d;
    d.Login().Select(3, 5, 2).C(row.command);
    EXPECT_EQ(Receive(d).result, 1) << row.days;
  }
  // One day more than a hundred years of 365 days is refused, after SELECT and in place of the
  // SEARCH command.
  box.ImapDays = 36501;
  Dialogue d;
  d.Login().Select(3, 5, 2);
  EXPECT_EQ(Receive(d).error, W(imap_text::kDateRange));
}

// Moved or copied mail has dates out of UID order: a SINCE answer decides what is fetched,
// never what leaves the cache.
TEST_F(ImapSyncTest, ASinceSearchRemovesNothingStillOnTheServer) {
  ChangeCount changes(setup);
  setup.today.wYear = 2026;
  setup.today.wMonth = 3;
  setup.today.wDay = 1;
  box.ImapDays = 30;
  for (unsigned uid = 1; uid <= 4; ++uid) AddCached(static_cast<int>(uid), 5, uid, true);
  Dialogue d;
  d.Login().Select(3, 5, 5);
  d.C("N4 UID SEARCH SINCE 31-Jan-2026").S("* SEARCH 2 4").S("N4 OK").C("N5 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(Subjects(),
            (std::vector<std::wstring>{L"message 1", L"message 2", L"message 3", L"message 4"}));
  EXPECT_EQ(session.RemovedVanished(), 0);
  EXPECT_EQ(changes.removing, 0);
}

TEST_F(ImapSyncTest, AChangedGenerationReadoptsUnchangedMessages) {
  setup.options.ImapLazyBody = 0;
  // Message 2 is a text with a transfer encoding, which its stored body no longer has.
  const std::string m1 = MessageText(1), m2 = Base64MessageText(2), m3 = MessageText(3);
  AddCached(1, 4, 1, true);
  AddCachedText(m2, 4, 2, true);
  // The addresses are kept to show later that the same records were given new identities, not
  // replaced by equal ones.
  MailItem* first = box.ItemAt(0);
  MailItem* second = box.ItemAt(1);
  Dialogue d;
  // The folder now has UIDVALIDITY 9 while the cache holds 4, so the cached UIDs 1 and 2 mean
  // nothing on the server, which lists the same messages as 10 and 11.
  d.Login().Select(3, 9, 13);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 10 11 12").S("N4 OK");
  d.C("N5 UID FETCH 10,11,12 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 10, m1.size(), "\\Seen");
  Meta(d, 2, 11, m2.size());
  Meta(d, 3, 12, m3.size());
  // Metadata alone cannot tell which cached item a new UID belongs to, so the headers are fetched
  // before any body. Afterwards only UID 12 is left without a match, and only its body is
  // requested.
  d.S("N5 OK").C("N6 UID FETCH 10,11,12 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 1, 10, m1, "\\Seen");
  Header(d, 2, 11, m2);
  Header(d, 3, 12, m3);
  d.S("N6 OK").C("N7 UID FETCH 12 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 3, 12, m3);
  d.S("N7 OK").C("N8 LOGOUT");
  const PlayResult r = Receive(d);
  ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
  ASSERT_EQ(box.ItemCount(), 3);
  EXPECT_EQ(box.ItemAt(0), first);  // the same record, not downloaded again
  EXPECT_EQ(*first->Uidl, ImapItemIdentity(Identity(), 9, 10));
  EXPECT_EQ(first->Status, kItemRead);
  EXPECT_EQ(box.ItemAt(1), second);
  EXPECT_EQ(*second->Uidl, ImapItemIdentity(Identity(), 9, 11));
  EXPECT_EQ(box.ItemAt(1)->Status, kItemUnread);
  EXPECT_EQ(*box.ItemAt(2)->Uidl, ImapItemIdentity(Identity(), 9, 12));
  // Only the message that was really downloaded is announced as new mail; the two readopted ones
  // are not.
  EXPECT_EQ(host.Count(ImapEventKind::kNewMail), 1);
}

TEST_F(ImapSyncTest, AMessageIdSharedByTwoCachedItemsIsDownloadedAgain) {
  ChangeCount changes(setup);
  setup.options.ImapLazyBody = 0;
  AddCached(1, 4, 1, true);
  AddCached(1, 4, 2, true);  // the same Message-Id twice
  const std::string m1 = MessageText(1);
  Dialogue d;
  d.Login().Select(3, 9, 11);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 10").S("N4 OK");
  d.C("N5 UID FETCH 10 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 10, m1.size());
  d.S("N5 OK").C("N6 UID FETCH 10 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 1, 10, m1);
  d.S("N6 OK").C("N7 UID FETCH 10 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 1, 10, m1);
  d.S("N7 OK").C("N8 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  // The old generation's items are gone; the message is held once, under its new identity.
  ASSERT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(*box.ItemAt(0)->Uidl, ImapItemIdentity(Identity(), 9, 10));
  EXPECT_EQ(changes.removing, 1);
}

TEST_F(ImapSyncTest, MessagesExpungedElsewhereLeaveTheCache) {
  AddCached(1, 5, 1, true);
  AddCached(2, 5, 2, false);
  AddCached(3, 5, 3, true);
  Dialogue d;
  d.Login().Select(3, 5, 4);
  // UID 2 is missing from the search result, so its item is removed. UIDs 1 and 3 are cached, so
  // no FETCH is needed and LOGOUT follows directly.
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 3").S("N4 OK").C("N5 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"message 1", L"message 3"}));
  EXPECT_EQ(session.RemovedVanished(), 1);
}

// Holders of the box hear of every change through the road they are given: removals while
// the items still live, bodies stored in place, new items from where they start.
TEST_F(ImapSyncTest, ChangesToTheBoxTakeTheBoxChangeRoad) {
  struct Holder : BoxChangeHolder {
    explicit Holder(const MailBox& b) : box(b) {}
    void OnBoxChange(const BoxChange& change) override {
      std::string line = change.Kind == BoxChangeKind::kRemoving  ? "removing"
                         : change.Kind == BoxChangeKind::kChanged ? "changed"
                         : change.Kind == BoxChangeKind::kAdded   ? "added"
                                                                  : "rebuilt";
      if (change.Kind == BoxChangeKind::kAdded)
        line.append(" from ").append(std::to_string(change.From));
      if (change.All) line += " all";
      for (const MailItem* item : change.Items) {
        line += ContainsItem(box, item) ? " live" : " freed";
        line.append(" ").append(ToUtf8(item->Subject ? *item->Subject : L""));
      }
      seen.push_back(line);
    }
    const MailBox& box;
    std::vector<std::string> seen;
  };
  BoxChanges road;
  Holder holder(box);
  road.Subscribe(holder);
  setup.changes = &road;
  AddCached(1, 5, 1, true);
  AddCached(2, 5, 2, true);
  const std::string m3 = MessageText(3);
  Dialogue d;
  d.Login().Select(3, 5, 4);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1 3").S("N4 OK");
  d.C("N5 UID FETCH 3 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 2, 3, m3);
  d.S("N5 OK").C("N6 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(holder.seen,
            (std::vector<std::string>{"added from 2", "removing live message 2", "changed all"}));
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"message 1", L"message 3"}));

  // Execution: a body stored in place is a change of that item.
  holder.seen.clear();
  box.Items.clear();
  MailItem* fetch = AddCached(4, 5, 4, false, kItemReceiveMark);
  const std::string m4 = MessageText(4);
  Dialogue e;
  e.Login().Select(3, 5, 5);
  e.C("N4 UID FETCH 4 (UID FLAGS RFC822.SIZE)");
  Meta(e, 1, 4, m4.size());
  e.S("N4 OK").C("N5 UID FETCH 4 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(e, 1, 4, m4);
  e.S("N5 OK").C("N6 LOGOUT");
  ASSERT_EQ(Execute(e).result, 1);
  ASSERT_FALSE(holder.seen.empty());
  EXPECT_EQ(holder.seen.front(), "changed live message 4");
  EXPECT_EQ(fetch->Download, 1);
}

TEST_F(ImapSyncTest, ExecuteFetchesMarkedBodiesAndDeletesWithUidExpunge) {
  // UIDs 1 and 4 are to be deleted, 2 and 5 to be fetched, and 3 has no mark, so it must appear in
  // no command.
  MailItem* keep = AddCached(1, 5, 1, false, kItemDeleteMark);
  MailItem* fetch = AddCached(2, 5, 2, false, kItemReceiveMark);
  AddCached(3, 5, 3, true);
  MailItem* gone = AddCached(4, 5, 4, true, kItemDeleteMark);
  MailItem* second = AddCached(5, 5, 5, false, kItemReceiveMark);
  (void)keep;
  const std::string m2 = MessageText(2), m5 = MessageText(5);
  Dialogue d;
  d.Login().Select(3, 5, 6);
  // An execute run sends no SEARCH; it asks for metadata of exactly the marked UIDs, which
  // confirms that they still exist before anything is changed.
  d.C("N4 UID FETCH 1,2,4,5 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, 10);
  Meta(d, 2, 2, m2.size(), "\\Seen");
  Meta(d, 4, 4, 10);
  Meta(d, 5, 5, m5.size());
  // Both marked bodies in one command, answered in any order.
  d.S("N4 OK").C("N5 UID FETCH 2,5 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 5, 5, m5);
  Body(d, 2, 2, m2, "\\Seen");
  // Deleting starts only after the bodies are stored, so a failed fetch ends the run before
  // anything is marked as deleted on the server.
  d.S("N5 OK").C("N6 UID STORE 1,4 +FLAGS.SILENT (\\Deleted)").S("N6 OK");
  // The EXPUNGE responses carry sequence numbers: once message 1 is gone, UID 4 has moved from
  // place 4 to place 3.
  d.C("N7 UID EXPUNGE 1,4").S("* 1 EXPUNGE").S("* 3 EXPUNGE").S("N7 OK").C("N8 LOGOUT").S("N8 OK");
  const PlayResult r = Execute(d);
  ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
  ASSERT_EQ(box.ItemCount(), 3);
  // The remaining order is UID 2, 3, 5, and the records of 2 and 5 are the ones that were marked,
  // now filled with their bodies.
  EXPECT_EQ(box.ItemAt(0), fetch);  // fetched in place
  EXPECT_EQ(box.ItemAt(2), second);
  for (MailItem* item : {fetch, second}) {
    EXPECT_EQ(item->ImapHeadersOnly, 0);
    EXPECT_EQ(item->Download, 1);
    // A finished fetch sets the mark back to the item's own status, so the next run does not fetch
    // it again.
    EXPECT_EQ(item->Mark, item->Status);
    EXPECT_NE(item->Body->find("line 1"), std::string::npos);
  }
  EXPECT_EQ(*second->Subject, L"message 5");
  EXPECT_FALSE(ContainsItem(box, gone));
  EXPECT_EQ(session.Received(), 2);
  EXPECT_EQ(session.Deleted(), 2);
}

TEST_F(ImapSyncTest, DeletionWithoutUidPlusSendsNoDeleteCommand) {
  AddCached(1, 5, 1, true, kItemDeleteMark);
  Dialogue d;
  // The argument false leaves UIDPLUS out of the capabilities. Without UID EXPUNGE the deletion
  // cannot be limited to the chosen messages, so the run stops before STORE and the item stays.
  d.Login(false).Select(3, 5, 2);
  d.C("N4 UID FETCH 1 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, 10);
  d.S("N4 OK");
  EXPECT_EQ(Execute(d).error, W(imap_text::kNoUidPlus));
  EXPECT_EQ(box.ItemCount(), 1);
}

TEST_F(ImapSyncTest, ATargetExpungedElsewhereFailsBeforeAnyChange) {
  AddCached(1, 5, 1, false, kItemReceiveMark);
  AddCached(2, 5, 2, true, kItemDeleteMark);
  Dialogue d;
  d.Login().Select(3, 5, 3);
  d.C("N4 UID FETCH 1,2 (UID FLAGS RFC822.SIZE)");
  // Only UID 2 is reported. The missing UID 1 stops the whole run, so the deletion of UID 2 is not
  // started either.
  Meta(d, 2, 2, 10);
  d.S("N4 OK");
  EXPECT_EQ(Execute(d).error, W(imap_text::kTargetGone));
  EXPECT_EQ(box.ItemCount(), 2);
  // This item belongs to UIDVALIDITY 4 while the folder has 5. The run fails right after SELECT,
  // since its UID might now name a different message.
  AddCached(3, 4, 3, true, kItemDeleteMark);  // another generation
  Dialogue other;
  other.Login().Select(3, 5, 3);
  EXPECT_EQ(Execute(other).error, W(imap_text::kTargetForeign));
}

// A connection lost after any server answer deletes nothing locally unless UID EXPUNGE
// was confirmed.
TEST_F(ImapSyncTest, ADropAtEveryStepDeletesOnlyWhatWasConfirmed) {
  Dialogue full;
  full.Login().Select(3, 5, 3);
  full.C("N4 UID FETCH 1,2 (UID FLAGS RFC822.SIZE)");
  Meta(full, 1, 1, 10);
  Meta(full, 2, 2, 10);
  full.S("N4 OK").C("N5 UID STORE 1,2 +FLAGS.SILENT (\\Deleted)").S("N5 OK");
  full.C("N6 UID EXPUNGE 1,2").S("N6 OK").C("N7 LOGOUT").S("N7 OK");
  // The cuts run from no turn at all to the complete dialogue, so the last round is the one
  // without a drop.
  for (size_t cut = 0; cut <= full.turns.size(); ++cut) {
    box.Items.clear();
    AddCached(1, 5, 1, true, kItemDeleteMark);
    AddCached(2, 5, 2, true, kItemDeleteMark);
    Dialogue part;
    part.turns.assign(full.turns.begin(), full.turns.begin() + static_cast<std::ptrdiff_t>(cut));
    session.Begin(ImapMode::kExecute, setup);
    for (const Turn& turn : part.turns) {
      std::wstring error;
      // Client turns are skipped and results ignored; only the server's bytes drive the session,
      // and what counts is the state of the box after the drop.
      if (turn.server)
        ImapExecuteData(session, host, turn.bytes.data(), turn.bytes.size(), error, box, shown);
    }
    // The answer to UID EXPUNGE is N6 in this script. STORE has already succeeded with N5, but
    // that alone must not remove anything locally.
    const bool confirmed = std::find_if(part.turns.begin(), part.turns.end(), [](const Turn& t) {
                             return t.server && t.bytes == "N6 OK\r\n";
                           }) != part.turns.end();
    session.Reset();  // the connection closed
    EXPECT_EQ(box.ItemCount(), confirmed ? 0 : 2) << "cut " << cut;
  }
}

TEST_F(ImapSyncTest, SingleItemFetchReplacesOnlyThatItem) {
  AddCached(1, 5, 1, false);
  MailItem* opened = AddCached(2, 5, 2, false);
  AddCached(3, 5, 3, false, kItemDeleteMark);
  // The chosen item needs no mark; setting it limits the run to UID 2, and the delete mark on UID
  // 3 is left for a later run.
  setup.singleItem = opened;
  const std::string m2 = MessageText(2);
  Dialogue d;
  d.Login().Select(3, 5, 4);
  d.C("N4 UID FETCH 2 (UID FLAGS RFC822.SIZE)");
  Meta(d, 2, 2, m2.size());
  d.S("N4 OK").C("N5 UID FETCH 2 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 2, 2, m2);
  d.S("N5 OK").C("N6 LOGOUT");
  ASSERT_EQ(Execute(d).result, 1);
  EXPECT_TRUE(session.SingleItemFetched());
  EXPECT_EQ(opened->Download, 1);
  EXPECT_EQ(box.ItemCount(), 3);  // the delete mark was not executed
}

// Gives each test its own data folder and a limit of 100 bytes, so short texts already take the
// path that streams a body to a file.
class LargeMessageTest : public ImapFixture {
 protected:
  LargeMessageTest() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps parallel test processes apart. The name ends in a backslash because the
    // tests append "LargeMail" to it directly.
    folder_ =
        std::wstring(temp) + L"velmo-imap-large-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setup.dataFolder = folder_;
    setup.maxBodyLiteral = 100;  // "large" from 101 bytes on
    setup.options.ImapLazyBody = 0;
  }
  ~LargeMessageTest() override {
    // The session is reset first so that a file it still holds open is closed; Windows would
    // normally refuse to delete it, and an exception from remove_all in a destructor ends the
    // process.
    session.Reset();
    std::filesystem::remove_all(folder_);
  }
  size_t FilesInLargeMail() const {
    size_t n = 0;
    std::error_code ec;
    // With the error code, a missing LargeMail folder does not throw but counts as zero files,
    // which several tests expect.
    for (auto it = std::filesystem::directory_iterator(folder_ + L"LargeMail", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }
  // Receive check of one message of the text's size as UID 1.
  Dialogue Check(const std::string& message) {
    // Above the limit the header is fetched before the body, so that an item exists to which the
    // file can belong. The dialogue ends with N7 unanswered; each test adds its own reply.
    Dialogue d;
    d.Login().Select(3, 5, 2);
    d.C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
    d.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE)");
    Meta(d, 1, 1, message.size());
    d.S("N5 OK").C("N6 UID FETCH 1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
    Header(d, 1, 1, message);
    d.S("N6 OK").C("N7 UID FETCH 1 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
    return d;
  }
  std::wstring folder_;
};

TEST_F(LargeMessageTest, AboveTheLimitTheBodyIsStreamedToItsFile) {
  const std::string message = MessageText(1, 40);
  ASSERT_GT(message.size(), 100u);
  Dialogue d = Check(message);
  Body(d, 1, 1, message);
  d.S("N7 OK").C("N8 LOGOUT");
  // The second pass runs with the file of the first one still in place and must again end with
  // exactly one file.
  for (Split split : {Split::kWhole, Split::kByteByByte}) {
    box.Items.clear();
    const PlayResult r = Receive(d, split);
    ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
    ASSERT_EQ(box.ItemCount(), 1);
    EXPECT_EQ(box.ItemAt(0)->ImapHeadersOnly, 1);  // the item stays header-only
    std::wstring path;
    ASSERT_TRUE(LargeMailPath(folder_, *box.ItemAt(0), path));
    EXPECT_TRUE(LargeMailFileReady(folder_, *box.ItemAt(0), path));
    EXPECT_EQ(std::filesystem::file_size(path), message.size());
    EXPECT_EQ(FilesInLargeMail(), 1u);  // no temporary file left
    EXPECT_LE(session.LiteralCapacity(), 4096u);
  }
}

TEST_F(LargeMessageTest, ExactlyAtTheLimitStaysInMemory) {
  std::string message = MessageText(1, 0);
  // Pads the text to exactly 100 bytes, CRLF included. The text must have at most 98 bytes before
  // this, or the unsigned subtraction wraps around to a huge length.
  message += std::string(100 - message.size() - 2, 'a') + "\r\n";
  ASSERT_EQ(message.size(), 100u);
  Dialogue d;
  d.Login().Select(3, 5, 2);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
  d.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, message.size());
  // A size of exactly 100 is not above the limit, so the body is requested at once, without the
  // header step that larger messages get.
  d.S("N5 OK").C("N6 UID FETCH 1 (UID RFC822.SIZE FLAGS BODY.PEEK[])");
  Body(d, 1, 1, message);
  d.S("N6 OK").C("N7 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(box.ItemAt(0)->Download, 1);
  EXPECT_EQ(FilesInLargeMail(), 0u);
}

TEST_F(LargeMessageTest, ALengthMismatchLeavesNoFile) {
  const std::string message = MessageText(1, 40);
  // The expected length is the size from the metadata. One byte less and one byte more are both
  // refused on the announcement, with different messages. The third row delivers the whole body
  // but claims a size of 5, and the fourth breaks off at a NUL after 50 bytes, when part of the
  // text has already arrived.
  const struct {
    std::string response;
    const char* error;
  } rows[] = {
      {"* 1 FETCH (UID 1 BODY[] {" + std::to_string(message.size() - 1) + "}\r\n",
       imap_text::kLargeLengthMismatch},
      {"* 1 FETCH (UID 1 BODY[] {" + std::to_string(message.size() + 1) + "}\r\n",
       imap_text::kBadLiteral},
      {"* 1 FETCH (UID 1 RFC822.SIZE 5 BODY[] {" + Size(message) + "}\r\n" + message +
           ")\r\nN7 OK\r\n",
       imap_text::kLargeIdentity},
      {"* 1 FETCH (UID 1 RFC822.SIZE " + Size(message) + " BODY[] {" + Size(message) + "}\r\n" +
           message.substr(0, 50) + std::string(1, '\0'),
       imap_text::kLargeWrite},
  };
  for (const auto& row : rows) {
    box.Items.clear();
    Dialogue d = Check(message);
    d.Raw(row.response);
    EXPECT_EQ(Receive(d).error, W(row.error));
    // The reset ends the failed transfer before the files are counted, so a temporary file left
    // behind would show up.
    session.Reset();
    EXPECT_EQ(FilesInLargeMail(), 0u);
  }
}

TEST_F(LargeMessageTest, AReparsePointOrFileNamedLargeMailFails) {
  // A plain file takes the name of the folder, so the folder cannot be created. The error comes
  // with the announcement, before any byte of the body.
  std::filesystem::remove_all(folder_ + L"LargeMail");
  { std::ofstream(std::filesystem::path(folder_ + L"LargeMail")) << "x"; }
  const std::string message = MessageText(1, 40);
  Dialogue d = Check(message);
  d.Raw("* 1 FETCH (UID 1 RFC822.SIZE " + Size(message) + " BODY[] {" + Size(message) + "}\r\n");
  EXPECT_EQ(Receive(d).error, W(imap_text::kLargeFolder));
}

TEST_F(LargeMessageTest, WithAPartialLimitALargeMessageStaysHeaderOnly) {
  setup.options.ImapPartialKB = 1;
  const std::string message = MessageText(1, 40);
  Dialogue d;
  d.Login().Select(3, 5, 2);
  d.C("N4 UID SEARCH ALL").S("* SEARCH 1").S("N4 OK");
  d.C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE)");
  Meta(d, 1, 1, message.size());
  // With a partial limit the header is the last thing fetched for a message above 100 bytes:
  // LOGOUT follows, and no file is written.
  d.S("N5 OK").C("N6 UID FETCH 1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  Header(d, 1, 1, message);
  d.S("N6 OK").C("N7 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(box.ItemAt(0)->ImapHeadersOnly, 1);
  EXPECT_EQ(FilesInLargeMail(), 0u);
}

TEST(LargeMailPath, OnlyImapIdentitiesQualify) {
  std::wstring path;
  EXPECT_TRUE(LargeMailPathFor(L"C:\\data\\", L"IMAP1:ab12:5:7", path));
  // The colons of the identity become hyphens, because Windows does not allow a colon in a file
  // name.
  EXPECT_EQ(path, L"C:\\data\\LargeMail\\IMAP1-ab12-5-7.eml");
  EXPECT_FALSE(LargeMailPathFor(L"C:\\data\\", L"u123", path));
  // Upper case letters, path characters and overlong text are refused, not converted, so an
  // identity can only name a file directly inside LargeMail.
  EXPECT_FALSE(LargeMailPathFor(L"C:\\data\\", L"IMAP1:AB:5:7", path));
  EXPECT_FALSE(LargeMailPathFor(L"C:\\data\\", L"IMAP1:..\\x", path));
  EXPECT_FALSE(LargeMailPathFor(L"C:\\data\\", L"IMAP1:" + std::wstring(105, L'a'), path));
}

}  // namespace
}  // namespace velmo::imaptest
