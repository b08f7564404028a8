#include "core/mail_box.h"

#include <new>

#include "core/thread_order.h"

namespace velmo {

MailBox& MailBox::operator=(MailBox&& other) noexcept {
  if (this != &other) {
    // Must run before the base assignment, which would destroy any old item still in a slot;
    // FreeItems leaves only null slots behind.
    FreeItems(Items);
    MailBoxFields::operator=(std::move(other));
  }
  return *this;
}

MailBox::~MailBox() { FreeItems(Items); }

bool AppendItem(MailBox& box, ItemPtr&& item) {
  if (box.ItemCount() >= kMaxBoxItems) return false;
  try {
    // Grow by exactly one: the loaders reserve what they need up front.
    if (box.Items.size() == box.Items.capacity()) box.Items.reserve(box.Items.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // Room is certain by now, so the item leaves the caller's pointer only after every failure exit.
  box.Items.push_back(std::move(item));
  InvalidateThreadOrder(box.Items);
  return true;
}

bool ReserveItems(MailBox& box, int n) {
  if (n < 0 || n > kMaxBoxItems) return false;
  try {
    box.Items.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CompactItems(MailBox& box) {
  size_t count = 0;
  for (const ItemPtr& item : box.Items)
    if (item) ++count;
  std::vector<ItemPtr> compact;
  try {
    // Allocates before the first item moves, so a failure leaves box.Items whole. Slots A, null, B
    // give count 2 and become A, B.
    compact.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (ItemPtr& item : box.Items)
    if (item) compact.push_back(std::move(item));
  box.Items.swap(compact);
  InvalidateThreadOrder(box.Items);
  return true;
}

bool ContainsItem(const MailBox& box, const MailItem* item) {
  if (!item) return false;
  for (const ItemPtr& p : box.Items)
    if (p.get() == item) return true;
  return false;
}

int FindByNo(const MailBox& box, int no) {
  for (int i = 0; i < box.ItemCount(); ++i)
    if (box.Items[i] && box.Items[i]->No == no) return i;
  return -1;
}

int FindByMessageId(const MailBox& box, std::wstring_view id, int before) {
  if (before > box.ItemCount()) before = box.ItemCount();
  for (int i = before - 1; i >= 0; --i) {
    const MailItem* item = box.Items[i].get();
    if (item && item->MessageId && *item->MessageId == id) return i;
  }
  return -1;
}

int NextMarked(const MailBox& box, int after, int mark, int* no) {
  if (mark != kItemReceiveMark && mark != kItemDeleteMark) return -1;
  // Start with after = -1 and pass each result back in: with marks at 2 and 5 the calls give 2, 5,
  // -1.
  for (int i = after < -1 ? 0 : after + 1; i < box.ItemCount(); ++i) {
    const MailItem* item = box.Items[i].get();
    if (item && item->Mark == mark) {
      if (no) *no = item->No;
      return i;
    }
  }
  return -1;
}

MailItem* CopyItemToBox(MailBox& box, const MailItem& item, const OptText& accountName,
                        bool asNewOutgoing) {
  if (item.ImapHeadersOnly == 1) return nullptr;
  ItemPtr copy;
  try {
    copy = std::make_unique<MailItem>();
    if (!CopyItem(item, *copy)) return nullptr;
    if (!copy->BoxName) copy->BoxName = accountName;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (asNewOutgoing) {
    copy->Status = copy->Mark = kItemNone;
    copy->Date.reset();
    copy->MessageId.reset();
    copy->EditWindow = nullptr;
  }
  // Taken before the move empties copy; it stays valid because the vector holds pointers, so
  // growing it does not move the item.
  MailItem* result = copy.get();
  if (!AppendItem(box, std::move(copy))) return nullptr;
  return result;
}

bool ImapTlsAllowed(const MailBox& box) {
  return box.PopSSL == 1 && box.PopSSLType == 0 && box.PopSSLVerify != 0;
}

}  // namespace velmo
