#pragma once
// Which accounts and folders are watched, when watchers restart, and which check the main
// window owes. User-interface thread only; the workers are started and stopped through a
// port, so tests run the scheduler with fake workers and a clock of their own.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "imap/push/watch.h"

namespace velmo {

// One account as the scheduler sees it on a tick; the caller builds it from the box list.
struct PushAccount {
  int index = -1;
  // Eligible for watching, apart from the push mode.
  bool eligible = false;
  bool selected = false;
  WatchDescriptor descriptor;  // folder: the account's current folder
  std::vector<std::wstring> notifyFolders;
};

class PushPort {
 public:
  virtual std::uint64_t NowMs() = 0;
  // Starts the worker; false when it could not start (the watcher is then finished).
  virtual bool StartWatcher(const WatchPtr& watch) = 0;
  virtual void StopWatcher(Watch& watch) = 0;

 protected:
  ~PushPort() = default;
};

struct PushCountsResult {
  int watching = 0;
  int connecting = 0;
  int failed = 0;
};

class PushScheduler {
 public:
  explicit PushScheduler(PushPort& port) : port_(port) {}
  PushScheduler(const PushScheduler&) = delete;
  PushScheduler& operator=(const PushScheduler&) = delete;

  // receivingIndex: the account whose check runs, another value >= 0 for other transfers,
  // -1 when idle. previewAccount: the account of the open preview channel, else -1.
  // Returns the account to check now, or -1.
  int Tick(const std::vector<PushAccount>& accounts, int pushMode, int maxConnections,
           int receivingIndex, int previewAccount);
  void NewMail(unsigned sequence, const std::vector<PushAccount>& accounts, int pushMode);
  void CheckDone(int accountIndex, bool success);
  int NextFolderReport(std::wstring& folder);
  void FolderChecked(int accountIndex, const std::wstring& folder, bool success);
  // Before a check or execution connects. The caller closes the preview channel of the
  // account itself when only one connection is allowed.
  void BeforeReceive(int accountIndex, int maxConnections, bool previewOpenForAccount);
  void StopAccount(int accountIndex);
  void StopAll();
  PushCountsResult Counts() const;

 private:
  struct FolderEntry {
    WatchDescriptor descriptor;
    WatchPtr watch;
    std::uint64_t nextStart = 0;
    bool idleUnsupported = false;
    bool notify = false;
    std::uint64_t quietTime = 0;
    bool noted = false;
    bool removing = false;
  };
  using FolderKey = std::pair<int, std::wstring>;

  void ReconcileFolders(const std::vector<PushAccount>& accounts, int pushMode, int maxConnections,
                        int receivingIndex, int previewAccount);
  void ChooseFolderWorkers(const PushAccount& account, std::vector<FolderEntry*>& entries,
                           int maxConnections, int receivingIndex, int previewAccount);
  void ReviewAccountWatchers(const std::vector<PushAccount>& accounts, int pushMode,
                             int maxConnections, int receivingIndex, int previewAccount);
  void StartAccountWatchers(const std::vector<PushAccount>& accounts, int pushMode,
                            int maxConnections, int receivingIndex, int previewAccount);
  int TakeRequestedCheck(int receivingIndex);
  bool HasRunningFolderWatcher(int accountIndex) const;
  WatchPtr NewWatch(const WatchDescriptor& descriptor, const Watch* previous) const;
  void Stop(const WatchPtr& watch, bool pause);
  void Retire(WatchPtr watch);

  PushPort& port_;
  std::map<int, WatchPtr> accountWatchers_;
  std::map<FolderKey, FolderEntry> folders_;
  std::vector<FolderKey> folderOrder_;  // the order the entries were wanted in
  // Stopped and forgotten watchers whose threads have not ended yet.
  std::vector<WatchPtr> retired_;
};

// The program's scheduler with real workers, which post newMailMessage to the window (a null
// window keeps the one given before). One per process, user-interface thread only.
PushScheduler& ProgramPushScheduler(HWND window, UINT newMailMessage);
// The counters of the IMAP option page's status line.
void PushCounts(int& watching, int& connecting, int& failed);

// Push mode as stored: 1 and 2 as they are, anything else off.
int EffectivePushMode(int stored);
// Any stored value other than 1 allows two connections.
int EffectiveMaxConnections(int stored);

}  // namespace velmo
