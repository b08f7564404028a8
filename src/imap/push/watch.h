#pragma once
// The watcher record shared by the scheduler (user-interface thread) and one worker thread,
// and the worker itself: a blocking TLS connection that runs the watch dialogue.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/unique_handle.h"

namespace velmo {

// What a watcher connects to; two watchers are the same when every field is equal.
struct WatchDescriptor {
  WatchDescriptor() = default;
  WatchDescriptor(const WatchDescriptor&) = default;
  WatchDescriptor& operator=(const WatchDescriptor&) = default;
  ~WatchDescriptor();

  int accountIndex = -1;
  int port = 993;
  bool oauth = false;
  std::wstring server;
  std::wstring user;
  std::wstring password;
  std::wstring folder;

  bool operator==(const WatchDescriptor& other) const;
};

// Every wait of a worker ends at least this often to look at the stop event.
inline constexpr DWORD kWatchWaitSliceMs = 200;

struct Watch {
  bool folderMode = false;
  bool oneShot = false;
  bool keepAlive = true;
  std::atomic<bool> newMail{false};
  std::atomic<bool> owedReport{false};
  std::uint32_t previousUidValidity = 0;
  std::atomic<std::uint32_t> uidValidity{0};  // seen on this watcher's connection
  WatchDescriptor descriptor;
  HWND window = nullptr;
  UINT newMailMessage = 0;  // posted with the sequence number as wParam
  unsigned sequence = 0;
  KernelHandle stopEvent;
  KernelHandle thread;
  std::mutex socketMutex;
  SOCKET socket = INVALID_SOCKET;
  std::atomic<bool> finished{false};
  std::atomic<int> status{0};
  std::atomic<std::uint32_t> uidNext{0};
  // Scheduler-only fields (user-interface thread).
  bool paused = false;
  bool stopRequested = false;
  bool checkRequested = false;
  bool checkRunning = false;
  std::uint64_t retryTime = 0;
  std::uint64_t backoffTime = 0;
  int failureCount = 0;
};

using WatchPtr = std::shared_ptr<Watch>;

// A new number for every watcher and preview channel.
unsigned NextWatchSequence();

// Creates the stop event and starts the worker thread, which holds its own reference.
// False when either failed (the watcher is then finished).
bool StartWatchWorker(const WatchPtr& watch);
// Sets the stop event and shuts the socket down so that a blocked read returns at once.
void RequestWatchStop(Watch& watch);

// The worker's body, for tests that run it on a thread of their own.
void RunWatchWorker(Watch& watch);

}  // namespace velmo
