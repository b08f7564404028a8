#pragma once
// The foreground IMAP session without I/O. It is fed the byte blocks the connection reads
// (passed whole, up to 32 KiB) and answers through its host with the command lines to send
// and with events for the list, the viewer and the shell. One small handler per step; the
// mailbox synchronisation after SELECT lives in imap_sync.cpp.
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

#include "core/mail_box.h"
#include "core/secret_text.h"
#include "imap/imap_folders.h"
#include "imap/imap_framer.h"
#include "imap/imap_large_message.h"
#include "imap/imap_response.h"

namespace velmo {

enum ImapStep : int {
  kImapGreeting = 0,
  kImapCapability = 1,
  kImapLogin = 2,
  kImapList = 3,
  kImapSelect = 4,
  kImapSearch = 5,
  kImapFetchMetadata = 6,
  kImapFetchHeaders = 7,
  kImapFetchBody = 8,
  kImapStoreDeleted = 9,
  kImapExpunge = 10,
  kImapLogout = 11,
};

inline constexpr int kDefaultImapPort = 993;
inline constexpr size_t kImapMaxFetchText = 4194303;
inline constexpr std::uint64_t kImapMaxHeaderLiteral = 262144;
inline constexpr std::uint64_t kImapMaxBodyLiteral = 67108864;
inline constexpr size_t kImapMaxUids = 1000000;
inline constexpr size_t kImapMetadataBatch = 200;
// Bodies fetched by one command: at most this many, of together at most this many bytes
// (one message above the byte count travels alone).
inline constexpr size_t kBodyBatchCount = 200;
inline constexpr std::uint64_t kBodyBatchBytes = 16u * 1024 * 1024;
inline constexpr size_t kImapMaxErrorText = 255;
// A body literal may exceed the size its message was listed with by this much before it is
// refused at its announcement.
inline constexpr std::uint64_t kImapLiteralAllowance = 1024;
// Untagged responses one command may bring beyond those it asked for (its FETCH records,
// the folder list): a server that never stops talking is cut off after them.
inline constexpr size_t kImapUntaggedAllowance = 1000;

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

struct ImapSessionSetup {
  ImapOptions options;
  // Per-run requests.
  bool catalogRefresh = false;
  bool incrementalList = false;
  std::wstring fastCheckFile;  // empty = no fast check
  // The one item to fetch (execution); null for a normal execution.
  MailItem* singleItem = nullptr;
  bool singleAllowsPartial = false;
  const SecretText* lastEnteredPassword = nullptr;
  // New mail of an earlier check is still waiting to be noticed: keep the New flags.
  bool keepNewFlags = false;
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
  // Literal limit of bodies (tests lower it to exercise the large-message path).
  std::uint64_t maxBodyLiteral = kImapMaxBodyLiteral;
  // How many bodies, of together how many bytes, one command fetches (tests lower them).
  size_t bodyBatchCount = kBodyBatchCount;
  std::uint64_t bodyBatchBytes = kBodyBatchBytes;
};

enum class ImapEventKind {
  kStatus,          // text
  kListUpdate,      // count: rows from here on are new (-1 = rebuild the whole list)
  kItemUpdated,     // item: fetched in place; the viewer and its row are refreshed
  kItemsRemoving,   // items: leave the box and are freed after this event
  kCloseViewer,     // before deleted items leave the box
  kNewMail,         // count new messages stored
  kCatalogChanged,  // the account's folder catalog changed: rebuild the tree
  kLargeSaved,      // text: the path of a large message's file
};

struct ImapEvent {
  ImapEventKind kind = ImapEventKind::kStatus;
  std::wstring text;
  int count = 0;
  MailItem* item = nullptr;
  std::vector<const MailItem*> items;
  bool shown = false;
};

class ImapHost {
 public:
  virtual ~ImapHost() = default;
  // One command line (CR LF included). False when the transport failed.
  virtual bool Send(std::string_view bytes) = 0;
  virtual void OnEvent(const ImapEvent& event) = 0;
};

class ImapSession : private ImapFrameSink {
 public:
  ImapSession() = default;
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;
  ~ImapSession();

  // Prepares a session that waits for the greeting; the binding is taken with the first
  // block.
  void Begin(ImapMode mode, const ImapSessionSetup& setup);
  // Destroys what the session holds (a half-written large file is deleted).
  void Reset();
  bool Active() const { return begun_; }

  ImapMode Mode() const { return mode_; }
  int Step() const { return step_; }
  // 100 + step while a command runs, -1 once LOGOUT was sent, 0 before any command.
  int ProtocolState() const { return protocolState_; }
  bool Finished() const { return protocolState_ == -1; }
  bool SingleItemFetched() const { return singleFetched_; }
  const std::optional<ImapFastCheckState>& PendingFastCheck() const { return pendingFast_; }
  int Received() const { return received_; }
  int Deleted() const { return deleted_; }
  int NewItems() const { return newItems_; }
  int RemovedVanished() const { return removedVanished_; }
  // The most the session holds for literals not yet stored.
  size_t LiteralCapacity() const;
  bool LargeWriterOpen() const { return writer_ && writer_->IsOpen(); }

 private:
  friend int ImapReceiveData(ImapSession&, ImapHost&, const char*, size_t, std::wstring&, MailBox&,
                             bool);
  friend int ImapExecuteData(ImapSession&, ImapHost&, const char*, size_t, std::wstring&, MailBox&,
                             bool);
  int HandleData(ImapMode mode, ImapHost& host, std::string_view block, std::wstring& error,
                 MailBox& box, bool shown);
  void Bind(MailBox& box);
  bool BindingHolds(const MailBox& box, ImapHost& host, ImapMode mode) const;

  // ImapFrameSink.
  void OnLine(std::string_view line) override;
  void OnLiteralBytes(std::string_view bytes) override;

  // Response handling (imap_session.cpp).
  void Handle(ImapRead state);
  void OnUnreadable();
  void OnResponse(ImapResponse& response);
  void OnGreeting(const ImapResponse& response);
  void OnSelectCode(const ImapResponse& response);
  void OnListResponse(const ImapResponse& response);
  void OnLiteralAnnounced();
  void OnFetchLiteralAnnounced(std::uint64_t size);
  void OnTagged(const std::string& status);
  void Advance();
  void Login();
  void SendSelect();
  void AfterLogin();
  // expected: the untagged responses the command asks for.
  void Command(const std::string& text, int step, std::wstring_view shownAs = {},
               size_t expected = 0);
  void Status(std::wstring text);
  void Emit(ImapEvent&& event);

  // Synchronisation (imap_sync.cpp).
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
  void OnFetchComplete(ImapResponse& response);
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

  // Per call.
  MailBox* box_ = nullptr;
  ImapHost* host_ = nullptr;
  bool shown_ = false;

  // Binding.
  bool begun_ = false;
  bool bound_ = false;
  ImapMode mode_ = ImapMode::kReceive;
  ImapSessionSetup setup_;
  const MailBox* boundBox_ = nullptr;
  const ImapHost* boundHost_ = nullptr;
  int port_ = 0;
  std::wstring server_, user_, folder_;
  std::string identity_;

  // Conversation.
  int step_ = kImapGreeting;
  int protocolState_ = 0;
  std::uint32_t tagCounter_ = 0;
  std::string tag_;
  bool uidExpunge_ = false;
  bool preauthenticated_ = false;
  bool oauth_ = false;

  // Framing and responses.
  ImapFramer framer_;
  ImapResponseReader reader_;
  std::unique_ptr<LargeMailWriter> writer_;
  bool literalInFetch_ = false;  // the response being read carried its literal
  bool listLiteral_ = false;     // a LIST name came as a literal: its line ends after it
  size_t untagged_ = 0;          // untagged responses since the command, and their cap
  size_t untaggedCap_ = kImapUntaggedAllowance;
  std::vector<ListEntry> listEntries_;

  // Mailbox generation.
  std::uint32_t uidValidity_ = 0;
  std::uint32_t uidNext_ = 0;

  // Settings snapshot.
  std::uint64_t partialLimit_ = 0;
  size_t headerBatch_ = 50;
  bool lazy_ = false;
  bool listWanted_ = false;
  bool fastCheck_ = false;
  std::string fastKey_;
  int incrementalStart_ = -1;

  // Synchronisation state.
  std::vector<std::uint32_t> uids_;
  size_t uidPos_ = 0;
  std::uint32_t serverCount_ = 0;
  std::vector<Metadata> metadata_;
  std::unordered_map<std::uint32_t, size_t> metaIndex_;
  std::map<std::uint32_t, HeaderRecord> headers_;
  std::set<std::uint32_t> batch_;
  std::unordered_set<std::wstring> known_;
  std::map<std::wstring, std::vector<MailItem*>> candidates_;
  std::vector<MailItem*> targets_;
  size_t targetPos_ = 0;
  std::vector<std::uint32_t> deleteUids_;
  std::vector<MailItem*> deleteItems_;
  std::set<std::uint32_t> largeUids_;
  std::uint32_t lowerBound_ = 0;
  std::uint32_t previousCount_ = 0;
  std::uint64_t runStamp_ = 0;
  size_t metaPos_ = 0;
  std::uint32_t requestedUid_ = 0;
  bool partialRequested_ = false;
  std::vector<BodyRequest> bodyBatch_;  // in the order requested
  std::uint64_t batchBudget_ = 0;       // literal bytes the batch may take, and taken so far
  std::uint64_t batchTaken_ = 0;
  std::map<std::uint32_t, BodyResponse> bodies_;
  std::vector<std::string> spare_;
  std::uint64_t spareBytes_ = 0;  // capacity held in spare_, at most one batch's byte count
  bool firstAdded_ = false;
  bool rebuildList_ = false;
  bool singleFetched_ = false;
  int newItems_ = 0;
  int received_ = 0;
  int deleted_ = 0;
  std::optional<ImapFastCheckState> pendingFast_;
  // Receive runs that searched the folder drop cached items of other generations; after a
  // full listing (serverUids_) also those whose message is gone.
  std::vector<std::uint32_t> serverUids_;
  bool pruneListed_ = false;
  bool fullListing_ = false;
  std::uint64_t largeLimit_ = kImapMaxBodyLiteral;
  int removedVanished_ = 0;
};

// The two handlers the cycle installs: 1 = keep the connection; 0 = failed, with the
// message (English, at most 255 characters) in error.
int ImapReceiveData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown);
int ImapExecuteData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown);

// After the run (and after the box was saved): writes the recorded fast-check state when the
// run ended normally. False when a state was due and could not be written.
bool ImapSaveFastCheckState(const std::optional<ImapFastCheckState>& pending, bool success);

}  // namespace velmo
