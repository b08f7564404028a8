#pragma once
// The preview channel: one background connection that fetches the bodies of header-only
// items of one account with BODY.PEEK, so that selecting one shows it without a foreground
// session and without changing its flags on the server.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "imap/push/watch.h"

namespace velmo {

inline constexpr std::uint64_t kPreviewPrefetchMaxPartial = 32768;
inline constexpr size_t kPreviewDoneSetMax = 128;

struct PreviewRequestData {
  std::wstring uidl;
  std::uint32_t uid = 0;
  std::uint32_t uidValidity = 0;
  std::uint64_t size = 0;
  std::uint64_t partialBytes = 0;
  bool prefetch = false;
};

struct PreviewResultData {
  PreviewRequestData request;
  std::string bytes;
  bool success = false;
  bool closed = false;  // the channel ended before it served the request
};

// The request for a header-only item of the box's shown folder; none when the item does not
// qualify (not header-only, another folder, a size that is not a plain number, or above
// 64 MB when whole bodies are fetched).
std::optional<PreviewRequestData> BuildPreviewRequest(const MailBox& box, const MailItem& item,
                                                      std::uint64_t partialBytes);

struct PreviewChannel {
  WatchPtr watcher;
  std::wstring cacheId;
  std::uint64_t partialBytes = 0;
  int connectionLimit = 2;
  UINT readyMessage = 0;
  KernelHandle wake;

  std::mutex mutex;  // guards everything below
  std::optional<PreviewRequestData> current;
  bool pending = false;
  std::deque<PreviewRequestData> prefetch;
  std::optional<PreviewRequestData> inFlight;
  std::vector<PreviewResultData> results;
  std::set<std::wstring> done;

  // The selected item's request replaces what was asked before; prefetches follow it. Wakes
  // the worker.
  void SetRequests(PreviewRequestData request, std::vector<PreviewRequestData> prefetches);
  // The next request to serve (the current one first), skipping bodies already fetched;
  // marked in flight. None when nothing is waiting.
  std::optional<PreviewRequestData> TakeNext();
  void AddResult(PreviewResultData result);
  // At the end of the worker: the current request still waiting comes back closed.
  void CloseWaiting();
  std::vector<PreviewResultData> TakeResults();
  void ForgetDone(const std::wstring& uidl);
};

using PreviewChannelPtr = std::shared_ptr<PreviewChannel>;

// Creates the events and starts the worker, which holds its own reference.
bool StartPreviewWorker(const PreviewChannelPtr& channel);
void StopPreviewWorker(PreviewChannel& channel);
// The worker's body, for tests that run it on a thread of their own.
void RunPreviewWorker(PreviewChannel& channel);

}  // namespace velmo
