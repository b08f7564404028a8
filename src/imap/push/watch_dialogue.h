#pragma once
// The dialogue of one push connection without I/O: greeting, CAPABILITY, login, EXAMINE and
// the IDLE cycle, fed with received bytes and the time, answering with bytes to send and
// new-mail reports. The worker thread moves the bytes; tests drive it with tables.
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/imap_response.h"

namespace velmo {

// Limits of what a push server may send.
inline constexpr size_t kWatchMaxLine = 65536;
inline constexpr size_t kWatchMaxResponseLines = 100000;
inline constexpr size_t kWatchMaxResponseBytes = 1048576;
inline constexpr size_t kWatchMaxLinesBeforeIdle = 10000;
inline constexpr std::uint64_t kWatchLineWaitMs = 15000;
// Below the 29 minutes after which RFC 2177 lets a server drop an IDLE client.
inline constexpr std::uint64_t kWatchIdleRenewMs = 25ull * 60 * 1000;
// A body the preview channel fetches.
inline constexpr std::uint64_t kPreviewMaxBody = 67108864;
inline constexpr size_t kPreviewMaxLines = 10000;

enum WatchStatus { kWatchStarting = 0, kWatchWatching = 1, kWatchNoIdle = 2, kWatchFailed = 3 };

struct WatchSetup {
  bool folderMode = false;
  bool oneShot = false;
  bool oauth = false;
  // Without IDLE the connection only logs in and examines (the preview channel).
  bool requireIdle = true;
  std::wstring user;
  std::wstring password;  // wiped once the login command is built
  std::string xoauth2;    // the XOAUTH2 text for an OAuth login; wiped likewise
  std::wstring folder;
  std::uint32_t takenUidNext = 0;         // from the previous watcher of the folder
  std::uint32_t previousUidValidity = 0;  // folder watchers: 0 when none
  bool owedReport = false;
};

// What one received line says, read from its tokens.
struct WatchLineFacts {
  bool untagged = false;      // "* ..."
  bool continuation = false;  // "+ ..."
  std::string tag;            // of a tagged line
  std::string status;         // OK, NO, BAD, BYE, PREAUTH, or empty
  bool hasUidValidity = false;
  bool hasUidNext = false;
  std::uint32_t uidValidity = 0;
  std::uint32_t uidNext = 0;
  bool hasExists = false;
  bool hasExpunge = false;
  std::uint32_t number = 0;  // of EXISTS or EXPUNGE
  bool capabilityIdle = false;
};

// Reads a line (without CR LF) with the response reader; false when it is malformed or
// incomplete (a number out of range, a response code value that is not a number).
bool InspectWatchLine(std::string_view line, WatchLineFacts& facts);

// One body the preview channel asks for.
struct PreviewFetchRequest {
  std::uint32_t uid = 0;
  std::uint32_t uidValidity = 0;
  std::uint64_t size = 0;          // the item's size
  std::uint64_t partialBytes = 0;  // 0 = the whole message
};

class WatchDialogue {
 public:
  enum class Phase {
    Greeting,
    Capability,
    Login,
    Examine,
    IdleStart,
    Idling,
    Done,
    Ready,
    Fetching,
    Ended
  };

  WatchDialogue(WatchSetup setup, std::uint64_t nowMs);
  WatchDialogue(const WatchDialogue&) = delete;
  WatchDialogue& operator=(const WatchDialogue&) = delete;
  ~WatchDialogue();

  void Feed(std::string_view bytes, std::uint64_t nowMs);
  // Time-outs and the renewal of the IDLE.
  void Tick(std::uint64_t nowMs);
  // The bytes to send next; the caller wipes them after sending (a login carries a secret).
  std::string TakeOutput();
  // New-mail reports since the last call.
  int TakeReports();

  Phase CurrentPhase() const { return phase_; }
  bool Ended() const { return phase_ == Phase::Ended; }
  // Why the dialogue ended; null while it runs and after a one-shot check that went well.
  const char* Failure() const { return failure_; }
  int Status() const { return status_; }
  std::uint32_t UidNext() const { return uidNext_; }
  std::uint32_t UidValidity() const { return uidValidity_; }
  bool OwedReport() const { return owed_; }
  // When Tick has something to do next.
  std::uint64_t Deadline() const { return deadline_; }

  // Ready (a connection without IDLE): sends the FETCH of one body. A fetch that fails ends
  // the dialogue; one that succeeds returns to Ready with the bytes in TakeFetched.
  void StartFetch(const PreviewFetchRequest& request, std::uint64_t nowMs);
  std::string TakeFetched() { return std::move(fetched_); }

 private:
  void OnLine(std::string_view line, std::uint64_t nowMs);
  void OnFetchLine(std::string_view line, std::uint64_t nowMs);
  void OnFetchRead(ImapRead read);
  void FetchResponseDone();
  bool Inspect(const WatchLineFacts& facts);
  void OnTagged(const WatchLineFacts& facts, std::uint64_t nowMs);
  void AfterCapability(std::uint64_t nowMs);
  void AfterExamine(std::uint64_t nowMs);
  void StartIdle(std::uint64_t nowMs);
  void Send(std::string_view line, std::uint64_t nowMs);
  void Report();
  void Fail(const char* why);
  void FinishOk();
  std::string Tag() const;

  WatchSetup setup_;
  Phase phase_ = Phase::Greeting;
  int status_ = kWatchStarting;
  const char* failure_ = nullptr;
  std::string buffer_;
  std::string output_;
  bool preauth_ = false;
  bool idleSupported_ = false;
  int tagNumber_ = 0;
  size_t responseLines_ = 0;
  size_t responseBytes_ = 0;
  std::uint64_t deadline_ = 0;
  std::uint32_t uidNext_ = 0;
  std::uint32_t uidValidity_ = 0;
  std::uint32_t exists_ = 0;
  bool owed_ = false;
  int reports_ = 0;
  // The fetch in progress.
  PreviewFetchRequest fetch_;
  std::uint64_t expected_ = 0;
  int fetchNumber_ = 3;
  ImapResponseReader reader_;
  bool readerBusy_ = false;
  std::uint64_t literalLeft_ = 0;
  bool fetchSeen_ = false;
  bool fetchComplete_ = false;
  std::string fetched_;
};

}  // namespace velmo
