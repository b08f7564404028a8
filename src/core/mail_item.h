#pragma once
// The record of one message, wherever it lives: account box, save box, send box, IMAP cache.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Codes shared by Status and Mark (the list icon).
enum ItemCode : int {
  kItemNone = 0,  // header only, or outgoing and not marked
  kItemUnread = 1,
  kItemRead = 2,
  kItemReceiveMark = 3,  // Mark only
  kItemDeleteMark = 4,   // Mark only
  kItemSent = 5,
  kItemSendMark = 6,  // Mark only, send box
  kItemSendError = 7,
};

// Transfer-encoding codes of the charset settings of outgoing items.
enum TransferEncodingCode : int {
  kEncoding7bit = 0,
  kEncoding8bit = 1,
  kEncodingBase64 = 2,
  kEncodingQuotedPrintable = 3,
};

// Size above which an IMAP item is handled as a large message (64 MiB).
inline constexpr std::uint64_t kLargeMessageBytes = 67108864;

using OptText = std::optional<std::wstring>;
using OptBytes = std::optional<std::string>;

struct MailItem {
  int No = 0;
  int Mark = 0;
  int Status = 0;
  // While the thread order is built: predecessor in the chain; afterwards: thread position.
  int PrevNo = 0;
  // Successor in the chain, 0 ends it; 0 in a box's first item means "rebuild the order".
  int NextNo = 0;
  int Indent = 0;
  int New = 0;
  int PreviewSeen = 0;
  int ImapNew = 0;
  std::uint64_t ReceivedAt = 0;  // FILETIME count, 0 = not set
  int Download = 0;
  int ImapHeadersOnly = 0;
  int Multipart = 0;
  // Run time only, not owned.
  HWND EditWindow = nullptr;
  HANDLE EditProcess = nullptr;

  OptText From, To, Cc, Bcc, Subject, ReplyTo;
  OptText Date;
  OptText Size;
  OptText ContentType;
  OptText Encoding;
  // The message header's Content-Disposition of a single-part message (absent in boxes
  // written before it was kept): a whole-body attachment is offered as one.
  OptText ContentDisposition;
  OptText MessageId;
  OptText Uidl;
  OptText InReplyTo;
  OptText References;
  // Null: only the header was downloaded. Empty: empty body, or IMAP body not fetched yet.
  OptBytes Body;
  OptText BoxName;
  OptText Attach;
  OptText HeadCharset;
  int HeadEncoding = 0;
  OptText BodyCharset;
  int BodyEncoding = 0;

  // What the per-message store last wrote for this item.
  std::array<std::uint8_t, 32> StoreDigest{};
  FILETIME StoreFileTime{};
  std::uint32_t StoreFileSize = 0;
  int StoreCacheValid = 0;
};

using ItemPtr = std::unique_ptr<MailItem>;

// Stores a body; Status and Mark become unread.
void SetItemBody(MailItem& item, std::string body);
// The item was opened or previewed: a received item becomes read; receive and delete
// marks stay.
void MarkItemOpened(MailItem& item);
// Removes a receive, delete or send mark.
void ClearItemMark(MailItem& item);

// Sort key of the icon column: 1 (unread, downloaded) … 10 (no icon).
int IconOrderKey(const MailItem& item);
enum class ItemOverlay { kNone, kNew, kLarge };
// The large-message overlay wins over the new-mail overlay.
ItemOverlay OverlayOf(const MailItem& item);
// Header-only items of an account box are drawn ghosted unless marked for receive or delete.
bool IsDrawnDimmed(const MailItem& item, bool inAccountBox);

bool IsTextWithTransferEncoding(const MailItem& item);
bool IsLargeImapItem(const MailItem& item);
void SetReceivedNow(MailItem& item);

// Deep copy without Uidl; the copy is unmarked, not new and has number 0.
// Returns false when memory runs out (target then holds a partial copy).
bool CopyItem(const MailItem& source, MailItem& target);

// Frees every item of the array and clears the slots. An item that a composer edits
// (EditWindow set) moves to the held list instead, where that composer takes it back.
void FreeItems(ItemPtr* items, size_t count);
void FreeItems(std::vector<ItemPtr>& items);
// Gives the composer back the held item it edited (by the window the item named when its
// box let it go), or null.
ItemPtr TakeHeldEditItem(HWND editWindow);
size_t HeldEditItemCount();

// Longest stored text field of an item (UTF-16 units): a message may carry a header of any
// length, but the stores keep each item's header block within a fixed limit.
inline constexpr size_t kMaxStoredFieldLength = 4096;
// Cuts every text field to kMaxStoredFieldLength units at a character boundary (a
// surrogate pair is never split). True when something was cut.
bool LimitStoredFields(MailItem& item);

}  // namespace velmo
