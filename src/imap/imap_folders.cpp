#include "imap/imap_folders.h"

#include <algorithm>

#include "config/settings.h"
#include "imap/imap_identity.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"
#include "store/box_file.h"
#include "store/paths.h"

namespace velmo {
namespace {

constexpr wchar_t kCatalogKey[] = L"ImapFolderCatalog";

// Fills a probe record as if the account showed the given folder, so the account itself stays
// untouched. The key joins the cache file name and the folder identity; an empty result means that
// it could not be computed, which both callers take as "no mark".
std::wstring MarkKey(const MailBox& account, int accountIndex, std::wstring_view folder) {
  MailBox probe;
  probe.Server = account.Server;
  probe.Port = account.Port;
  probe.User = account.User;
  probe.ImapFolder = account.ImapFolder;
  probe.ReceiveProtocol = account.ReceiveProtocol;
  probe.ReceiveCacheId = account.ReceiveCacheId;
  probe.CurrentFolder = std::wstring(folder);
  std::wstring key;
  if (!ImapFolderKeyForShown(probe, key)) return std::wstring();
  probe.FolderKey = key;
  const std::optional<std::string> identity = ImapFolderIdentity(probe);
  if (!identity) return std::wstring();
  // The identity consists of ASCII characters, so widening it one by one loses nothing.
  return BoxFileName(probe, accountIndex) + L"|" + std::wstring(identity->begin(), identity->end());
}

}  // namespace

std::optional<ListEntry> ListEntryOf(const ImapResponse& response) {
  const std::vector<ImapValue>& values = response.values;
  if (response.name != "LIST" || values.empty() || !values[0].IsList())
    ImapFail(imap_text::kListResponse);
  ListEntry entry;
  for (const ImapValue& attribute : values[0].items) {
    if (attribute.kind != ImapValueKind::kAtom) ImapFail(imap_text::kListAttributes);
    if (attribute.IsAtom("\\Noselect") || attribute.IsAtom("\\NonExistent"))
      entry.selectable = false;
  }
  if (values.size() < 2) ImapFail(imap_text::kListMissingField);
  const ImapValue& delimiter = values[1];
  if (delimiter.kind == ImapValueKind::kQuoted && delimiter.text.size() == 1)
    entry.delimiter = delimiter.text;
  else if (delimiter.kind != ImapValueKind::kNil)
    ImapFail(imap_text::kListDelimiter);
  if (values.size() < 3) ImapFail(imap_text::kListMissingName);
  if (values.size() > 3) ImapFail(imap_text::kListExtraFields);
  const ImapValue& name = values[2];
  if (!name.IsString() && name.kind != ImapValueKind::kAtom && name.kind != ImapValueKind::kNumber)
    ImapFail(imap_text::kListMissingName);
  if (name.text.empty() || name.text.size() > kMaxMailboxNameBytes)
    ImapFail(imap_text::kListNameLength);
  for (char c : name.text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return std::nullopt;
  }
  entry.name = name.text;
  if (UpperAscii(entry.name) == "INBOX") entry.name = "INBOX";
  return entry;
}

ListEntry ParseListLine(std::string_view line, const std::string* literal) {
  ImapResponseReader reader;
  ImapRead state = reader.AddLine(line);
  if (state == ImapRead::kLiteral) {
    if (!literal) ImapFail(imap_text::kListMissingLiteral);
    if (reader.LiteralSize() > kMaxMailboxNameBytes) ImapFail(imap_text::kListNameTooLong);
    if (reader.LiteralSize() != literal->size()) ImapFail(imap_text::kListLiteralSize);
    reader.AcceptLiteral();
    reader.AddLiteralBytes(*literal);
    state = reader.AddLine("");
  } else if (literal && state == ImapRead::kDone) {
    ImapFail(imap_text::kListMissingMarker);
  }
  if (state != ImapRead::kDone)
    ImapFail(reader.Error() ? reader.Error() : imap_text::kListResponse);
  std::optional<ListEntry> entry = ListEntryOf(reader.Response());
  if (!entry) ImapFail(imap_text::kListNameCharacter);
  return *entry;
}

// For "5:INBOX;" at pos 0, n becomes 5 and p stops at 1; the name is taken from 2, the semicolon
// is found at 7 and pos moves to 8. On failure pos and out keep their values.
bool NextFolderName(std::wstring_view text, size_t& pos, std::wstring& out, bool* bad) {
  if (bad) *bad = false;
  if (pos >= text.size()) return false;
  size_t n = 0;
  size_t p = pos;
  while (p < text.size() && text[p] >= L'0' && text[p] <= L'9') {
    n = n * 10 + static_cast<size_t>(text[p] - L'0');
    // Stops before n can overflow; the length test below then rejects the entry.
    if (n > kMaxFolderNameChars) break;
    ++p;
  }
  // The order matters: p is checked before text[p] is read, and the remaining length must exceed n
  // before the semicolon's index is used.
  const bool ok = p > pos && n >= 1 && n <= kMaxFolderNameChars && p < text.size() &&
                  text[p] == L':' && text.size() - (p + 1) > n && text[p + 1 + n] == L';';
  if (!ok) {
    if (bad) *bad = true;
    return false;
  }
  out.assign(text.substr(p + 1, n));
  pos = p + 2 + n;
  return true;
}

// One malformed entry discards the names read before it. Empty text is valid and gives an empty
// list.
std::optional<std::vector<std::wstring>> ParseFolderList(std::wstring_view text) {
  std::vector<std::wstring> names;
  size_t pos = 0;
  std::wstring name;
  bool bad = false;
  while (NextFolderName(text, pos, name, &bad)) names.push_back(name);
  if (bad) return std::nullopt;
  return names;
}

std::vector<std::wstring> FolderListNames(std::wstring_view text) {
  std::vector<std::wstring> names;
  size_t pos = 0;
  std::wstring name;
  while (NextFolderName(text, pos, name)) names.push_back(name);
  return names;
}

bool IsInboxName(std::wstring_view name) {
  if (name.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    wchar_t c = name[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != kInboxName[i]) return false;
  }
  return true;
}

std::wstring FormatFolderList(const std::vector<std::wstring>& names) {
  std::wstring out;
  // The length prefix lets a name contain ":" or ";" without being cut there.
  for (const std::wstring& name : names) out += std::to_wstring(name.size()) + L":" + name + L";";
  return out;
}

bool IsHiddenFolder(const MailBox& account, std::wstring_view folder) {
  // Tested first, so an inbox entry in the hidden list has no effect.
  if (folder == kInboxName) return false;
  return FolderListContains(account.ImapHiddenFolders, folder);
}

std::optional<std::string> CatalogIdentity(const MailBox& account) {
  try {
    // Uses the configured folder, not the shown one; otherwise each folder switch would look for a
    // different catalog.
    return ImapIdentityFor(account, ConfiguredImapFolder(account));
  } catch (const ImapFailure&) {
    return std::nullopt;
  }
}

bool ImapCatalog::UpdateFromList(const MailBox& account, const std::vector<ListEntry>& entries) {
  // The inbox comes first even when the server does not list it, and Load insists on that. The
  // search below drops its second appearance along with other duplicates.
  std::vector<std::wstring> names{kInboxName};
  for (const ListEntry& entry : entries) {
    if (!entry.selectable) continue;
    const std::wstring name = DecodeMailboxName(entry.name);
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
  }
  const std::optional<std::string> identity = CatalogIdentity(account);
  if (!identity) return false;
  auto found = lists_.find(*identity);
  // The comparison includes order, so the same names in another sequence count as a change.
  if (found != lists_.end() && found->second == names) return false;
  lists_[*identity] = std::move(names);
  ++generation_;
  return true;
}

void ImapCatalog::Load(const MailBox& account, std::wstring_view value) {
  if (account.ReceiveProtocol != 1 || value.empty()) return;
  const std::optional<std::string> identity = CatalogIdentity(account);
  if (!identity) return;
  const std::wstring prefix(identity->begin(), identity->end());
  // The saved value starts with the identity it was made for. After a change of server, port, user
  // or configured folder the prefix differs and the old list is ignored.
  if (value.substr(0, prefix.size()) != prefix) return;
  std::optional<std::vector<std::wstring>> names = ParseFolderList(value.substr(prefix.size()));
  if (!names || names->empty() || names->size() > kMaxListEntries || names->front() != kInboxName)
    return;
  lists_[*identity] = std::move(*names);
  ++generation_;
}

std::wstring ImapCatalog::Save(const MailBox& account) const {
  const std::vector<std::wstring>* names = Names(account);
  // Null covers both an unknown account and a failed identity; the empty text returned is a value
  // that Load skips.
  if (!names) return std::wstring();
  const std::optional<std::string> identity = CatalogIdentity(account);
  return std::wstring(identity->begin(), identity->end()) + FormatFolderList(*names);
}

// The pointer leads into lists_: a later update of the account changes the vector behind it and
// Clear destroys it, so it must not be kept across either.
const std::vector<std::wstring>* ImapCatalog::Names(const MailBox& account) const {
  const std::optional<std::string> identity = CatalogIdentity(account);
  if (!identity) return nullptr;
  auto found = lists_.find(*identity);
  return found == lists_.end() ? nullptr : &found->second;
}

int ImapCatalog::Count(const MailBox& account) const {
  const std::vector<std::wstring>* names = Names(account);
  // A stored list holds at least the inbox, so 0 means that there is no list for the account.
  return names ? static_cast<int>(names->size()) : 0;
}

bool ImapCatalog::Name(const MailBox& account, int index, std::wstring& out) const {
  const std::vector<std::wstring>* names = Names(account);
  if (!names || index < 0 || index >= static_cast<int>(names->size())) return false;
  out = (*names)[static_cast<size_t>(index)];
  return true;
}

void ImapCatalog::FolderMarkSet(const MailBox& account, int accountIndex, bool marked) {
  const std::wstring key = MarkKey(account, accountIndex, ShownImapFolder(account));
  if (key.empty()) return;
  // Both branches tell whether the set really changed, so repeating a mark does not raise the
  // generation.
  const bool changed = marked ? marks_.insert(key).second : marks_.erase(key) != 0;
  if (changed) ++generation_;
}

bool ImapCatalog::FolderMarked(const MailBox& account, int accountIndex,
                               std::wstring_view folder) const {
  const std::wstring key = MarkKey(account, accountIndex, folder);
  return !key.empty() && marks_.count(key) != 0;
}

void ImapCatalog::Clear() {
  lists_.clear();
  marks_.clear();
  ++generation_;
}

ImapCatalog& CurrentImapCatalog() {
  static ImapCatalog catalog;
  return catalog;
}

bool BoxHasNewMail(const MailBox& box) {
  for (const ItemPtr& item : box.Items)
    if (item && (item->New || item->ImapNew) && !item->PreviewSeen && item->Status != kItemRead)
      return true;
  return false;
}

bool SwitchImapFolder(MailBox& account, int accountIndex, std::wstring_view folder,
                      std::wstring& error, BoxChanges* changes) {
  if (account.ReceiveProtocol != 1 || folder.empty() || folder.size() >= kImapFolderSize) {
    error = L"not an IMAP account, or the folder name is empty or too long";
    return false;
  }
  if (folder == ShownImapFolder(account)) return true;
  for (const ItemPtr& item : account.Items) {
    if (item && item->EditWindow) {
      error = L"an item of the account is open in a composer";
      return false;
    }
  }
  // The other folder's cache, loaded into a record that names that folder.
  MailBox next;
  next.ReceiveProtocol = account.ReceiveProtocol;
  next.Server = account.Server;
  next.Port = account.Port;
  next.User = account.User;
  next.ImapFolder = account.ImapFolder;
  next.ReceiveCacheId = account.ReceiveCacheId;
  next.ReceiveLegacySlot = account.ReceiveLegacySlot;
  next.CurrentFolder =
      folder == ConfiguredImapFolder(account) ? std::wstring() : std::wstring(folder);
  if (!ImapFolderKeyForShown(next, next.FolderKey)) {
    error = L"the folder key cannot be computed";
    return false;
  }
  if (!LoadBox(BoxFileName(next, accountIndex), next)) {
    error = L"the folder's mail cannot be loaded";
    return false;
  }
  if (!SaveBox(BoxFileName(account, accountIndex), account, kSaveBodies)) {
    error = L"the shown folder's mail cannot be saved";
    return false;
  }
  CurrentImapCatalog().FolderMarkSet(account, accountIndex, BoxHasNewMail(account));
  if (changes) changes->RemovingAll(account, false);
  account.Items.swap(next.Items);
  FreeItems(next.Items);
  account.SaveState = next.SaveState;
  account.CurrentFolder = next.CurrentFolder;
  account.FolderKey = next.FolderKey;
  account.MailCnt = account.ItemCount();
  if (changes) changes->Rebuilt(account);
  return true;
}

void LoadImapCatalogSetting(MailBox& box, const IniFile& ini, const std::wstring& section) {
  if (box.ReceiveProtocol != 1) return;
  const std::optional<std::wstring> value = IniGetString(ini, section, kCatalogKey, L"");
  if (value) CurrentImapCatalog().Load(box, *value);
}

bool SaveImapCatalogSetting(const MailBox& box, IniFile& ini, const std::wstring& section) {
  if (box.ReceiveProtocol != 1) return true;
  return IniSetString(ini, section, kCatalogKey, CurrentImapCatalog().Save(box));
}

std::wstring ImapShownFolderKey(const MailBox& box) {
  std::wstring key;
  // Empty for the configured folder and also on failure; the caller cannot tell these apart.
  return ImapFolderKeyForShown(box, key) ? key : std::wstring();
}

}  // namespace velmo
