// The preview channel's FETCH of one body on a connection without IDLE, as tables.
#include <gtest/gtest.h>

#include <string>

#include "imap/push/watch_dialogue.h"

namespace velmo {
namespace {

constexpr std::uint64_t kNow = 1000;

WatchSetup Channel() {
  WatchSetup s;
  s.requireIdle = false;
  s.user = L"alice";
  s.password = L"pw";
  s.folder = L"INBOX";
  return s;
}

void ToReady(WatchDialogue& d) {
  for (const char* line : {"* OK hi", "* CAPABILITY IMAP4rev1", "W1 OK", "W2 OK",
                           "* OK [UIDVALIDITY 7] x", "W3 OK [READ-ONLY] done"})
    d.Feed(std::string(line) + "\r\n", kNow);
  d.TakeOutput();
  ASSERT_EQ(d.CurrentPhase(), WatchDialogue::Phase::Ready);
}

std::string Body(size_t n) {
  std::string b = "Subject: x\r\n\r\n";
  while (b.size() < n) b += 'b';
  b.resize(n);
  return b;
}

std::string Answer(const std::string& items, const std::string& literal,
                   const std::string& tagged = "P4 OK done") {
  return "* 2 FETCH (" + items + " {" + std::to_string(literal.size()) + "}\r\n" + literal +
         ")\r\n" + tagged + "\r\n";
}

TEST(PreviewFetch, WholeAndPartialBodies) {
  WatchDialogue d(Channel(), kNow);
  ToReady(d);
  d.StartFetch({5, 7, 20, 0}, kNow);
  EXPECT_EQ(d.TakeOutput(), "P4 UID FETCH 5 (UID FLAGS RFC822.SIZE BODY.PEEK[])\r\n");
  // Split at every byte: the literal is counted, never read as lines.
  const std::string answer = Answer("UID 5 FLAGS () RFC822.SIZE 20 BODY[]", Body(20));
  for (char c : answer) d.Feed(std::string_view(&c, 1), kNow);
  EXPECT_EQ(d.CurrentPhase(), WatchDialogue::Phase::Ready);
  EXPECT_EQ(d.TakeFetched(), Body(20));

  d.StartFetch({6, 7, 100000, 32768}, kNow);
  EXPECT_EQ(d.TakeOutput(), "P5 UID FETCH 6 (UID FLAGS RFC822.SIZE BODY.PEEK[]<0.32768>)\r\n");
  d.Feed("* 1 EXISTS\r\n", kNow);
  d.Feed(Answer("UID 6 RFC822.SIZE 100000 FLAGS (\\Seen) BODY[]<0>", Body(32768), "P5 OK"), kNow);
  EXPECT_EQ(d.CurrentPhase(), WatchDialogue::Phase::Ready);
  EXPECT_EQ(d.TakeFetched().size(), 32768u);
}

TEST(PreviewFetch, AnswersThatFail) {
  const std::string items = "UID 5 RFC822.SIZE 20 BODY[]";
  const struct {
    const char* what;
    std::string answer;
  } cases[] = {
      {"other size", Answer("UID 5 RFC822.SIZE 21 BODY[]", Body(20))},
      {"other UID", Answer("UID 9 RFC822.SIZE 20 BODY[]", Body(20))},
      {"no UID", Answer("RFC822.SIZE 20 BODY[]", Body(20))},
      {"shorter body", Answer(items, Body(19))},
      {"longer body", Answer(items, Body(21))},
      {"NUL in the body", Answer(items, Body(10) + std::string(1, '\0') + Body(9))},
      {"literal of another item", Answer("UID 5 RFC822.SIZE 20 BODY[HEADER]", Body(20))},
      {"refused", "P4 NO no such message\r\n"},
      {"OK without the FETCH", "P4 OK\r\n"},
      {"two FETCH answers", "* 1 FETCH (FLAGS ())\r\n" + Answer(items, Body(20))},
      {"literal outside a FETCH", "* OK {3}\r\n"},
      {"BYE", "* BYE going\r\n"},
      {"other generation", "* OK [UIDVALIDITY 8] x\r\n" + Answer(items, Body(20))},
      {"other tag", Answer(items, Body(20), "P9 OK")},
  };
  for (const auto& c : cases) {
    WatchDialogue d(Channel(), kNow);
    ToReady(d);
    d.StartFetch({5, 7, 20, 0}, kNow);
    d.Feed(c.answer, kNow);
    EXPECT_TRUE(d.Ended()) << c.what;
    EXPECT_EQ(d.Status(), kWatchFailed) << c.what;
  }
}

TEST(PreviewFetch, RefusedBeforeSendingAndTimeOut) {
  {  // The item's generation is not the folder's: nothing is sent.
    WatchDialogue d(Channel(), kNow);
    ToReady(d);
    d.StartFetch({5, 6, 20, 0}, kNow);
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.TakeOutput(), "");
  }
  {
    WatchDialogue d(Channel(), kNow);
    ToReady(d);
    d.Tick(kNow + 10 * kWatchLineWaitMs);  // an idle channel does not time out
    EXPECT_FALSE(d.Ended());
    d.StartFetch({5, 7, 20, 0}, kNow + 10 * kWatchLineWaitMs);
    // Each piece of the literal gives the server another 15 seconds.
    const std::uint64_t fed = kNow + 11 * kWatchLineWaitMs;
    d.Feed("* 2 FETCH (UID 5 RFC822.SIZE 20 BODY[] {20}\r\nSubject", fed);
    d.Tick(fed + kWatchLineWaitMs - 1);
    EXPECT_FALSE(d.Ended());
    d.Tick(fed + kWatchLineWaitMs);
    EXPECT_TRUE(d.Ended());
  }
}

}  // namespace
}  // namespace velmo
