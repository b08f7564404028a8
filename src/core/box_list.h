#pragma once
// The box list: save box (0), send box (1), then the accounts in the user's order; plus the
// address list and the selected index.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_box.h"

namespace velmo {

inline constexpr int kSaveBoxIndex = 0;
inline constexpr int kSendBoxIndex = 1;
inline constexpr int kFirstAccountIndex = 2;
// NextToSend's account argument when any account will do.
inline constexpr int kAnyAccount = -1;

// What the box list asks of the main window. The account drop-down's entries have the
// box indexes. Every hook may be left empty (no window, tests).
struct BoxListHooks {
  std::function<void(const std::wstring& label)> AppendEntry;
  std::function<void(int index)> RemoveEntry;
  std::function<void(int index, const std::wstring& label)> ReplaceEntry;
  std::function<void(int index)> SelectEntry;
  // Switches the mail list to the box (commands, second column title) and refills it.
  std::function<void(int index, bool sendBoxForm, const std::wstring& columnTitle)> ShowBox;
};

// Loads one fixed file ("SaveBox.dat", "SendBox.dat", "Address.lst") into a box record;
// the storage layer supplies it.
using BoxLoader = std::function<bool(MailBox& box, const std::wstring& fileName)>;

struct BoxList {
  std::vector<std::unique_ptr<MailBox>> Boxes;
  std::unique_ptr<MailBox> AddressList;  // items: To = address, Subject = comment
  int Selected = 0;
  BoxListHooks Hooks;

  int Count() const { return static_cast<int>(Boxes.size()); }
  MailBox* Box(int index) const {
    return index >= 0 && index < Count() ? Boxes[static_cast<size_t>(index)].get() : nullptr;
  }
  MailBox& SaveBox() const { return *Boxes[kSaveBoxIndex]; }
  MailBox& SendBox() const { return *Boxes[kSendBoxIndex]; }
};

// Two empty fixed boxes and an empty address list; false when memory runs out.
bool InitBoxList(BoxList& list);
// Names the fixed boxes and loads them and the address list through the loader; stops at
// the first load that fails.
bool LoadFixedBoxes(BoxList& list, const BoxLoader& load);

// 32 lowercase hex digits of a fresh GUID; empty on failure.
std::wstring NewReceiveCacheId();
// A new account at the end with the defaults; its index, or -1.
int AddAccount(BoxList& list, bool showInCombo);
// Frees the account and selects the entry before it; returns index - 1, or -1 when the
// index is not an account.
int DeleteAccount(BoxList& list, int index);
// Moves an account between two account positions; the selection follows its box.
bool MoveAccount(BoxList& list, int from, int to);
// First box whose Name equals name ignoring ASCII case; -1 when none or name is null.
int FindAccount(const BoxList& list, const OptText& name);
int FindAccount(const BoxList& list, std::wstring_view name);
// Shows the box: it becomes the selected box and loses its unread flag.
bool SelectBox(BoxList& list, int index);

// First account at or after `from` holding an unread item; -1 when none or from < 2.
int NextBoxWithUnread(const BoxList& list, int from);
// The box holds an unread item that arrived in the latest check.
bool HasUnreadNew(const BoxList& list, int index);
int UnreadAccountCount(const BoxList& list);
// The drop-down text of a box: its name ("名称未設定" when empty), " *" while Unread.
std::wstring AccountEntryLabel(const MailBox& box);

// Next send-marked item after `after`. With an account (index in the list): an item of
// that account wins; kAnyAccount takes the first and sets *account; when the account has
// none left, the first send-marked item of any account is returned and *account set to
// its account. Without an account pointer, simply the next send-marked item.
int NextToSend(const BoxList& list, const MailBox& sendBox, int after, int* account);
// Only items of the given account.
int NextToSendFor(const BoxList& list, const MailBox& sendBox, int after, int account);

}  // namespace velmo
