#pragma once
// The synchronisation of an account's cached box with its selected folder: what to search,
// which messages to fetch and in which batches, what the answers change in the box, and
// what leaves it. It alone changes the box and raises the events for the box's holders; it
// speaks to the server only through the driver's operations (imap_driver.h), and its disk
// and clock work (uid-next records, large-message files, today's date, the receive stamp)
// goes through the ports it is given.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/box_change.h"
#include "core/mail_box.h"
#include "core/secret_text.h"
#include "core/session_event.h"
#include "imap/imap_driver.h"
#include "imap/imap_large_message.h"
#include "store/uid_next.h"

namespace velmo {

class ImapSyncPorts {
 public:
  virtual std::optional<UidNextRecord> ReadFastCheck(const std::wstring& file,
                                                     const std::string& key) = 0;
  // The file a message above the in-memory limit is streamed to.
  virtual std::unique_ptr<LargeMailWriter> NewLargeFile(std::uint64_t size) = 0;
  virtual SYSTEMTIME Today() = 0;
  // The receive stamp (a FILETIME value).
  virtual std::uint64_t Now() = 0;

 protected:
  ~ImapSyncPorts() = default;
};

// The real ones: uid-next records beside the mail files, "LargeMail" in the data folder, the
// local clock (or a fixed date).
class ImapSystemPorts final : public ImapSyncPorts {
 public:
  ImapSystemPorts(std::wstring dataFolder, const SYSTEMTIME& today)
      : dataFolder_(std::move(dataFolder)), today_(today) {}
  std::optional<UidNextRecord> ReadFastCheck(const std::wstring& file,
                                             const std::string& key) override;
  std::unique_ptr<LargeMailWriter> NewLargeFile(std::uint64_t size) override;
  SYSTEMTIME Today() override;
  std::uint64_t Now() override;

 private:
  std::wstring dataFolder_;
  SYSTEMTIME today_;
};

inline constexpr int kDefaultImapPort = 993;
inline constexpr std::uint64_t kImapMaxBodyLiteral = 67108864;
inline constexpr size_t kImapMaxUids = 1000000;
inline constexpr size_t kImapMetadataBatch = 200;
// Bodies fetched by one command: at most this many, of together at most this many bytes
// (one message above the byte count travels alone).
inline constexpr size_t kBodyBatchCount = 200;
inline constexpr std::uint64_t kBodyBatchBytes = 16u * 1024 * 1024;
// A body literal may exceed the size its message was listed with by this much before it is
// refused at its announcement.
inline constexpr std::uint64_t kImapLiteralAllowance = 1024;

enum class ImapMode { kReceive, kExecute };

// The global settings the session reads.
struct ImapOptions {
  int ImapLazyBody = 1;
  int ImapPartialKB = 32;
  int ImapHeaderBatch = 50;
};

// What the fast check records after a run, written by ImapSaveFastCheckState.
struct ImapFastCheckState {
  std::wstring fileName;
  std::string key;
  std::uint32_t uidValidity = 0;
  std::uint32_t uidNext = 0;
  std::uint32_t count = 0;
};

// What the caller (the cycle, velmo-tool) asks of one run. It travels whole from the cycle
// through the runner into the session setup.
struct ImapRunRequest {
  bool catalogRefresh = false;  // list the folders and refresh the catalog
  // Push on a per-message store: append rows instead of rebuilding the list.
  bool incrementalList = false;
  std::wstring fastCheckFile;  // the box's mail file name: use and record the fast check
  // The one item to fetch (execution); null for a normal execution.
  MailItem* singleItem = nullptr;
  bool singleAllowsPartial = false;  // the partial limit may apply to it
  const SecretText* lastEnteredPassword = nullptr;
  // New mail of an earlier check is still waiting to be noticed: keep the New flags.
  bool keepNewFlags = false;
  // A push folder check: the box the run works on instead of the account's own (not shown).
  MailBox* target = nullptr;
};

// The run's request with what the session needs around it.
struct ImapSessionSetup : ImapRunRequest {
  ImapOptions options;
  // Where "LargeMail" lives (data folder with its final "\").
  std::wstring dataFolder;
  // Part of the fast-check key: the store choice.
  std::wstring mailboxStore;
  // The Gmail IMAP host that OAuth accounts must use.
  std::wstring gmailImapHost = L"imap.gmail.com";
  // The XOAUTH2 text of a user; the default asks the token broker.
  std::function<bool(std::wstring_view user, std::string& out)> xoauth2;
  // Today's local date for "SINCE" (tests fix it); zero = the clock.
  SYSTEMTIME today{};
  // The disk and clock work of the synchronisation; null: the real ones (dataFolder, today).
  ImapSyncPorts* ports = nullptr;
  // The road every change to the box's items takes (the window's); null: one nobody hears.
  BoxChanges* changes = nullptr;
  // Literal limit of bodies (tests lower it to exercise the large-message path).
  std::uint64_t maxBodyLiteral = kImapMaxBodyLiteral;
  // How many bodies, of together how many bytes, one command fetches (tests lower them).
  size_t bodyBatchCount = kBodyBatchCount;
  std::uint64_t bodyBatchBytes = kBodyBatchBytes;
};

// The session raises the sessions' one event vocabulary.
using ImapEventKind = SessionEventKind;
using ImapEvent = SessionEvent;

class ImapHost {
 public:
  virtual ~ImapHost() = default;
  // One command line (CR LF included). False when the transport failed.
  virtual bool Send(std::string_view bytes) = 0;
  virtual void OnEvent(const ImapEvent& event) = 0;
};

// What a run achieved; readable until the next run begins.
struct ImapSyncResult {
  int received = 0;
  int deleted = 0;
  int newItems = 0;
  int removedVanished = 0;
  bool singleFetched = false;
  std::optional<ImapFastCheckState> pendingFast;
};

class ImapSync final : public ImapDriverClient {
 public:
  ImapSync() = default;
  ImapSync(const ImapSync&) = delete;
  ImapSync& operator=(const ImapSync&) = delete;

  // A run of the mode for the box (its identity and folder fixed by the caller).
  void Begin(ImapMode mode, const ImapSessionSetup& setup, ImapSyncPorts& ports, ImapDriver& driver,
             const MailBox& box, std::string identity, std::wstring folder);
  // Drops the run (a half-written large file is deleted); the result stays.
  void Reset();
  // After a failure: the half-written large file goes at once.
  void DropLargeFile();
  // The box, the host and whether the box is listed, for the data about to be fed.
  void Attach(MailBox& box, ImapHost& host, bool shown);

  const ImapSyncResult& Result() const { return result_; }
  bool LargeFileOpen() const { return run_.writer && run_.writer->IsOpen(); }

  // ImapDriverClient.
  void OnLoggedIn(std::optional<std::vector<ListEntry>>&& folders) override;
  void OnData(ImapStep step, ImapResponse& response) override;
  ImapLiteralPlan OnBodyLiteral(const ImapResponse& sofar, std::uint64_t size) override;
  void OnFileBytes(std::string_view bytes) override;
  void OnDone(ImapStep step) override;
  void OnNote(std::wstring text) override;
  bool Send(std::string_view bytes) override;

 private:
  void Status(std::wstring text);
  void Emit(ImapEvent&& event);

  void AfterSelect();
  void CollectCandidates();
  void CollectTargets();
  void SendSearch();
  void OnSearch(const ImapResponse& response);
  void AfterSearch();
  void NextMetadataBatch();
  void OnMetadata(const ImapResponse& response);
  void EvaluateMetadata();
  void NextHeaderBatch();
  void OnFetchComplete(ImapStep step, ImapResponse& response);
  void OnHeaderResponse(std::uint32_t uid, std::int64_t size, bool seen, bool deleted,
                        std::string&& header);
  void StoreHeaderBatch();
  bool TryReadopt(MailItem& fresh, bool seen);
  void AddNewItem(std::unique_ptr<MailItem> item);
  void BodyLoop();
  void ReceiveBodyLoop();
  void ExecuteBodyLoop();
  // One UID FETCH for the bodies; targets: the execute-mode items (null in receive mode);
  // largeSize: the message goes to its large-message file (a batch of one).
  void FetchBodies(const std::vector<std::uint32_t>& uids, const std::vector<MailItem*>& targets,
                   bool partial, std::uint32_t largeSize);
  bool InBodyBatch(std::uint32_t uid) const;
  void OnBodyResponse(std::uint32_t uid, std::int64_t size, std::string&& bytes);
  // The largest literal the body batch may still take for the message (0: UID not yet known).
  std::uint64_t BodyLiteralLimit(std::uint32_t uid) const;
  void StoreBody();
  void StoreLargeBody();
  void StoreOneBody(std::uint32_t uid, MailItem* target, const std::string& bytes);
  // Body buffers of a stored batch serve the next batch's literals, so that a long run does
  // not leave the heap full of freed holes of message size.
  std::string TakeSpareBuffer(size_t size);
  void RecycleBuffer(std::string&& buffer);
  void SendDeletions();
  void AfterExpunge();
  void Finish();
  void PruneVanished();
  void UpdateList();
  void Logout();
  void BuildKnownIdentities();
  bool InBox(const MailItem* item) const;
  std::uint32_t UidOf(const MailItem& item) const;
  std::wstring IdentityOf(std::uint32_t uid) const;
  std::uint64_t Stamp();

  struct Metadata {
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
    bool seen = false;
    bool deleted = false;
  };
  struct HeaderRecord {
    std::uint32_t size = 0;
    bool seen = false;
    bool deleted = false;
    std::string header;
  };
  struct BodyRequest {
    std::uint32_t uid = 0;
    MailItem* target = nullptr;
  };
  struct BodyResponse {
    bool received = false;
    std::uint32_t uid = 0;
    std::int64_t size = -1;
    std::string bytes;
  };

  // Everything one run knows; a new run starts from a fresh record.
  struct Run {
    ImapMode mode = ImapMode::kReceive;
    ImapSessionSetup setup;
    ImapSyncPorts* ports = nullptr;
    ImapDriver* driver = nullptr;
    std::string identity;
    std::wstring folder;

    // Settings snapshot.
    std::uint64_t partialLimit = 0;
    size_t headerBatch = 50;
    bool lazy = false;
    bool fastCheck = false;
    std::string fastKey;
    std::uint64_t largeLimit = kImapMaxBodyLiteral;

    std::vector<std::uint32_t> uids;
    size_t uidPos = 0;
    std::uint32_t serverCount = 0;
    std::vector<Metadata> metadata;
    std::unordered_map<std::uint32_t, size_t> metaIndex;
    std::map<std::uint32_t, HeaderRecord> headers;
    std::set<std::uint32_t> batch;
    std::unordered_set<std::wstring> known;
    std::map<std::wstring, std::vector<MailItem*>> candidates;
    std::vector<MailItem*> targets;
    size_t targetPos = 0;
    std::vector<std::uint32_t> deleteUids;
    std::vector<MailItem*> deleteItems;
    std::set<std::uint32_t> largeUids;
    std::uint32_t lowerBound = 0;
    std::uint32_t previousCount = 0;
    std::uint64_t runStamp = 0;
    size_t metaPos = 0;
    std::uint32_t requestedUid = 0;
    bool partialRequested = false;
    std::vector<BodyRequest> bodyBatch;  // in the order requested
    std::uint64_t batchBudget = 0;       // literal bytes the batch may take, and taken so far
    std::uint64_t batchTaken = 0;
    std::uint64_t batchLargest = 0;  // the largest listed size in the batch
    std::map<std::uint32_t, BodyResponse> bodies;
    std::unique_ptr<LargeMailWriter> writer;
    std::vector<std::string> spare;
    std::uint64_t spareBytes = 0;  // capacity held in spare, at most one batch's byte count
    BoxChanges* changes = nullptr;
    int announced = 0;  // items the holders were told of
    bool firstAdded = false;
    bool rebuildList = false;
    // Receive runs that searched the folder drop cached items of other generations; after a
    // full listing (serverUids) also those whose message is gone.
    std::vector<std::uint32_t> serverUids;
    bool pruneListed = false;
    bool fullListing = false;
  };

  // Per call.
  MailBox* box_ = nullptr;
  ImapHost* host_ = nullptr;
  bool shown_ = false;

  Run run_;
  ImapSyncResult result_;
  BoxChanges ownChanges_;
};

}  // namespace velmo
