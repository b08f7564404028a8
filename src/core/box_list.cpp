/*
 * Keeps the save box, the send box and the accounts in one vector, so an index means the same box
 * in the list, in Selected and in the drop-down behind the hooks. InitBoxList has to run before
 * LoadFixedBoxes, which names and fills the boxes it creates. Functions that change the list
 * update Boxes and Selected first and call the hooks afterwards, skipping empty ones. The send
 * functions walk the send box and tie an item to its account by looking up its BoxName.
 */
#include "core/box_list.h"

#include <windows.h>
// After windows.h.
#include <rpc.h>

#include <cwchar>
#include <new>

#include "core/messages.h"
#include "mime/codepage.h"

namespace velmo {
namespace {

bool IsAccountIndex(const BoxList& list, int index) {
  return index >= kFirstAccountIndex && index < list.Count();
}

void RefreshEntry(BoxList& list, int index) {
  if (list.Hooks.ReplaceEntry)
    list.Hooks.ReplaceEntry(index, AccountEntryLabel(*list.Boxes[index]));
}

bool HoldsItem(const MailBox& box, bool newOnly) {
  for (const ItemPtr& item : box.Items)
    if (item && item->Status == kItemUnread && (!newOnly || item->New == 1)) return true;
  return false;
}

bool IsSendMarked(const MailItem* item) { return item && item->Mark == kItemSendMark; }

}  // namespace

// The records are built in locals and moved in only when all exist, so running out of memory
// leaves the list as it was.
bool InitBoxList(BoxList& list) {
  try {
    std::vector<std::unique_ptr<MailBox>> boxes;
    boxes.push_back(std::make_unique<MailBox>());
    boxes.push_back(std::make_unique<MailBox>());
    auto addresses = std::make_unique<MailBox>();
    list.Boxes = std::move(boxes);
    list.AddressList = std::move(addresses);
  } catch (const std::bad_alloc&) {
    return false;
  }
  list.Selected = 0;
  return true;
}

bool LoadFixedBoxes(BoxList& list, const BoxLoader& load) {
  // SaveBox() and SendBox() index the vector without a bounds check, so both entries must exist
  // before they are touched.
  if (list.Count() < kFirstAccountIndex || !list.AddressList) return false;
  try {
    list.SaveBox().Name = msg::kSaveBoxName;
    list.SendBox().Name = msg::kSendBoxName;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!load) return false;
  return load(list.SaveBox(), L"SaveBox.dat") && load(list.SendBox(), L"SendBox.dat") &&
         load(*list.AddressList, L"Address.lst");
}

std::wstring NewReceiveCacheId() {
  UUID id{};
  const RPC_STATUS status = UuidCreate(&id);
  // A local-only UUID is still unique on this machine, so it is accepted.
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return std::wstring();
  wchar_t text[kReceiveCacheIdSize] = {};
  // The fields give 8 + 4 + 4 + 8 x 2 = 32 digits, and the buffer also needs room for the
  // terminator.
  swprintf(text, kReceiveCacheIdSize, L"%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
           static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
           id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// The new box has no Name, so it is labelled as untitled and FindAccount passes over it. Selected
// stays unchanged; only the drop-down entry is selected.
int AddAccount(BoxList& list, bool showInCombo) {
  int index = -1;
  try {
    auto box = std::make_unique<MailBox>();
    box->Port = 110;
    box->ImapFolder = L"INBOX";
    box->ImapDays = 30;
    box->SmtpPort = 25;
    box->PopSSLVerify = 1;
    box->SmtpSSLVerify = 1;
    box->ReceiveCacheId = NewReceiveCacheId();
    list.Boxes.push_back(std::move(box));
    index = list.Count() - 1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (showInCombo) {
    if (list.Hooks.AppendEntry) list.Hooks.AppendEntry(msg::kUntitledAccount);
    if (list.Hooks.SelectEntry) list.Hooks.SelectEntry(index);
  }
  return index;
}

int DeleteAccount(BoxList& list, int index) {
  if (!IsAccountIndex(list, index)) return -1;
  FreeItems(list.Boxes[index]->Items);
  list.Boxes.erase(list.Boxes.begin() + index);
  // Deleting account 3 while 5 is selected leaves 4, the same box; deleting the selected account 2
  // leaves 1, the send box.
  if (list.Selected == index)
    list.Selected = index - 1;
  else if (list.Selected > index)
    --list.Selected;
  if (list.Hooks.RemoveEntry) list.Hooks.RemoveEntry(index);
  if (list.Hooks.SelectEntry) list.Hooks.SelectEntry(index - 1);
  return index - 1;
}

// Before anything moves, an account whose ReceiveLegacySlot is 0 gets its current index - 1 there,
// so index 2 becomes slot 1. Done after the move, the slots would follow the new order.
bool MoveAccount(BoxList& list, int from, int to) {
  if (!IsAccountIndex(list, from) || !IsAccountIndex(list, to) || from == to) return false;
  // Accounts still on the legacy numbering keep their data file across the move.
  for (int i = kFirstAccountIndex; i < list.Count(); ++i)
    if (list.Boxes[i]->ReceiveLegacySlot == 0) list.Boxes[i]->ReceiveLegacySlot = i - 1;

  // Shifts the range by one: moving 2 to 4 turns A, B, C into B, C, A. The moving box is held
  // aside because the first step overwrites its place.
  std::unique_ptr<MailBox> moving = std::move(list.Boxes[from]);
  const int step = from < to ? 1 : -1;
  for (int i = from; i != to; i += step) list.Boxes[i] = std::move(list.Boxes[i + step]);
  list.Boxes[to] = std::move(moving);

  // For a move from 2 to 4, a selected 2 becomes 4, 3 and 4 drop by one, and 5 stays.
  int& s = list.Selected;
  if (s == from)
    s = to;
  else if (from < s && to >= s)
    --s;
  else if (from > s && to <= s)
    ++s;

  const int low = from < to ? from : to;
  const int high = from < to ? to : from;
  for (int i = low; i <= high; ++i) RefreshEntry(list, i);
  if (list.Hooks.SelectEntry) list.Hooks.SelectEntry(s);
  return true;
}

// The search starts at 0, so a name equal to that of a fixed box returns 0 or 1, not an account.
int FindAccount(const BoxList& list, std::wstring_view name) {
  for (int i = 0; i < list.Count(); ++i) {
    const OptText& boxName = list.Boxes[i]->Name;
    if (boxName && EqualsNoCase(std::wstring_view(*boxName), name)) return i;
  }
  return -1;
}

int FindAccount(const BoxList& list, const OptText& name) {
  return name ? FindAccount(list, std::wstring_view(*name)) : -1;
}

bool SelectBox(BoxList& list, int index) {
  if (index < 0 || index >= list.Count()) return false;
  list.Selected = index;
  // Cleared before the entry is refreshed, since the label takes its mark from this flag. The
  // items keep their own unread status.
  list.Boxes[index]->Unread = 0;
  RefreshEntry(list, index);
  if (list.Hooks.ShowBox) {
    const bool sendBox = index == kSendBoxIndex;
    list.Hooks.ShowBox(index, sendBox, sendBox ? msg::kColumnRecipient : msg::kColumnSender);
  }
  return true;
}

int NextBoxWithUnread(const BoxList& list, int from) {
  if (from < kFirstAccountIndex) return -1;
  for (int i = from; i < list.Count(); ++i)
    if (HoldsItem(*list.Boxes[i], false)) return i;
  return -1;
}

bool HasUnreadNew(const BoxList& list, int index) {
  const MailBox* box = list.Box(index);
  return box && HoldsItem(*box, true);
}

// Counts the box flag, not the items, so an account already shown is left out even if
// NextBoxWithUnread still finds unread items in it.
int UnreadAccountCount(const BoxList& list) {
  int count = 0;
  for (int i = kFirstAccountIndex; i < list.Count(); ++i)
    if (list.Boxes[i]->Unread) ++count;
  return count;
}

std::wstring AccountEntryLabel(const MailBox& box) {
  std::wstring label = box.Name && !box.Name->empty() ? *box.Name : msg::kUntitledAccount;
  if (box.Unread) label += msg::kUnreadMark;
  return label;
}

// With *account 3 and marked items at 4 (account 2) and 7 (account 3), the result is 7; without
// item 7 it is 4 and *account becomes 2. An item whose account is not found sets *account to -1,
// which equals kAnyAccount, so the next call again takes the first marked item.
int NextToSend(const BoxList& list, const MailBox& sendBox, int after, int* account) {
  int firstAny = -1;
  for (int i = after < -1 ? 0 : after + 1; i < sendBox.ItemCount(); ++i) {
    const MailItem* item = sendBox.Items[i].get();
    if (!IsSendMarked(item)) continue;
    if (!account) return i;
    const int owner = FindAccount(list, item->BoxName);
    if (*account == kAnyAccount) {
      *account = owner;
      return i;
    }
    if (owner == *account) return i;
    if (firstAny < 0) firstAny = i;
  }
  if (firstAny >= 0) *account = FindAccount(list, sendBox.Items[firstAny]->BoxName);
  return firstAny;
}

int NextToSendFor(const BoxList& list, const MailBox& sendBox, int after, int account) {
  // FindAccount returns -1 for an unknown name, so a negative account would otherwise match items
  // that belong to no box.
  if (account < 0) return -1;
  for (int i = after < -1 ? 0 : after + 1; i < sendBox.ItemCount(); ++i) {
    const MailItem* item = sendBox.Items[i].get();
    if (IsSendMarked(item) && FindAccount(list, item->BoxName) == account) return i;
  }
  return -1;
}

}  // namespace velmo
