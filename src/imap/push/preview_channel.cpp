#include "imap/push/preview_channel.h"

#include <process.h>

#include "imap/imap_identity.h"
#include "imap/push/watch_connection.h"
#include "imap/push/watch_dialogue.h"
#include "net/socket_wait.h"

namespace velmo {

namespace {

constexpr std::uint64_t kWholeBodyMax = 67108864;
constexpr DWORD kIdleOneConnectionMs = 15000;
constexpr DWORD kIdleMs = 60000;
constexpr int kAttempts = 2;
constexpr int kReadBlock = 16384;

bool PlainNumber(const std::wstring& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    out = out * 10 + static_cast<unsigned>(c - L'0');
  }
  return true;
}

// One connection of the channel: logged in, the folder examined, fetching on request.
class ChannelConnection {
 public:
  explicit ChannelConnection(PreviewChannel& channel) : channel_(channel) {}
  ~ChannelConnection() { Close(); }

  bool Open() {
    Watch& w = *channel_.watcher;
    if (!ConnectWatch(w)) return false;
    socket_ = w.socket;
    TuneWatchSocket(w, socket_);
    tls_ = NewTlsSession();
    if (!tls_ || WatchStopSet(w) || !StartWatchTls(w, socket_, *tls_)) return false;
    WatchSetup setup = WatchSetupOf(w);
    setup.requireIdle = false;
    setup.takenUidNext = 0;
    setup.owedReport = false;
    dialogue_ = std::make_unique<WatchDialogue>(std::move(setup), GetTickCount64());
    return Drive();
  }

  bool Fetch(const PreviewRequestData& request, std::string& bytes) {
    if (!dialogue_) return false;
    dialogue_->StartFetch({request.uid, request.uidValidity, request.size, request.partialBytes},
                          GetTickCount64());
    if (!Drive()) return false;
    bytes = dialogue_->TakeFetched();
    return true;
  }

  bool IsOpen() const { return dialogue_ && !dialogue_->Ended(); }

  void Close() {
    dialogue_.reset();
    FreeTlsSession(tls_);
    ReplaceWatchSocket(*channel_.watcher, INVALID_SOCKET);
    socket_ = INVALID_SOCKET;
  }

 private:
  // Moves bytes until the dialogue is ready for a request; false when it ended or a stop came.
  bool Drive() {
    std::vector<char> buffer(kReadBlock);
    while (!WatchStopSet(*channel_.watcher)) {
      std::string out = dialogue_->TakeOutput();
      if (!out.empty() && !SendWatchBytes(socket_, *tls_, out)) return false;
      if (dialogue_->Ended()) return false;
      if (dialogue_->CurrentPhase() == WatchDialogue::Phase::Ready) return true;
      int got = 0;
      if (ReadWatchBytes(socket_, *tls_, buffer, got) <= 0) return false;
      if (got > 0)
        dialogue_->Feed(std::string_view(buffer.data(), static_cast<size_t>(got)),
                        GetTickCount64());
      dialogue_->Tick(GetTickCount64());
    }
    return false;
  }

  PreviewChannel& channel_;
  SOCKET socket_ = INVALID_SOCKET;
  TlsSessionPtr tls_;
  std::unique_ptr<WatchDialogue> dialogue_;
};

void Post(PreviewChannel& channel) {
  if (channel.watcher->window && channel.readyMessage)
    PostMessageW(channel.watcher->window, channel.readyMessage, channel.watcher->sequence, 0);
}

unsigned __stdcall WorkerEntry(void* parameter) {
  std::unique_ptr<PreviewChannelPtr> own(static_cast<PreviewChannelPtr*>(parameter));
  RunPreviewWorker(**own);
  return 0;
}

}  // namespace

std::optional<PreviewRequestData> BuildPreviewRequest(const MailBox& box, const MailItem& item,
                                                      std::uint64_t partialBytes) {
  if (item.ImapHeadersOnly != 1 || !item.Uidl || !item.Size) return std::nullopt;
  PreviewRequestData r;
  if (!ImapParseItemIdentity(box, item, r.uidValidity, r.uid)) return std::nullopt;
  if (!PlainNumber(*item.Size, r.size)) return std::nullopt;
  if (partialBytes == 0 && r.size > kWholeBodyMax) return std::nullopt;
  r.uidl = *item.Uidl;
  r.partialBytes = partialBytes;
  return r;
}

void PreviewChannel::SetRequests(PreviewRequestData request,
                                 std::vector<PreviewRequestData> prefetches) {
  std::lock_guard<std::mutex> lock(mutex);
  current = std::move(request);
  pending = true;
  prefetch.clear();
  for (PreviewRequestData& p : prefetches) {
    p.prefetch = true;
    prefetch.push_back(std::move(p));
  }
  if (wake) SetEvent(wake.Get());
}

std::optional<PreviewRequestData> PreviewChannel::TakeNext() {
  std::lock_guard<std::mutex> lock(mutex);
  for (;;) {
    std::optional<PreviewRequestData> next;
    if (pending && current) {
      pending = false;
      next = current;
    } else if (!prefetch.empty()) {
      next = std::move(prefetch.front());
      prefetch.pop_front();
    } else {
      return std::nullopt;
    }
    if (done.count(next->uidl)) continue;
    inFlight = next;
    return next;
  }
}

void PreviewChannel::AddResult(PreviewResultData result) {
  std::lock_guard<std::mutex> lock(mutex);
  if (result.success) {
    if (done.size() > kPreviewDoneSetMax) done.clear();
    done.insert(result.request.uidl);
  }
  results.push_back(std::move(result));
  inFlight.reset();
}

void PreviewChannel::CloseWaiting() {
  std::lock_guard<std::mutex> lock(mutex);
  if (pending && current) {
    PreviewResultData closedResult;
    closedResult.request = *current;
    closedResult.closed = true;
    results.push_back(std::move(closedResult));
    pending = false;
  }
}

std::vector<PreviewResultData> PreviewChannel::TakeResults() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<PreviewResultData> out;
  out.swap(results);
  return out;
}

void PreviewChannel::ForgetDone(const std::wstring& uidl) {
  std::lock_guard<std::mutex> lock(mutex);
  done.erase(uidl);
}

void RunPreviewWorker(PreviewChannel& channel) {
  Watch& w = *channel.watcher;
  SetThreadStopEvent(w.stopEvent.Get());
  ChannelConnection connection(channel);
  const DWORD idle = channel.connectionLimit == 1 ? kIdleOneConnectionMs : kIdleMs;
  HANDLE events[2] = {w.stopEvent.Get(), channel.wake.Get()};
  while (!WatchStopSet(w)) {
    std::optional<PreviewRequestData> request = channel.TakeNext();
    if (!request) {
      const DWORD waited = WaitForMultipleObjects(2, events, FALSE, idle);
      if (waited == WAIT_OBJECT_0 + 1) continue;
      break;  // stopped, timed out or failed
    }
    PreviewResultData result;
    result.request = *request;
    for (int attempt = 0; attempt < kAttempts && !result.success && !WatchStopSet(w); ++attempt) {
      if (!connection.IsOpen() && !connection.Open()) {
        connection.Close();
        continue;
      }
      if (connection.Fetch(*request, result.bytes)) {
        result.success = true;
      } else {
        connection.Close();
      }
    }
    channel.AddResult(std::move(result));
    Post(channel);
  }
  channel.CloseWaiting();
  connection.Close();
  SetThreadStopEvent(nullptr);
  w.finished = true;
  Post(channel);
}

bool StartPreviewWorker(const PreviewChannelPtr& channel) {
  Watch& w = *channel->watcher;
  w.stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  channel->wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!w.stopEvent || !channel->wake) {
    w.finished = true;
    return false;
  }
  auto reference = std::make_unique<PreviewChannelPtr>(channel);
  const uintptr_t thread = _beginthreadex(nullptr, 0, WorkerEntry, reference.get(), 0, nullptr);
  if (thread == 0) {
    w.finished = true;
    return false;
  }
  reference.release();
  w.thread.Reset(reinterpret_cast<HANDLE>(thread));
  return true;
}

void StopPreviewWorker(PreviewChannel& channel) { RequestWatchStop(*channel.watcher); }

}  // namespace velmo
