#include "imap/push/push_scheduler.h"

#include <algorithm>

#include "imap/imap_folders.h"
#include "imap/push/watch_dialogue.h"

namespace velmo {

namespace {

constexpr std::uint64_t kMinuteMs = 60000;
constexpr std::uint64_t kFirstFolderStartMs = 5000;
constexpr std::uint64_t kFolderRestartMs = 60000;
constexpr std::uint64_t kOneShotRestartMs = 300000;
constexpr std::uint64_t kRetryMs = 60000;

bool Running(const WatchPtr& w) { return w && !w->finished.load(); }

bool Wanted(const PushAccount& a, int pushMode) {
  return a.eligible && (pushMode == 2 || (pushMode == 1 && a.selected));
}

const PushAccount* Find(const std::vector<PushAccount>& accounts, int index) {
  for (const PushAccount& a : accounts)
    if (a.index == index) return &a;
  return nullptr;
}

// The two rules that take a connection from an account watcher.
bool AccountWatcherPaused(int index, int maxConnections, int receivingIndex, int previewAccount) {
  if (maxConnections == 1 && receivingIndex == index) return true;
  return previewAccount == index && (maxConnections == 1 || receivingIndex == index);
}

std::uint64_t BackoffMs(int failures) {
  const int exponent = std::min(failures, 4);
  return std::min<std::uint64_t>((std::uint64_t{1} << exponent) * kMinuteMs, 15 * kMinuteMs);
}

class WorkerPort : public PushPort {
 public:
  std::uint64_t NowMs() override { return GetTickCount64(); }
  bool StartWatcher(const WatchPtr& watch) override {
    watch->window = window;
    watch->newMailMessage = message;
    return StartWatchWorker(watch);
  }
  void StopWatcher(Watch& watch) override { RequestWatchStop(watch); }

  HWND window = nullptr;
  UINT message = 0;
};

struct ProgramPush {
  WorkerPort port;
  PushScheduler scheduler{port};
};

ProgramPush& Program() {
  static ProgramPush push;
  return push;
}

}  // namespace

PushScheduler& ProgramPushScheduler(HWND window, UINT newMailMessage) {
  ProgramPush& p = Program();
  if (window) {
    p.port.window = window;
    p.port.message = newMailMessage;
  }
  return p.scheduler;
}

void PushCounts(int& watching, int& connecting, int& failed) {
  const PushCountsResult c = Program().scheduler.Counts();
  watching = c.watching;
  connecting = c.connecting;
  failed = c.failed;
}

int EffectivePushMode(int stored) { return stored == 1 || stored == 2 ? stored : 0; }
int EffectiveMaxConnections(int stored) { return stored == 1 ? 1 : 2; }

int PushScheduler::Tick(const std::vector<PushAccount>& accounts, int pushMode, int maxConnections,
                        int receivingIndex, int previewAccount) {
  pushMode = EffectivePushMode(pushMode);
  maxConnections = EffectiveMaxConnections(maxConnections);
  std::erase_if(retired_, [](const WatchPtr& w) { return w->finished.load(); });
  ReconcileFolders(accounts, pushMode, maxConnections, receivingIndex, previewAccount);
  ReviewAccountWatchers(accounts, pushMode, maxConnections, receivingIndex, previewAccount);
  StartAccountWatchers(accounts, pushMode, maxConnections, receivingIndex, previewAccount);
  return TakeRequestedCheck(receivingIndex);
}

WatchPtr PushScheduler::NewWatch(const WatchDescriptor& descriptor, const Watch* previous) const {
  auto w = std::make_shared<Watch>();
  w->descriptor = descriptor;
  w->sequence = NextWatchSequence();
  if (previous) {
    w->uidNext = previous->uidNext.load();
    w->previousUidValidity = previous->uidValidity.load();
    if (w->previousUidValidity == 0) w->previousUidValidity = previous->previousUidValidity;
    // A watcher that failed may have missed mail: its successor reports once it is up.
    w->owedReport = previous->owedReport.load() || previous->status.load() == kWatchFailed;
  }
  return w;
}

void PushScheduler::Stop(const WatchPtr& watch, bool pause) {
  if (!Running(watch)) return;
  if (pause) watch->paused = true;
  if (watch->stopRequested) return;
  watch->stopRequested = true;
  port_.StopWatcher(*watch);
}

void PushScheduler::Retire(WatchPtr watch) {
  if (!watch) return;
  Stop(watch, false);
  if (Running(watch)) retired_.push_back(std::move(watch));
}

void PushScheduler::ReconcileFolders(const std::vector<PushAccount>& accounts, int pushMode,
                                     int maxConnections, int receivingIndex, int previewAccount) {
  const std::uint64_t now = port_.NowMs();
  std::map<FolderKey, WatchDescriptor> wanted;
  std::vector<FolderKey> order;
  for (const PushAccount& a : accounts) {
    if (!Wanted(a, pushMode) || a.notifyFolders.empty()) continue;
    std::vector<std::wstring> names = {L"INBOX"};
    for (const std::wstring& name : a.notifyFolders)
      if (!IsInboxName(name) && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    for (const std::wstring& name : names) {
      WatchDescriptor d = a.descriptor;
      d.folder = name;
      FolderKey key{a.index, name};
      wanted.emplace(key, std::move(d));
      order.push_back(std::move(key));
    }
  }
  for (auto it = folders_.begin(); it != folders_.end();) {
    auto w = wanted.find(it->first);
    const bool keep =
        w != wanted.end() && w->second == it->second.descriptor && !it->second.removing;
    if (keep) {
      ++it;
      continue;
    }
    if (!Running(it->second.watch)) {
      it = folders_.erase(it);
      continue;
    }
    it->second.removing = true;
    Stop(it->second.watch, false);
    ++it;
  }
  for (const FolderKey& key : order) {
    if (folders_.count(key)) continue;
    FolderEntry entry;
    entry.descriptor = wanted[key];
    entry.nextStart = now + kFirstFolderStartMs;
    folders_.emplace(key, std::move(entry));
  }
  folderOrder_ = order;

  for (const PushAccount& a : accounts) {
    std::vector<FolderEntry*> entries;
    for (const FolderKey& key : order) {
      if (key.first != a.index) continue;
      FolderEntry& e = folders_[key];
      if (e.removing) continue;
      entries.push_back(&e);
    }
    if (entries.empty()) continue;
    for (FolderEntry* e : entries) {
      if (e->watch && e->watch->newMail.exchange(false)) e->notify = true;
      if (e->watch && e->watch->finished && !e->watch->stopRequested && !e->noted) {
        e->noted = true;
        if (e->watch->status == kWatchNoIdle) e->idleUnsupported = true;
        e->nextStart = now + (e->watch->oneShot ? kOneShotRestartMs : kFolderRestartMs);
      }
    }
    ChooseFolderWorkers(a, entries, maxConnections, receivingIndex, previewAccount);
  }
}

void PushScheduler::ChooseFolderWorkers(const PushAccount& account,
                                        std::vector<FolderEntry*>& entries, int maxConnections,
                                        int receivingIndex, int previewAccount) {
  const std::uint64_t now = port_.NowMs();
  const bool receiving = receivingIndex == account.index;
  const int budget =
      std::max(0, maxConnections - (receiving ? 1 : 0) - (previewAccount == account.index ? 1 : 0));
  // INBOX is wanted first, so the entries are already in the order of the slots.
  std::vector<FolderEntry*> slots;
  FolderEntry* candidate = nullptr;
  for (FolderEntry* e : entries) {
    const bool runningOneShot = Running(e->watch) && e->watch->oneShot;
    if (!e->idleUnsupported && static_cast<int>(slots.size()) < budget && !runningOneShot) {
      slots.push_back(e);
    } else if (budget > 0 && runningOneShot && !e->watch->stopRequested) {
      candidate = e;
    }
  }
  if (!candidate && budget > 0 && !receiving && budget == maxConnections) {
    for (FolderEntry* e : entries) {
      if (std::find(slots.begin(), slots.end(), e) != slots.end()) continue;
      if (e->nextStart <= now) {
        candidate = e;
        break;
      }
    }
  }
  if (candidate && static_cast<int>(slots.size()) == budget && !slots.empty()) slots.pop_back();

  int running = 0;
  for (FolderEntry* e : entries) {
    const bool chosen = e == candidate ? Running(e->watch) ? e->watch->oneShot : true
                                       : std::find(slots.begin(), slots.end(), e) != slots.end() &&
                                             !(Running(e->watch) && e->watch->oneShot);
    if (Running(e->watch) && !chosen) Stop(e->watch, true);
    if (Running(e->watch)) ++running;
  }
  auto start = [&](FolderEntry* e, bool oneShot) {
    if (running >= budget) return;
    WatchPtr w = NewWatch(e->descriptor, e->watch.get());
    w->folderMode = true;
    w->oneShot = oneShot;
    e->watch = w;
    e->noted = false;
    ++running;
    port_.StartWatcher(w);
  };
  for (FolderEntry* e : slots) {
    if (Running(e->watch)) continue;
    const bool failed = e->watch && e->watch->status == kWatchFailed && !e->watch->stopRequested;
    if (failed && e->nextStart > now) continue;
    start(e, false);
  }
  if (candidate && !Running(candidate->watch)) start(candidate, true);
}

bool PushScheduler::HasRunningFolderWatcher(int accountIndex) const {
  for (const auto& [key, e] : folders_)
    if (key.first == accountIndex && Running(e.watch)) return true;
  return false;
}

void PushScheduler::ReviewAccountWatchers(const std::vector<PushAccount>& accounts, int pushMode,
                                          int maxConnections, int receivingIndex,
                                          int previewAccount) {
  for (auto it = accountWatchers_.begin(); it != accountWatchers_.end();) {
    const PushAccount* a = Find(accounts, it->first);
    const bool keep = a && a->notifyFolders.empty() && Wanted(*a, pushMode) &&
                      a->descriptor == it->second->descriptor;
    if (!keep) {
      Retire(it->second);
      it = accountWatchers_.erase(it);
      continue;
    }
    if (AccountWatcherPaused(it->first, maxConnections, receivingIndex, previewAccount))
      Stop(it->second, true);
    ++it;
  }
}

void PushScheduler::StartAccountWatchers(const std::vector<PushAccount>& accounts, int pushMode,
                                         int maxConnections, int receivingIndex,
                                         int previewAccount) {
  const std::uint64_t now = port_.NowMs();
  for (const PushAccount& a : accounts) {
    if (!Wanted(a, pushMode) || !a.notifyFolders.empty()) continue;
    if (AccountWatcherPaused(a.index, maxConnections, receivingIndex, previewAccount)) continue;
    if (HasRunningFolderWatcher(a.index)) continue;
    auto found = accountWatchers_.find(a.index);
    const Watch* old = found == accountWatchers_.end() ? nullptr : found->second.get();
    int failures = 0;
    if (old) {
      if (!old->finished) continue;
      if (old->status == kWatchNoIdle && !old->paused) continue;
      if (!old->paused) {
        Watch& w = *found->second;
        if (w.backoffTime == 0) w.backoffTime = now + BackoffMs(w.failureCount);
        if (now < w.backoffTime) continue;
        failures = w.failureCount + 1;
      }
    }
    WatchPtr w = NewWatch(a.descriptor, old);
    w->failureCount = failures;
    if (old) {
      w->checkRequested = old->checkRequested;
      w->checkRunning = old->checkRunning;
      w->retryTime = old->retryTime;
    }
    accountWatchers_[a.index] = w;
    port_.StartWatcher(w);
  }
}

int PushScheduler::TakeRequestedCheck(int receivingIndex) {
  if (receivingIndex >= 0) return -1;
  const std::uint64_t now = port_.NowMs();
  for (auto& [index, w] : accountWatchers_) {
    if (w->checkRequested && !w->checkRunning && w->retryTime <= now) {
      w->checkRequested = false;
      w->checkRunning = true;
      return index;
    }
  }
  return -1;
}

void PushScheduler::NewMail(unsigned sequence, const std::vector<PushAccount>& accounts,
                            int pushMode) {
  pushMode = EffectivePushMode(pushMode);
  for (auto& [index, w] : accountWatchers_) {
    if (w->sequence != sequence || w->stopRequested) continue;
    const PushAccount* a = Find(accounts, index);
    if (a && Wanted(*a, pushMode) && a->descriptor == w->descriptor) w->checkRequested = true;
    return;
  }
}

void PushScheduler::CheckDone(int accountIndex, bool success) {
  auto it = accountWatchers_.find(accountIndex);
  if (it == accountWatchers_.end()) return;
  Watch& w = *it->second;
  w.checkRunning = false;
  if (success) return;
  w.checkRequested = true;
  w.retryTime = port_.NowMs() + kRetryMs;
}

int PushScheduler::NextFolderReport(std::wstring& folder) {
  const std::uint64_t now = port_.NowMs();
  for (const FolderKey& key : folderOrder_) {
    auto it = folders_.find(key);
    if (it == folders_.end() || !it->second.notify || it->second.quietTime > now) continue;
    it->second.notify = false;
    folder = key.second;
    return key.first;
  }
  return -1;
}

void PushScheduler::FolderChecked(int accountIndex, const std::wstring& folder, bool success) {
  auto it = folders_.find({accountIndex, folder});
  if (it == folders_.end()) return;
  if (success) {
    it->second.quietTime = 0;
    return;
  }
  it->second.notify = true;
  it->second.quietTime = port_.NowMs() + kRetryMs;
}

void PushScheduler::BeforeReceive(int accountIndex, int maxConnections,
                                  bool previewOpenForAccount) {
  maxConnections = EffectiveMaxConnections(maxConnections);
  const int limit = std::max(0, maxConnections - 1 - (previewOpenForAccount ? 1 : 0));
  int running = 0;
  for (const FolderKey& key : folderOrder_) {
    if (key.first != accountIndex) continue;
    auto it = folders_.find(key);
    if (it == folders_.end() || !Running(it->second.watch) || it->second.watch->stopRequested)
      continue;
    if (running < limit) {
      ++running;
    } else {
      Stop(it->second.watch, true);
    }
  }
  auto it = accountWatchers_.find(accountIndex);
  if (it != accountWatchers_.end() && (maxConnections == 1 || previewOpenForAccount))
    Stop(it->second, true);
}

void PushScheduler::StopAccount(int accountIndex) {
  auto it = accountWatchers_.find(accountIndex);
  if (it == accountWatchers_.end()) return;
  Retire(it->second);
  accountWatchers_.erase(it);
}

void PushScheduler::StopAll() {
  for (auto& [index, w] : accountWatchers_) Retire(w);
  accountWatchers_.clear();
  for (auto& [key, e] : folders_) Retire(e.watch);
  folders_.clear();
  folderOrder_.clear();
}

PushCountsResult PushScheduler::Counts() const {
  PushCountsResult c;
  for (const auto& [index, w] : accountWatchers_) {
    const int s = w->status;
    if (s == kWatchWatching && Running(w))
      ++c.watching;
    else if (s == kWatchNoIdle || s == kWatchFailed)
      ++c.failed;
    else
      ++c.connecting;
  }
  for (const auto& [key, e] : folders_) {
    const WatchPtr& w = e.watch;
    if (!w || w->oneShot || w->paused)
      ++c.connecting;
    else if (w->status == kWatchFailed)
      ++c.failed;
    else if (w->status == kWatchWatching && Running(w))
      ++c.watching;
    else
      ++c.connecting;
  }
  return c;
}

}  // namespace velmo
