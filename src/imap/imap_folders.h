#pragma once
// The server's folder list: LIST lines, the per-account folder catalog that the tree shows
// and the settings file keeps, the length-prefixed folder-list text, and the marks of
// folders (other than the shown one) that hold new mail.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_file.h"
#include "core/box_change.h"
#include "core/mail_box.h"
#include "imap/imap_response.h"

namespace velmo {

inline constexpr size_t kMaxListEntries = 4096;
inline constexpr size_t kMaxMailboxNameBytes = 4096;
inline constexpr size_t kMaxFolderNameChars = 127;

struct ListEntry {
  std::string name;       // raw (modified UTF-7)
  std::string delimiter;  // one byte, or empty for NIL
  bool selectable = true;
};

// One LIST response; none when the name holds a control character (that folder is passed
// over). Raises ImapFailure on a malformed response.
std::optional<ListEntry> ListEntryOf(const ImapResponse& response);
// One "* LIST (" line, with the name received as a literal or none. Raises ImapFailure.
ListEntry ParseListLine(std::string_view line, const std::string* literal);

// Folder-list text: "len:name;" entries. Reads the entry at pos: true with the name and pos
// after it; false at the end or on a malformed entry (malformed sets *bad).
bool NextFolderName(std::wstring_view text, size_t& pos, std::wstring& out, bool* bad = nullptr);
// All names, or none when any entry is malformed.
std::optional<std::vector<std::wstring>> ParseFolderList(std::wstring_view text);
// The names up to the first malformed entry.
std::vector<std::wstring> FolderListNames(std::wstring_view text);
// "INBOX" in any case of its letters.
bool IsInboxName(std::wstring_view name);
std::wstring FormatFolderList(const std::vector<std::wstring>& names);
// "INBOX" is never hidden.
bool IsHiddenFolder(const MailBox& account, std::wstring_view folder);

// The catalogs of all accounts, by catalog identity, and the folder marks. One per process,
// user-interface thread only.
class ImapCatalog {
 public:
  // The folder list after LIST: true when the account's catalog changed (the tree must be
  // rebuilt).
  bool UpdateFromList(const MailBox& account, const std::vector<ListEntry>& entries);
  // The settings file's "ImapFolderCatalog" value.
  void Load(const MailBox& account, std::wstring_view value);
  std::wstring Save(const MailBox& account) const;

  int Count(const MailBox& account) const;
  bool Name(const MailBox& account, int index, std::wstring& out) const;
  const std::vector<std::wstring>* Names(const MailBox& account) const;
  std::uint32_t Generation() const { return generation_; }

  // The mark of the account's shown folder.
  void FolderMarkSet(const MailBox& account, int accountIndex, bool marked);
  bool FolderMarked(const MailBox& account, int accountIndex, std::wstring_view folder) const;

  void Clear();

 private:
  std::map<std::string, std::vector<std::wstring>> lists_;
  std::set<std::wstring> marks_;
  std::uint32_t generation_ = 0;
};

ImapCatalog& CurrentImapCatalog();

// The catalog's identity: the identity of the account's configured folder.
std::optional<std::string> CatalogIdentity(const MailBox& account);

// Shows another folder of an IMAP account, as the tree does: the shown folder's box is saved
// (headers and bodies), its folder mark is set by whether it holds new unread mail, and the
// other folder's cache replaces the account's items, announced on `changes` (when given)
// before the left folder's items are freed. False with an English message.
bool SwitchImapFolder(MailBox& account, int accountIndex, std::wstring_view folder,
                      std::wstring& error, BoxChanges* changes = nullptr);
// Whether the box holds new mail that was not read or previewed.
bool BoxHasNewMail(const MailBox& box);

// The account's catalog key "ImapFolderCatalog" in its settings section (IMAP accounts
// only), and the file-name key of the folder it shows; the settings get them through the
// program's SettingsPeers (shell/app_wiring.h).
void LoadImapCatalogSetting(MailBox& box, const IniFile& ini, const std::wstring& section);
bool SaveImapCatalogSetting(const MailBox& box, IniFile& ini, const std::wstring& section);
std::wstring ImapShownFolderKey(const MailBox& box);

}  // namespace velmo
