#pragma once
// One box: the save box, the send box or a mail account, with its settings, run-time state
// and items.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_item.h"
#include "core/secret_text.h"

namespace velmo {

// Receive filter actions.
enum FilterAction : int {
  kFilterActionDontReceive = 0,
  kFilterActionReceive = 1,
  kFilterActionReceiveMark = 2,
  kFilterActionDeleteMark = 3,
  kFilterActionRead = 4,
  kFilterActionSave = 5,
};

struct FilterRule {
  int Enable = 0;
  int Action = 0;
  std::wstring Header1;   // field name with its colon, or "body"
  std::wstring Content1;  // wildcard pattern
  std::wstring Header2;   // empty = no second condition
  std::wstring Content2;
};

// Where an item's header block stands in the stored file (the data file, or the index of the
// per-message store): a changed mark can then be written in place.
struct StoredPlace {
  const MailItem* item = nullptr;  // compared only, never followed
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // the header lines and the empty line
};

// State of the last successful load or save of the box's data file.
struct BoxSaveState {
  std::array<std::uint8_t, 32> Digest{};
  FILETIME LastWrite{};
  std::wstring FileName;   // at most kSaveStateFileNameSize - 1 characters
  std::wstring StoreName;  // at most kSaveStateStoreNameSize - 1 characters
  int SaveMode = 0;
  int Valid = 0;
  // The items' places, sorted by item; they describe the file while its last-write time is
  // PlacesTime (a mark written in place moves that time on, and clears Valid: the digest no
  // longer describes the file).
  std::vector<StoredPlace> Places;
  FILETIME PlacesTime{};
};

// Sizes of the fixed text fields, terminating NUL included (stored length is one less).
inline constexpr size_t kImapFolderSize = 128;
inline constexpr size_t kImapFolderListSize = 8192;
inline constexpr size_t kReceiveCacheIdSize = 33;
inline constexpr size_t kCurrentFolderSize = 128;
inline constexpr size_t kFolderKeySize = 65;
inline constexpr size_t kSaveStateFileNameSize = 128;
inline constexpr size_t kSaveStateStoreNameSize = 32;

// At most this many items in one box.
inline constexpr int kMaxBoxItems = 1000000;

// The settings and run-time state of a box, without its items: copyable, so that a run can
// work on a temporary copy of an account.
struct MailBoxRecord {
  // Identity and receiving.
  OptText Name;
  OptText Server;
  int ReceiveProtocol = 0;  // 0 POP3, 1 IMAP
  int GoogleOAuth = 0;
  int ImapDays = 0;
  std::wstring ImapFolder;
  std::wstring ImapHiddenFolders;
  std::wstring ImapNotifyFolders;
  std::wstring ReceiveCacheId;  // empty or 32 lowercase hex digits
  int ReceiveLegacySlot = 0;    // n >= 1: legacy data file number n - 1
  int Port = 0;
  OptText User;
  SecretText Pass;
  int APOP = 0;
  int PopSSL = 0;
  int PopSSLType = 0;
  int PopSSLVerify = 0;
  int NoRETR = 0;
  int NoUIDL = 0;
  int MailCnt = 0;
  int MailSize = 0;
  OptBytes LastMessageId;  // system code page
  int LastNo = 0;
  int CyclicFlag = 0;

  // Sending.
  OptText SmtpServer;
  int SmtpPort = 0;
  OptText UserName;
  OptText MailAddress;
  OptText Signature;
  OptText ReplyTo;
  int MyAddr2Bcc = 0;
  OptText BccAddr;
  int PopBeforeSmtp = 0;
  int SmtpAuth = 0;
  int SmtpAuthType = 0;  // 0 automatic, 1 CRAM-MD5, 2 LOGIN, 3 PLAIN
  int AuthUserPass = 0;
  OptText SmtpUser;
  SecretText SmtpPass;
  int SmtpSSL = 0;
  int SmtpSSLType = 0;
  int SmtpSSLVerify = 0;

  // Filters.
  int FilterEnable = 0;
  std::vector<FilterRule> Filters;

  // Run-time state, never written to the settings.
  SecretText TmpPass;
  SecretText SmtpTmpPass;
  std::uint32_t ServerAddress = 0;
  std::uint32_t SmtpServerAddress = 0;
  std::wstring CurrentFolder;  // empty = ImapFolder
  std::wstring FolderKey;
  BoxSaveState SaveState;
  // The last load read on past a damaged item (now not downloaded); the next save keeps
  // the file as it was beside it (".damaged") before replacing it.
  int RepairedOnLoad = 0;
  int NewMail = 0;
  int Unread = 0;
};

// The fields of a box; MailBox adds how its items are let go.
struct MailBoxFields : MailBoxRecord {
  // The messages in box order; slots may be null until the array is compacted. Remove
  // items with FreeItems, which leaves the ones a composer edits to that composer.
  std::vector<ItemPtr> Items;
};

struct MailBox : MailBoxFields {
  MailBox() = default;
  MailBox(MailBox&&) = default;
  // The items go through FreeItems, so that a composer's item survives its box.
  MailBox& operator=(MailBox&& other) noexcept;
  ~MailBox();

  int ItemCount() const { return static_cast<int>(Items.size()); }
  int ItemCapacity() const { return static_cast<int>(Items.capacity()); }
  MailItem* ItemAt(int index) const {
    return index >= 0 && index < ItemCount() ? Items[static_cast<size_t>(index)].get() : nullptr;
  }
};

// Stores the item at the end, growing a full array by exactly one slot; marks the thread
// order stale. False (the item stays with the caller) when memory runs out or the box is
// full.
bool AppendItem(MailBox& box, ItemPtr&& item);
// Capacity for n items; refused above kMaxBoxItems or when memory runs out.
bool ReserveItems(MailBox& box, int n);
// Removes null slots, keeping the order; capacity becomes the count. When the new array
// cannot be allocated the old one stays as it was and false is returned.
bool CompactItems(MailBox& box);
bool ContainsItem(const MailBox& box, const MailItem* item);
int FindByNo(const MailBox& box, int no);
// Scans before-1 down to 0 for an exact (case-sensitive) MessageId; -1 when none.
int FindByMessageId(const MailBox& box, std::wstring_view id, int before);
// Next index after `after` whose Mark is `mark` (the receive or the delete mark); *no gets
// that item's No. -1 when none.
int NextMarked(const MailBox& box, int after, int mark, int* no);

// IMAP is only spoken over direct TLS, SSL type Auto, with the certificate verified; the
// cycle, the session and the Google sign-in all ask this one rule.
bool ImapTlsAllowed(const MailBox& box);

// Appends a deep copy of the item and returns it; null for an IMAP header-only item or
// when memory runs out. The copy names accountName as its BoxName when it has none; as a
// new outgoing message it loses Status, Mark, Date, MessageId and EditWindow.
MailItem* CopyItemToBox(MailBox& box, const MailItem& item, const OptText& accountName,
                        bool asNewOutgoing);

}  // namespace velmo
