#include "core/mail_item.h"

#include <new>

#include "mime/codepage.h"

namespace velmo {
namespace {

// Items of freed boxes whose composer is still open (user-interface thread only).
// Keyed by the composer window as it was when the box let go of the item, so that the
// composer finds it even after clearing EditWindow.
struct HeldItem {
  HWND window;
  ItemPtr item;
};

std::vector<HeldItem>& HeldEditItems() {
  static std::vector<HeldItem> held;
  return held;
}

void Hold(ItemPtr item) {
  try {
    auto& held = HeldEditItems();
    // Room first, so that a failure leaves the item in our hands.
    if (held.size() == held.capacity()) held.reserve(held.size() * 2 + 4);
    HWND window = item->EditWindow;
    held.push_back(HeldItem{window, std::move(item)});
  } catch (const std::bad_alloc&) {
    // The composer still points at the item: losing track of it beats freeing it under
    // the composer.
    item.release();
  }
}

bool ParseDecimal(std::wstring_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
    if (value > (UINT64_MAX - digit) / 10) {
      value = UINT64_MAX;  // too long to hold, and certainly large
      continue;
    }
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

void SetItemBody(MailItem& item, std::string body) {
  item.Body = std::move(body);
  item.Status = kItemUnread;
  item.Mark = kItemUnread;
}

void MarkItemOpened(MailItem& item) {
  if (item.Status < kItemUnread || item.Status > kItemDeleteMark) return;
  item.Status = kItemRead;
  item.PreviewSeen = 1;
  if (item.Mark != kItemReceiveMark && item.Mark != kItemDeleteMark) item.Mark = item.Status;
}

void ClearItemMark(MailItem& item) { item.Mark = item.Status; }

int IconOrderKey(const MailItem& item) {
  switch (item.Mark) {
    case kItemUnread:
      return item.Download == 1 ? 1 : 2;
    case kItemRead:
      return item.Download == 1 ? 3 : 4;
    case kItemSent:
      return 5;
    case kItemSendError:
      return 6;
    case kItemReceiveMark:
      return 7;
    case kItemDeleteMark:
      return 8;
    case kItemSendMark:
      return 9;
    default:
      return 10;
  }
}

ItemOverlay OverlayOf(const MailItem& item) {
  if (IsLargeImapItem(item)) return ItemOverlay::kLarge;
  if (item.New == 1) return ItemOverlay::kNew;
  return ItemOverlay::kNone;
}

bool IsDrawnDimmed(const MailItem& item, bool inAccountBox) {
  return inAccountBox && item.Download == 0 && item.Mark != kItemReceiveMark &&
         item.Mark != kItemDeleteMark;
}

bool IsTextWithTransferEncoding(const MailItem& item) {
  if (!item.Encoding || !item.ContentType) return false;
  if (!StartsWithNoCase(std::wstring_view(*item.ContentType), L"text")) return false;
  return StartsWithNoCase(std::wstring_view(*item.Encoding), L"base64") ||
         StartsWithNoCase(std::wstring_view(*item.Encoding), L"quoted-printable");
}

bool IsLargeImapItem(const MailItem& item) {
  if (!item.Uidl || !item.Size) return false;
  if (std::wstring_view(*item.Uidl).substr(0, 6) != L"IMAP1:") return false;
  std::uint64_t size = 0;
  return ParseDecimal(*item.Size, size) && size > kLargeMessageBytes;
}

void SetReceivedNow(MailItem& item) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  item.ReceivedAt = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

bool CopyItem(const MailItem& source, MailItem& target) {
  try {
    target = source;
  } catch (const std::bad_alloc&) {
    return false;
  }
  target.Uidl.reset();
  target.Mark = target.Status;
  target.New = 0;
  target.No = 0;
  // The composer and the store file belong to the original, not to the copy: a copy that
  // kept them would look edited forever and could be skipped by the store.
  target.EditWindow = nullptr;
  target.EditProcess = nullptr;
  target.StoreDigest = {};
  target.StoreFileTime = {};
  target.StoreFileSize = 0;
  target.StoreCacheValid = 0;
  return true;
}

void FreeItems(ItemPtr* items, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!items[i]) continue;
    if (items[i]->EditWindow)
      Hold(std::move(items[i]));
    else
      items[i].reset();
    items[i] = nullptr;
  }
}

void FreeItems(std::vector<ItemPtr>& items) { FreeItems(items.data(), items.size()); }

ItemPtr TakeHeldEditItem(HWND editWindow) {
  auto& held = HeldEditItems();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->window == editWindow) {
      ItemPtr item = std::move(it->item);
      held.erase(it);
      return item;
    }
  }
  return nullptr;
}

size_t HeldEditItemCount() { return HeldEditItems().size(); }

bool LimitStoredFields(MailItem& item) {
  bool cut = false;
  for (OptText* field :
       {&item.From, &item.To, &item.Cc, &item.Bcc, &item.Subject, &item.ReplyTo, &item.Date,
        &item.Size, &item.ContentType, &item.Encoding, &item.MessageId, &item.Uidl, &item.InReplyTo,
        &item.References, &item.BoxName, &item.Attach, &item.HeadCharset, &item.BodyCharset}) {
    if (!*field || (*field)->size() <= kMaxStoredFieldLength) continue;
    size_t keep = kMaxStoredFieldLength;
    const wchar_t last = (**field)[keep - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --keep;  // the pair's second half is cut off
    (*field)->resize(keep);
    cut = true;
  }
  return cut;
}

}  // namespace velmo
