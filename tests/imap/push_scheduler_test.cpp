// The push scheduler with fake workers and a clock the tests move.
#include "imap/push/push_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imap/push/watch_dialogue.h"

namespace velmo {
namespace {

constexpr std::uint64_t kMinute = 60000;

class FakePort : public PushPort {
 public:
  std::uint64_t NowMs() override { return now; }
  bool StartWatcher(const WatchPtr& watch) override {
    started.push_back(watch);
    return true;
  }
  void StopWatcher(Watch& watch) override { stopped.push_back(&watch); }

  // Workers that were asked to stop end now, their status unchanged.
  void EndStopped() {
    for (Watch* w : stopped) w->finished = true;
    stopped.clear();
  }
  std::vector<WatchPtr> Running() const {
    std::vector<WatchPtr> out;
    for (const WatchPtr& w : started)
      if (!w->finished) out.push_back(w);
    return out;
  }
  std::vector<std::wstring> RunningFolders(bool oneShot = false) const {
    std::vector<std::wstring> out;
    for (const WatchPtr& w : Running())
      if (w->oneShot == oneShot && !w->stopRequested) out.push_back(w->descriptor.folder);
    return out;
  }

  std::uint64_t now = 1000000;
  std::vector<WatchPtr> started;
  std::vector<Watch*> stopped;
};

PushAccount Imap(int index, bool selected = false, std::vector<std::wstring> notify = {}) {
  PushAccount a;
  a.index = index;
  a.eligible = true;
  a.selected = selected;
  a.descriptor.accountIndex = index;
  a.descriptor.server = L"localhost";
  a.descriptor.user = L"user" + std::to_wstring(index);
  a.descriptor.password = L"pw";
  a.descriptor.folder = L"INBOX";
  a.notifyFolders = std::move(notify);
  return a;
}

void Fail(const WatchPtr& w, int status = kWatchFailed) {
  w->status = status;
  w->finished = true;
}

TEST(PushScheduler, ModeOneFollowsTheSelection) {
  FakePort port;
  PushScheduler s(port);
  std::vector<PushAccount> accounts = {Imap(0, true), Imap(1)};
  EXPECT_EQ(s.Tick(accounts, 1, 2, -1, -1), -1);
  ASSERT_EQ(port.Running().size(), 1u);
  EXPECT_EQ(port.Running()[0]->descriptor.accountIndex, 0);

  accounts[0].selected = false;
  accounts[1].selected = true;
  s.Tick(accounts, 1, 2, -1, -1);
  ASSERT_EQ(port.stopped.size(), 1u);
  EXPECT_EQ(port.stopped[0]->descriptor.accountIndex, 0);
  port.EndStopped();
  ASSERT_EQ(port.Running().size(), 1u);
  EXPECT_EQ(port.Running()[0]->descriptor.accountIndex, 1);

  // Mode 0 (and a stored value out of range) watches nothing.
  for (int mode : {0, 3, -1}) {
    FakePort off;
    PushScheduler none(off);
    none.Tick(accounts, mode, 2, -1, -1);
    EXPECT_TRUE(off.started.empty()) << mode;
  }
}

TEST(PushScheduler, BackOffAfterFailures) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0)};
  s.Tick(accounts, 2, 2, -1, -1);
  const std::uint64_t waits[] = {1, 2, 4, 8, 15, 15};
  std::uint32_t uidNext = 40;
  for (std::uint64_t minutes : waits) {
    ASSERT_EQ(port.Running().size(), 1u);
    port.Running()[0]->uidNext = ++uidNext;
    Fail(port.Running()[0]);
    s.Tick(accounts, 2, 2, -1, -1);
    port.now += minutes * kMinute - 1;
    s.Tick(accounts, 2, 2, -1, -1);
    EXPECT_TRUE(port.Running().empty()) << minutes;
    port.now += 1;
    s.Tick(accounts, 2, 2, -1, -1);
    ASSERT_EQ(port.Running().size(), 1u) << minutes;
    // The successor owes a report: mail may have come while nothing watched. It compares
    // with the UIDNEXT its predecessor saw.
    EXPECT_TRUE(port.Running()[0]->owedReport);
    EXPECT_EQ(port.Running()[0]->uidNext, uidNext);
  }
}

TEST(PushScheduler, ServerWithoutIdleWaitsForAPause) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0)};
  s.Tick(accounts, 2, 1, -1, -1);
  Fail(port.Running()[0], kWatchNoIdle);
  port.now += 60 * kMinute;
  s.Tick(accounts, 2, 1, -1, -1);
  EXPECT_TRUE(port.Running().empty());
  EXPECT_EQ(s.Counts().failed, 1);
  // A check cannot pause a watcher that has ended; a settings change starts afresh.
  s.BeforeReceive(0, 1, false);
  s.Tick(accounts, 2, 1, 0, -1);
  s.Tick(accounts, 2, 1, -1, -1);
  EXPECT_TRUE(port.Running().empty());
  s.StopAll();
  s.Tick(accounts, 2, 1, -1, -1);
  EXPECT_EQ(port.Running().size(), 1u);
}

TEST(PushScheduler, OneConnectionPausesDuringACheck) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0)};
  s.Tick(accounts, 2, 1, -1, -1);
  WatchPtr first = port.Running()[0];
  first->status = kWatchWatching;
  s.BeforeReceive(0, 1, false);
  ASSERT_EQ(port.stopped.size(), 1u);
  EXPECT_TRUE(first->paused);
  port.EndStopped();
  s.Tick(accounts, 2, 1, 0, -1);
  EXPECT_TRUE(port.Running().empty());  // not while the check runs
  s.Tick(accounts, 2, 1, -1, -1);
  ASSERT_EQ(port.Running().size(), 1u);  // the tick after the check, no back-off
  EXPECT_EQ(port.Running()[0]->failureCount, 0);

  // With two connections the watcher stays during the check.
  FakePort two;
  PushScheduler t(two);
  t.Tick(accounts, 2, 2, -1, -1);
  t.BeforeReceive(0, 2, false);
  t.Tick(accounts, 2, 2, 0, -1);
  EXPECT_TRUE(two.stopped.empty());
  // The preview channel of the account takes the watcher's place while a check runs.
  t.Tick(accounts, 2, 2, 0, 0);
  EXPECT_EQ(two.stopped.size(), 1u);
}

TEST(PushScheduler, NewMailRunsOneCheckAndRetriesAFailedOne) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0), Imap(1)};
  s.Tick(accounts, 2, 2, -1, -1);
  const unsigned sequence = port.started[1]->sequence;
  for (int i = 0; i < 3; ++i) s.NewMail(sequence, accounts, 2);
  s.NewMail(12345, accounts, 2);
  EXPECT_EQ(s.Tick(accounts, 2, 2, 0, -1), -1);  // another check runs
  EXPECT_EQ(s.Tick(accounts, 2, 2, -1, -1), 1);
  EXPECT_EQ(s.Tick(accounts, 2, 2, -1, -1), -1);  // one check for the three reports
  s.CheckDone(1, false);
  port.now += kMinute - 1;
  EXPECT_EQ(s.Tick(accounts, 2, 2, -1, -1), -1);
  port.now += 1;
  EXPECT_EQ(s.Tick(accounts, 2, 2, -1, -1), 1);
  s.CheckDone(1, true);
  port.now += 10 * kMinute;
  EXPECT_EQ(s.Tick(accounts, 2, 2, -1, -1), -1);

  // A report from a watcher whose account changed is not believed.
  s.NewMail(port.started[0]->sequence, {Imap(0), Imap(1)}, 1);
  EXPECT_EQ(s.Tick(accounts, 2, 2, -1, -1), -1);
}

TEST(PushScheduler, ChangedDescriptorReplacesTheWatcher) {
  FakePort port;
  PushScheduler s(port);
  std::vector<PushAccount> accounts = {Imap(0)};
  s.Tick(accounts, 2, 2, -1, -1);
  port.started[0]->uidNext = 42;
  accounts[0].descriptor.password = L"new";
  s.Tick(accounts, 2, 2, -1, -1);
  EXPECT_EQ(port.stopped.size(), 1u);
  port.EndStopped();
  ASSERT_EQ(port.Running().size(), 1u);
  EXPECT_EQ(port.Running()[0]->descriptor.password, L"new");
  EXPECT_EQ(port.Running()[0]->uidNext, 0u);  // a new account watcher starts afresh
}

// Two notify folders and two connections: INBOX and the first other folder hold IDLE; while
// the account is received only INBOX keeps its connection.
TEST(PushScheduler, FolderWatchersAndTheirBudget) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0, false, {L"仕事", L"inbox", L"趣味"})};
  s.Tick(accounts, 2, 2, -1, -1);
  EXPECT_EQ(port.RunningFolders(), (std::vector<std::wstring>{L"INBOX", L"仕事"}));
  EXPECT_TRUE(port.RunningFolders(true).empty());

  s.BeforeReceive(0, 2, false);
  EXPECT_EQ(port.RunningFolders(), (std::vector<std::wstring>{L"INBOX"}));
  port.EndStopped();
  s.Tick(accounts, 2, 2, 0, -1);
  EXPECT_EQ(port.RunningFolders(), (std::vector<std::wstring>{L"INBOX"}));
  s.Tick(accounts, 2, 2, -1, -1);
  EXPECT_EQ(port.RunningFolders(), (std::vector<std::wstring>{L"INBOX", L"仕事"}));

  // One connection: INBOX gives its slot to a one-shot check of a folder once one is due.
  FakePort one;
  PushScheduler t(one);
  t.Tick(accounts, 2, 1, -1, -1);
  EXPECT_EQ(one.RunningFolders(), (std::vector<std::wstring>{L"INBOX"}));
  one.now += 5000;
  t.Tick(accounts, 2, 1, -1, -1);
  one.EndStopped();
  t.Tick(accounts, 2, 1, -1, -1);
  EXPECT_EQ(one.RunningFolders(true), (std::vector<std::wstring>{L"仕事"}));
  EXPECT_EQ(one.Running().size(), 1u);
}

TEST(PushScheduler, FolderWithoutIdleIsCheckedEveryFiveMinutes) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0, false, {L"Lists"})};
  s.Tick(accounts, 2, 2, -1, -1);
  for (const WatchPtr& w : port.Running()) Fail(w, kWatchNoIdle);
  s.Tick(accounts, 2, 2, -1, -1);
  EXPECT_TRUE(port.Running().empty());
  int checks = 0;
  for (int minute = 0; minute < 15; ++minute) {
    port.now += kMinute;
    s.Tick(accounts, 2, 2, -1, -1);
    for (const WatchPtr& w : port.Running()) {
      EXPECT_TRUE(w->oneShot);
      w->newMail = true;
      w->finished = true;
      ++checks;
    }
    s.Tick(accounts, 2, 2, -1, -1);
  }
  // Both folders one-shot, one at a time, each again after five minutes.
  EXPECT_GE(checks, 4);
  EXPECT_LE(checks, 6);
  std::wstring first, second, none;
  ASSERT_EQ(s.NextFolderReport(first), 0);
  ASSERT_EQ(s.NextFolderReport(second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(s.NextFolderReport(none), -1);
  // A failed check of the folder reports it again after 60 seconds.
  s.FolderChecked(0, first, false);
  EXPECT_EQ(s.NextFolderReport(none), -1);
  port.now += kMinute;
  EXPECT_EQ(s.NextFolderReport(none), 0);
  EXPECT_EQ(none, first);
}

TEST(PushScheduler, CountsAndStopAll) {
  FakePort port;
  PushScheduler s(port);
  const std::vector<PushAccount> accounts = {Imap(0), Imap(1), Imap(2, false, {L"A"})};
  s.Tick(accounts, 2, 2, -1, -1);
  port.started[0]->status = kWatchWatching;
  Fail(port.started[1]);
  const PushCountsResult c = s.Counts();
  EXPECT_EQ(c.watching, 1);
  EXPECT_EQ(c.failed, 1);
  EXPECT_EQ(c.connecting, 2);  // both folder watchers still logging in
  s.StopAll();
  EXPECT_EQ(port.stopped.size(), 3u);  // the failed one has no thread left
  const PushCountsResult none = s.Counts();
  EXPECT_EQ(none.watching + none.failed + none.connecting, 0);
}

}  // namespace
}  // namespace velmo
