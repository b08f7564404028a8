#pragma once
// The IMAP operations over one connection, without I/O: greeting, capabilities, login, and
// the commands the synchronisation asks for (list, select, search, fetch of a UID set,
// store, expunge, logout). It cuts the bytes into responses with the framer and the
// response reader, hands their data to its client, and never touches a box: what the
// answers mean for the cache is the synchronisation's business (imap_sync.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_text.h"
#include "imap/imap_folders.h"
#include "imap/imap_framer.h"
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

inline constexpr size_t kImapMaxFetchText = 4194303;
inline constexpr std::uint64_t kImapMaxHeaderLiteral = 262144;
// Untagged responses one command may bring beyond those it asked for (its FETCH records,
// the folder list): a server that never stops talking is cut off after them.
inline constexpr size_t kImapUntaggedAllowance = 1000;

// Who logs in, and with what.
struct ImapLogin {
  std::wstring user;
  std::wstring server;
  bool googleOAuth = false;
  bool tlsAllowed = false;
  std::wstring gmailImapHost;
  // The XOAUTH2 text of a user; empty: the token broker's.
  std::function<bool(std::wstring_view user, std::string& out)> xoauth2;
  // The first non-empty of these is the password.
  std::vector<const SecretText*> passwords;
  // The folder list is read before the client is told the login is done.
  bool listFolders = false;
  // A refused LIST goes on as if the server held no folders.
  bool listMayFail = false;
};

// How an announced body literal is taken.
struct ImapLiteralPlan {
  bool toFile = false;  // its bytes go to ImapDriverClient::OnFileBytes
  std::string buffer;   // for one kept in memory: a buffer whose capacity it may reuse
};

class ImapDriverClient {
 public:
  // Logged in, with the folder list when it was asked for and not refused.
  virtual void OnLoggedIn(std::optional<std::vector<ListEntry>>&& folders) = 0;
  // A SEARCH or FETCH response of the running operation.
  virtual void OnData(ImapStep step, ImapResponse& response) = 0;
  // A body literal of the running fetch was announced; raises to refuse it.
  virtual ImapLiteralPlan OnBodyLiteral(const ImapResponse& sofar, std::uint64_t size) = 0;
  virtual void OnFileBytes(std::string_view bytes) = 0;
  // The running operation completed with OK.
  virtual void OnDone(ImapStep step) = 0;
  // A command sent (the password and token masked) or a folder passed over: for the log.
  virtual void OnNote(std::wstring text) = 0;
  // One command line, CR LF included; false when the transport failed.
  virtual bool Send(std::string_view bytes) = 0;

 protected:
  ~ImapDriverClient() = default;
};

class ImapDriver : private ImapFrameSink {
 public:
  ImapDriver();
  ImapDriver(const ImapDriver&) = delete;
  ImapDriver& operator=(const ImapDriver&) = delete;

  void Begin(ImapLogin login);
  void Reset();
  // One block of bytes; raises ImapFailure.
  void Feed(std::string_view block, ImapDriverClient& client);

  // The operations; each ends in OnDone of its step.
  void Select(const std::wstring& folder);
  void Search(const std::string& criteria);
  void FetchMetadata(const std::vector<std::uint32_t>& uids);
  void FetchHeaders(const std::vector<std::uint32_t>& uids);
  // partialBytes: only the first bytes of each message (0: the whole message).
  void FetchBodies(const std::vector<std::uint32_t>& uids, std::uint64_t partialBytes);
  void StoreDeleted(const std::vector<std::uint32_t>& uids);
  void Expunge(const std::vector<std::uint32_t>& uids);
  void Logout();

  int Step() const { return step_; }
  // 100 + step while a command runs, -1 once LOGOUT was sent, 0 before any command.
  int ProtocolState() const { return protocolState_; }
  bool UidExpunge() const { return uidExpunge_; }
  // Of the last SELECT; 0 until the server gave them.
  std::uint32_t UidValidity() const { return uidValidity_; }
  std::uint32_t UidNext() const { return uidNext_; }
  size_t LiteralCapacity() const { return reader_.LiteralCapacity(); }

 private:
  // ImapFrameSink.
  void OnLine(std::string_view line) override;
  void OnLiteralBytes(std::string_view bytes) override;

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
  void LoggedIn();
  // expected: the untagged responses the command asks for.
  void Command(const std::string& text, ImapStep step, std::wstring_view shownAs = {},
               size_t expected = 0);

  ImapLogin login_;
  ImapDriverClient* client_ = nullptr;
  ImapFramer framer_;
  ImapResponseReader reader_;
  ImapStep step_ = kImapGreeting;
  int protocolState_ = 0;
  std::uint32_t tagCounter_ = 0;
  std::string tag_;
  bool uidExpunge_ = false;
  bool preauthenticated_ = false;
  bool oauth_ = false;
  bool literalInFetch_ = false;  // the response being read carried its literal
  bool literalToFile_ = false;
  bool listLiteral_ = false;  // a LIST name came as a literal: its line ends after it
  std::uint64_t partialBytes_ = 0;
  size_t untagged_ = 0;  // untagged responses since the command, and their cap
  size_t untaggedCap_ = kImapUntaggedAllowance;
  std::vector<ListEntry> listEntries_;
  std::uint32_t uidValidity_ = 0;
  std::uint32_t uidNext_ = 0;
};

}  // namespace velmo
