// The push connection's dialogue driven by tables of server lines, client lines and time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/push/watch_dialogue.h"

namespace velmo {
namespace {

// One turn: the server sends `in` (CR LF added) or the clock moves by `waitMs`;
// then the client must have sent `out` (CR LF added per line; empty: nothing).
struct Step {
  std::string in;
  std::string out;
  std::uint64_t waitMs = 0;
};

Step S(std::string in, std::string out = "") { return {std::move(in), std::move(out)}; }
Step Wait(std::uint64_t ms, std::string out = "") { return {"", std::move(out), ms}; }

WatchSetup Account() {
  WatchSetup s;
  s.user = L"alice";
  s.password = L"pa\"ss";
  s.folder = L"INBOX";
  return s;
}

struct Clock {
  std::uint64_t now = 1000;
  int reports = 0;
  std::vector<std::string> unexpected;
};

// "a|b" stands for two lines; "\r\n" for one empty line.
std::string Lines(const std::string& out) {
  if (out.empty() || out == "\r\n") return out;
  std::string all;
  size_t start = 0;
  while (start <= out.size()) {
    const size_t bar = out.find('|', start);
    all += out.substr(start, bar == std::string::npos ? std::string::npos : bar - start) + "\r\n";
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return all;
}

void Play(WatchDialogue& d, Clock& run, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.waitMs) {
      run.now += step.waitMs;
      d.Tick(run.now);
    } else {
      d.Feed(step.in + "\r\n", run.now);
    }
    run.reports += d.TakeReports();
    EXPECT_EQ(d.TakeOutput(), Lines(step.out)) << "step " << i << ": " << step.in;
  }
}

// Up to the accepted IDLE on INBOX with 3 messages, UIDVALIDITY 7 and UIDNEXT 10.
std::vector<Step> ToIdle(const std::string& capability = "IMAP4rev1 IDLE") {
  return {S("* OK ready", "W1 CAPABILITY"),
          S("* CAPABILITY " + capability),
          S("W1 OK done", "W2 LOGIN \"alice\" \"pa\\\"ss\""),
          S("W2 OK logged in", "W3 EXAMINE \"INBOX\""),
          S("* 3 EXISTS"),
          S("* OK [UIDVALIDITY 7] ok"),
          S("* OK [UIDNEXT 10] predicted"),
          S("W3 OK [READ-ONLY] done", "W4 IDLE"),
          S("+ idling")};
}

TEST(PushDialogue, ReachesIdleAndReportsEachIncrease) {
  WatchDialogue d(Account(), 1000);
  Clock run;
  Play(d, run, ToIdle());
  EXPECT_EQ(d.Status(), kWatchWatching);
  EXPECT_EQ(d.CurrentPhase(), WatchDialogue::Phase::Idling);
  EXPECT_EQ(run.reports, 0);
  Play(d, run,
       {S("* 4 EXISTS"), S("* 5 EXISTS"), S("* 5 EXISTS"), S("* 1 EXPUNGE"), S("* 5 EXISTS"),
        S("* 6 EXISTS")});
  EXPECT_EQ(run.reports, 4);
  EXPECT_FALSE(d.Ended());
  EXPECT_EQ(d.UidValidity(), 7u);
}

TEST(PushDialogue, PreauthSkipsLoginAndOAuthAnswersContinuation) {
  {
    WatchDialogue d(Account(), 1000);
    Clock run;
    Play(d, run,
         {S("* PREAUTH hi", "W1 CAPABILITY"), S("* CAPABILITY IMAP4rev2"),
          S("W1 OK", "W3 EXAMINE \"INBOX\""), S("W3 OK", "W4 IDLE"), S("+ ok")});
    EXPECT_EQ(d.Status(), kWatchWatching);
  }
  WatchSetup setup = Account();
  setup.oauth = true;
  setup.xoauth2 = "dXNlcj1h";
  setup.folder = L"受信";
  WatchDialogue d(setup, 1000);
  Clock run;
  Play(d, run,
       {S("* OK hi", "W1 CAPABILITY"), S("* CAPABILITY IDLE"),
        S("W1 OK", "W2 AUTHENTICATE XOAUTH2 dXNlcj1h"), S("+ eyJzdGF0dXMiOiI0MDEifQ==", "\r\n"),
        S("W2 OK", "W3 EXAMINE \"&U9dP4Q-\""), S("W3 OK", "W4 IDLE")});
}

// Every command answered with NO, BAD or BYE, and the greeting replaced by each.
TEST(PushDialogue, EveryStepFailsOnEachRefusal) {
  const std::vector<Step> path = ToIdle();
  // Indexes of the server lines that complete a step.
  const size_t completions[] = {0, 2, 3, 7, 8};
  const char* refusals[] = {"NO no", "BAD what", "BYE gone"};
  for (size_t at : completions) {
    for (const char* refusal : refusals) {
      std::vector<Step> steps(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(at));
      const std::string tag = at == 0 || std::string(refusal).rfind("BYE", 0) == 0
                                  ? "*"
                                  : path[at].in.substr(0, path[at].in.find(' '));
      const std::string line = at == 8 ? "W4 " + std::string(refusal) : tag + " " + refusal;
      steps.push_back(S(line));
      WatchDialogue d(Account(), 1000);
      Clock run;
      Play(d, run, steps);
      EXPECT_TRUE(d.Ended()) << line << " at " << at;
      EXPECT_EQ(d.Status(), kWatchFailed) << line << " at " << at;
    }
  }
}

TEST(PushDialogue, ServerWithoutIdle) {
  // A watcher that needs IDLE stops with status 2 before logging in.
  WatchDialogue d(Account(), 1000);
  Clock run;
  Play(d, run, {S("* OK hi", "W1 CAPABILITY"), S("* CAPABILITY IMAP4rev1 IDLEX"), S("W1 OK")});
  EXPECT_TRUE(d.Ended());
  EXPECT_EQ(d.Status(), kWatchNoIdle);

  // A one-shot check compares UIDNEXT and ends without IDLE.
  WatchSetup setup = Account();
  setup.oneShot = true;
  setup.folderMode = true;
  setup.takenUidNext = 8;
  setup.previousUidValidity = 7;
  WatchDialogue shot(setup, 1000);
  Clock shotRun;
  std::vector<Step> steps = ToIdle("IMAP4rev1");
  steps.pop_back();
  steps.back().out = "";
  Play(shot, shotRun, steps);
  EXPECT_TRUE(shot.Ended());
  EXPECT_EQ(shot.Failure(), nullptr);
  EXPECT_EQ(shotRun.reports, 1);
  EXPECT_EQ(shot.UidNext(), 10u);
}

// The UIDNEXT carried over from the previous watcher is believed only for the same
// generation (folder watchers) and only when it grew.
TEST(PushDialogue, CarriedOverUidNext) {
  struct Case {
    bool folderMode;
    std::uint32_t taken;
    std::uint32_t previousValidity;
    bool owed;
    int reports;
  } cases[] = {
      {false, 0, 0, false, 0},  {false, 9, 0, false, 1}, {false, 10, 0, false, 0},
      {false, 11, 0, false, 0}, {true, 9, 7, false, 1},  {true, 9, 6, false, 0},
      {true, 10, 7, true, 1},  // a report the previous watcher owed
  };
  for (const Case& c : cases) {
    WatchSetup setup = Account();
    setup.folderMode = c.folderMode;
    setup.takenUidNext = c.taken;
    setup.previousUidValidity = c.previousValidity;
    setup.owedReport = c.owed;
    WatchDialogue d(setup, 1000);
    Clock run;
    Play(d, run, ToIdle());
    EXPECT_EQ(run.reports, c.reports) << c.folderMode << " " << c.taken;
    EXPECT_FALSE(d.OwedReport());
  }
}

// A report seen before the server accepted the IDLE stays owed, so that the next watcher
// makes it when this connection fails first.
TEST(PushDialogue, ReportBeforeIdleAcceptedIsOwed) {
  WatchSetup setup = Account();
  setup.takenUidNext = 9;
  WatchDialogue d(setup, 1000);
  Clock run;
  std::vector<Step> steps = ToIdle();
  steps.back() = S("W4 NO no idle today");
  Play(d, run, steps);
  EXPECT_EQ(d.Status(), kWatchFailed);
  EXPECT_EQ(run.reports, 0);
  EXPECT_TRUE(d.OwedReport());
}

TEST(PushDialogue, LinesDuringIdle) {
  struct Case {
    std::string line;
    bool ends;
    int reports;
  } cases[] = {
      {"* OK [UIDNEXT 11] more", false, 1},
      {"* OK [UIDNEXT 10] same", false, 0},
      {"* OK [UIDVALIDITY 7] same", false, 0},
      {"* OK [UIDVALIDITY 8] new generation", true, 0},
      {"* OK [UIDVALIDITY x] bad", true, 0},
      {"* OK [UIDVALIDITY 0] bad", true, 0},
      {"* 9223372036854775808 EXISTS", true, 0},
      {"* OK [UIDNEXT 9223372036854775808]", true, 0},
      {"* 4294967295 EXISTS", false, 1},
      {"* 4294967296 EXISTS", true, 0},
      {"* 2 EXPUNGE", false, 0},
      {"* 4 RECENT", false, 0},
      {"* BYE shutting down", true, 0},
      {"* bye", true, 0},
      {"W4 OK IDLE terminated", true, 0},
      {"W9 OK stray", true, 0},
      {"* 5 FETCH (FLAGS (\\Seen))", false, 0},
      {"* 5 FETCH (BODY[] {3}", true, 0},
      {std::string("* OK a\0b", 8), true, 0},
      {"* OK " + std::string(kWatchMaxLine - 5, 'x'), false, 0},
      {"* OK " + std::string(kWatchMaxLine - 4, 'x'), true, 0},
  };
  for (const Case& c : cases) {
    WatchDialogue d(Account(), 1000);
    Clock run;
    Play(d, run, ToIdle());
    Play(d, run, {S(c.line)});
    EXPECT_EQ(d.Ended(), c.ends) << c.line.substr(0, 60);
    EXPECT_EQ(run.reports, c.reports) << c.line.substr(0, 60);
    if (c.ends) {
      EXPECT_EQ(d.Status(), kWatchFailed);
    }
  }
}

// The buffer is bounded also while no CR LF comes, however the bytes are split.
TEST(PushDialogue, OverlongLineWithoutEndAndSplitReads) {
  WatchDialogue d(Account(), 1000);
  Clock run;
  Play(d, run, ToIdle());
  for (int i = 0; i < 70 && !d.Ended(); ++i) d.Feed(std::string(1024, 'y'), run.now);
  EXPECT_TRUE(d.Ended());

  WatchDialogue split(Account(), 1000);
  const std::string bytes = "* OK hi\r\n* CAPABILITY IDLE\r\nW1 OK\r\n";
  for (char c : bytes) split.Feed(std::string_view(&c, 1), 1000);
  EXPECT_EQ(split.TakeOutput(), "W1 CAPABILITY\r\nW2 LOGIN \"alice\" \"pa\\\"ss\"\r\n");
}

TEST(PushDialogue, ResponseLimits) {
  {  // 10,000 lines before "+" are allowed, the next one is not.
    WatchDialogue d(Account(), 1000);
    Clock run;
    std::vector<Step> steps = ToIdle();
    steps.pop_back();
    Play(d, run, steps);
    for (size_t i = 0; i < kWatchMaxLinesBeforeIdle - 1; ++i) d.Feed("* OK [ALERT] x\r\n", 1000);
    d.Feed("+ idling\r\n", 1000);
    EXPECT_EQ(d.CurrentPhase(), WatchDialogue::Phase::Idling);
  }
  {
    WatchDialogue d(Account(), 1000);
    Clock run;
    std::vector<Step> steps = ToIdle();
    steps.pop_back();
    Play(d, run, steps);
    for (size_t i = 0; i < kWatchMaxLinesBeforeIdle; ++i) d.Feed("* OK x\r\n", 1000);
    d.Feed("+ idling\r\n", 1000);
    EXPECT_TRUE(d.Ended());
  }
  {  // More than 1 MB of responses to one command.
    WatchDialogue d(Account(), 1000);
    d.Feed("* OK hi\r\n", 1000);
    const std::string line = "* OK " + std::string(60000, 'z') + "\r\n";
    for (int i = 0; i < 18 && !d.Ended(); ++i) d.Feed(line, 1000);
    EXPECT_TRUE(d.Ended());
  }
  {  // A flood during IDLE is not collected: the watcher keeps watching.
    WatchDialogue d(Account(), 1000);
    Clock run;
    Play(d, run, ToIdle());
    for (int i = 0; i < 200000; ++i) d.Feed("* OK still here\r\n", 1000);
    EXPECT_FALSE(d.Ended());
  }
}

TEST(PushDialogue, TimeOutsAndRenewal) {
  {  // No greeting within 15 seconds.
    WatchDialogue d(Account(), 1000);
    Clock run;
    Play(d, run, {Wait(kWatchLineWaitMs - 1)});
    EXPECT_FALSE(d.Ended());
    Play(d, run, {Wait(1)});
    EXPECT_TRUE(d.Ended());
  }
  {  // Each response line restarts the 15 seconds; silence after one ends the wait.
    WatchDialogue d(Account(), 1000);
    Clock run;
    Play(d, run, {S("* OK hi", "W1 CAPABILITY"), Wait(14000), S("* CAPABILITY IDLE"), Wait(14000)});
    EXPECT_FALSE(d.Ended());
    Play(d, run, {Wait(1000)});
    EXPECT_EQ(d.Status(), kWatchFailed);
  }
  WatchDialogue d(Account(), 1000);
  Clock run;
  Play(d, run, ToIdle());
  // Lines during the IDLE do not move the renewal.
  Play(d, run,
       {Wait(10 * 60 * 1000), S("* 3 EXISTS"), Wait(kWatchIdleRenewMs - 10 * 60 * 1000 - 1),
        Wait(1, "DONE"), S("* 4 EXISTS"), S("W4 OK done", "W5 IDLE"), S("+ again")});
  EXPECT_EQ(run.reports, 1);  // the EXISTS between DONE and the next "+"
  Play(d, run, {Wait(kWatchIdleRenewMs, "DONE"), Wait(kWatchLineWaitMs)});
  EXPECT_EQ(d.Status(), kWatchFailed);
}

}  // namespace
}  // namespace velmo
