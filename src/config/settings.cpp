#include "config/settings.h"

#include <algorithm>
#include <vector>

#include "config/account_keys.h"
#include "config/dpi_scale.h"
#include "config/messages.h"
#include "config/protection.h"
#include "config/settings_keys.h"
#include "mime/codepage.h"
#include "mime/text_template.h"

namespace velmo {
namespace {

// The zero-based account number follows directly, so the first account lives in "MAILBOX-0".
constexpr wchar_t kAccountPrefix[] = L"MAILBOX-";
constexpr wchar_t kInbox[] = L"INBOX";
// Longest signature in characters, counted after unescaping and enforced on reading.
constexpr size_t kMaxSignature = 32766;
constexpr size_t kDataFileDirCapacity = 255;
constexpr size_t kMailboxStoreCapacity = 32;
// Forced into LvStyleEx while the file has no column order version. The table's default of 1072
// (1024 + 32 + 16) already holds it, so this matters for a stored style without the bit.
constexpr int kColumnDragBit = 16;

// A load resets both members. A save clears the error alone, so the first-start answer outlives
// it.
struct LoadState {
  bool firstStart = false;
  std::wstring error;
};

// Built on first use, so it does not depend on the order in which static objects are set up.
LoadState& State() {
  static LoadState state;
  return state;
}

// Returns false so that a caller can record the reason and leave in one statement. A later failure
// replaces the earlier text.
bool Fail(const wchar_t* why) {
  State().error = why;
  return false;
}

// Gives "why: detail", or just "why" without a colon when the detail is empty.
bool FailWithDetail(const wchar_t* why, const std::wstring& detail) {
  State().error = why;
  if (!detail.empty()) State().error += L": " + detail;
  return false;
}

// Asks GDI for the charset of the font selected in the window's device context. Without a context,
// or with a negative answer, DEFAULT_CHARSET is used.
int WindowCharset(HWND window) {
  HDC dc = GetDC(window);
  if (!dc) return DEFAULT_CHARSET;
  const int charset = GetTextCharset(dc);
  ReleaseDC(window, dc);
  return charset >= 0 ? charset : DEFAULT_CHARSET;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// For "C:\a\b" this tries "C:", "C:\a" and then the whole path. Starting at 1 keeps a leading
// separator from producing an empty prefix.
void CreateFolderWithParents(const std::wstring& path) {
  // Every prefix is tried; failures (drive roots, shares, existing folders) are settled by
  // the check of the whole path afterwards.
  for (size_t i = 1; i < path.size(); ++i)
    if (IsSeparator(path[i])) CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

// FilterKey(0, L"Enable") gives "FILTER-0_Enable".
std::wstring FilterKey(int n, const wchar_t* name) {
  return L"FILTER-" + std::to_wstring(n) + L"_" + name;
}

// Needs o.WindowCharset to be set already, because flagged keys use it as their default.
void ReadGeneralKeys(const IniFile& ini, Options& o) {
  for (const GeneralKey& key : GeneralKeys()) {
    switch (key.type) {
      case KeyType::Int: {
        const int fallback = (key.flags & kKeyWindowCharset) ? o.WindowCharset : key.intDefault;
        int v = IniGetInt(ini, kGeneralSection, key.name, fallback);
        // The rule sees the number in file units, before scaling. A default takes the same path,
        // so the table states its defaults unscaled as well.
        if (key.rule) v = key.rule(v);
        if (key.flags & kKeyDpiScaled) v = ScaleForDpi(v);
        *key.intField(o) = v;
        break;
      }
      case KeyType::String:
        *key.textField(o) = *IniGetString(ini, kGeneralSection, key.name, key.textDefault);
        break;
      // The default is unescaped too, which is why the table has to spell it in escaped form.
      case KeyType::Escaped:
        *key.textField(o) =
            UnescapeSetting(*IniGetString(ini, kGeneralSection, key.name, key.textDefault));
        break;
    }
  }

  // A missing version reads as 0 and turns the bit on. WriteSettingsFile stores version 1, so from
  // then on the stored style counts as it is.
  o.LvColumnOrderVersion = IniGetInt(ini, kGeneralSection, L"LvColumnOrderVersion", 0);
  if (o.LvColumnOrderVersion == 0) o.LvStyleEx |= kColumnDragBit;
  // A missing entry defaults to its own position. Mixed with stored entries this can produce
  // duplicates, which ColumnOrderRule below resolves.
  for (int i = 0; i < kListColumnCount; ++i)
    o.LvColOrder[i] = IniGetInt(ini, kGeneralSection, L"LvColOrder-" + std::to_wstring(i), i);
  ColumnOrderRule(o.LvColOrder);

  // One empty charset resets both charsets and both encodings, so that head and body do not end up
  // with a half-replaced pair.
  if (o.HeadCharset.empty() || o.BodyCharset.empty()) {
    o.HeadCharset = o.BodyCharset = L"UTF-8";
    o.HeadEncoding = o.BodyEncoding = 2;
  }
  o.MailBoxCnt = IniGetInt(ini, kGeneralSection, L"MailBoxCnt", 0);
}

// Applies no rules: they run on loading. The cast is needed for the accessors only, as the fields
// are just read here.
void WriteGeneralKeys(IniFile& ini, const Options& constOptions) {
  Options& o = const_cast<Options&>(constOptions);  // the accessors are shared with loading
  for (const GeneralKey& key : GeneralKeys()) {
    switch (key.type) {
      case KeyType::Int: {
        int v = *key.intField(o);
        // Reverses the scaling done on loading. Without it the stored sizes would be scaled again
        // at each start.
        if (key.flags & kKeyDpiScaled) v = UnscaleForDpi(v);
        IniSetInt(ini, kGeneralSection, key.name, v);
        break;
      }
      case KeyType::String:
        IniSetString(ini, kGeneralSection, key.name, *key.textField(o));
        break;
      case KeyType::Escaped:
        IniSetString(ini, kGeneralSection, key.name, EscapeSetting(*key.textField(o)));
        break;
    }
  }
}

// Section, key and user are handed to the decoder along with the stored text. WritePassword passes
// the same three to the encoder, so both calls must be kept in step. On failure the output field
// stays untouched.
bool ReadPassword(const IniFile& ini, const std::wstring& section, const wchar_t* key,
                  const OptText& user, SecretText& out) {
  std::optional<std::wstring> stored = IniGetString(ini, section, key, L"");
  std::optional<std::wstring> password = DecodeStoredPassword(
      section, key, user ? std::wstring_view(*user) : std::wstring_view(), *stored);
  // Wiped before the result is checked, so the failing path leaves no copy behind either.
  WipeString(*stored);
  if (!password) return false;
  AssignSecret(out, *password);
  WipeString(*password);
  return true;
}

void ReadFilters(const IniFile& ini, const std::wstring& section, MailBox& box) {
  // A damaged count is forced into range: -5 gives 0 and 5000 gives 1000.
  const int count = std::clamp(IniGetInt(ini, section, L"FilterCnt", 0), 0, kMaxFilterRules);
  // The older key holds one action for the whole account. If it is present with a value other than
  // -1, it replaces the action of each rule.
  const int legacyAction = IniGetInt(ini, section, L"FilterFlag", -1);
  box.Filters.clear();
  box.Filters.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    // Missing keys give 0 or empty text, and the rule is still added, so positions in the list
    // match the numbers in the file.
    FilterRule rule;
    rule.Enable = IniGetInt(ini, section, FilterKey(n, L"Enable"), 0);
    rule.Action =
        legacyAction != -1 ? legacyAction : IniGetInt(ini, section, FilterKey(n, L"Action"), 0);
    rule.Header1 = *IniGetString(ini, section, FilterKey(n, L"Header1"), L"");
    rule.Content1 = *IniGetString(ini, section, FilterKey(n, L"Content1"), L"");
    rule.Header2 = *IniGetString(ini, section, FilterKey(n, L"Header2"), L"");
    rule.Content2 = *IniGetString(ini, section, FilterKey(n, L"Content2"), L"");
    box.Filters.push_back(std::move(rule));
  }
}

// The fresh flag arrives already combined with the key's own flag: it is true just for exit-only
// keys in a start with StartInit set. Such Int keys become -1 and message ids empty, whatever the
// file holds.
void ReadAccountKey(const IniFile& ini, const std::wstring& section, int k, const AccountKey& key,
                    bool fresh, MailBox& box) {
  switch (key.type) {
    case AccountKeyType::Int: {
      if (fresh) {
        box.*key.intField = -1;
        break;
      }
      // The default may depend on fields of the box read before it, so the order of the table and
      // the late pass matter here.
      int v = IniGetInt(ini, section, key.name, key.intDefault(box, k));
      if (key.rule) v = key.rule(v, k);
      box.*key.intField = v;
      break;
    }
    case AccountKeyType::Text:
      box.*key.textField = IniGetString(ini, section, key.name, L"");
      break;
    case AccountKeyType::Buffer: {
      std::wstring& field = box.*key.bufferField;
      // Capacity 0 means the text is read without a length limit.
      field = key.capacity ? IniGetBuffer(ini, section, key.name, key.textDefault, key.capacity)
                           : *IniGetString(ini, section, key.name, key.textDefault);
      // A refused value becomes empty; it does not go back to the key's default.
      if (key.accept && !key.accept(field)) field.clear();
      break;
    }
    case AccountKeyType::Signature: {
      OptText& field = box.*key.textField;
      // The null default keeps "no signature key" distinct from an empty signature, matching
      // WriteAccount, which deletes the key for a null field.
      field = IniGetString(ini, section, key.name, std::nullopt);
      if (field) {
        field = UnescapeSetting(*field);
        // Cutting after unescaping means an escape sequence cannot be split in half.
        if (field->size() > kMaxSignature) field->resize(kMaxSignature);
      }
      break;
    }
    case AccountKeyType::MessageId:
      box.*key.bytesField =
          fresh ? std::string() : ToSystem(IniGetBuffer(ini, section, key.name, L"", key.capacity));
      break;
    case AccountKeyType::Password:
      break;  // read by ReadAccount once the user is known
  }
}

// False when a stored password cannot be decoded.
bool ReadAccount(const IniFile& ini, int k, MailBox& box) {
  const std::wstring section = kAccountPrefix + std::to_wstring(k);
  const bool fresh = CurrentOptions().StartInit != 0;
  // Two passes over the table: first the ordinary keys, then those flagged as late, which can then
  // build on fields the first pass filled.
  for (const bool late : {false, true}) {
    for (const AccountKey& key : AccountKeys()) {
      if (((key.flags & kAccountKeyReadLate) != 0) != late) continue;
      ReadAccountKey(ini, section, k, key, fresh && (key.flags & kAccountKeyExitOnly), box);
    }
  }
  // Passwords come after both passes because decoding needs the account's user field.
  for (const AccountKey& key : AccountKeys())
    if (key.type == AccountKeyType::Password &&
        !ReadPassword(ini, section, key.name, box.*key.userField, box.*key.secretField))
      return false;
  ReadFilters(ini, section, box);
  return true;
}

// Moves an account away from a folder that its hidden list names. With CurrentFolder empty,
// ImapFolder "Work" and the hidden list "4:Work;", the account ends up on INBOX.
void ApplyHiddenFolderRule(MailBox& box, SettingsPeers& peers) {
  if (box.ReceiveProtocol != 1) return;
  // One branch is a temporary, so the whole expression yields a copy, kept alive by the reference.
  // It does not change when CurrentFolder is assigned below.
  const std::wstring& shown = !box.CurrentFolder.empty() ? box.CurrentFolder
                              : !box.ImapFolder.empty()  ? box.ImapFolder
                                                         : std::wstring(kInbox);
  // INBOX is matched without regard to case and is exempt from hiding, since it is the folder to
  // fall back on.
  if (lstrcmpiW(shown.c_str(), kInbox) == 0) return;
  if (!FolderListContains(box.ImapHiddenFolders, shown)) return;
  box.CurrentFolder = kInbox;
  // Asked for after CurrentFolder has changed, because the key belongs to the folder now shown.
  if (std::optional<std::wstring> key = peers.FolderKey(box)) box.FolderKey = std::move(*key);
}

// A false result makes WriteSettingsFile stop before IniWrite, so the file on disk keeps its
// earlier password.
bool WritePassword(IniFile& ini, const std::wstring& section, const wchar_t* key,
                   const OptText& user, const SecretText& password) {
  std::optional<std::wstring> stored = EncodeStoredPassword(
      section, key, user ? std::wstring_view(*user) : std::wstring_view(), password.view());
  if (!stored) return false;
  IniSetString(ini, section, key, *stored);
  WipeString(*stored);
  return true;
}

// False when a password cannot be encoded or the catalog cannot be written.
bool WriteAccount(IniFile& ini, int k, const MailBox& box, bool atExit, SettingsPeers& peers) {
  const std::wstring section = kAccountPrefix + std::to_wstring(k);
  auto number = [&](const wchar_t* key, int value) { IniSetInt(ini, section, key, value); };
  for (const AccountKey& key : AccountKeys()) {
    // The file was opened with its old content, so a skipped key keeps the value of the last exit.
    if ((key.flags & kAccountKeyExitOnly) && !atExit) continue;
    switch (key.type) {
      case AccountKeyType::Int:
        number(key.name, box.*key.intField);
        break;
      case AccountKeyType::Text:
        IniSetString(ini, section, key.name, box.*key.textField);
        break;
      case AccountKeyType::Buffer:
        IniSetString(ini, section, key.name, box.*key.bufferField);
        break;
      case AccountKeyType::Signature:
        // Absent is not empty: a key left behind would give the section's previous
        // owner's signature to this account.
        if (const OptText& text = box.*key.textField)
          IniSetString(ini, section, key.name, EscapeSetting(*text));
        else
          IniDeleteKey(ini, section, key.name);
        break;
      case AccountKeyType::MessageId:
        IniSetString(ini, section, key.name, FromSystemOrNull(box.*key.bytesField));
        break;
      case AccountKeyType::Password:
        if (!WritePassword(ini, section, key.name, box.*key.userField, box.*key.secretField))
          return false;
        break;
    }
    // Tied to the flagged key so that the table decides when the catalog is written. An exit-only
    // key skipped above skips its catalog too.
    if ((key.flags & kAccountKeyCatalogAfter) && !peers.SaveCatalog(box, ini, section))
      return false;
  }
  // ReadFilters goes by this count alone: with 3 rules it reads numbers 0 to 2 and ignores higher
  // ones.
  number(L"FilterCnt", static_cast<int>(box.Filters.size()));
  // The legacy key would override the per-rule actions written below at the next start.
  IniDeleteKey(ini, section, L"FilterFlag");
  for (size_t i = 0; i < box.Filters.size(); ++i) {
    const FilterRule& rule = box.Filters[i];
    const int n = static_cast<int>(i);
    IniSetInt(ini, section, FilterKey(n, L"Enable"), rule.Enable);
    IniSetInt(ini, section, FilterKey(n, L"Action"), rule.Action);
    IniSetString(ini, section, FilterKey(n, L"Header1"), rule.Header1);
    IniSetString(ini, section, FilterKey(n, L"Content1"), rule.Content1);
    IniSetString(ini, section, FilterKey(n, L"Header2"), rule.Header2);
    IniSetString(ini, section, FilterKey(n, L"Content2"), rule.Content2);
  }
  return true;
}

bool LoadAccounts(HWND mainWindow, const IniFile& ini, BoxList& boxes, int count,
                  SettingsPeers& peers, const ProtectionUi& ui) {
  if (count <= 0) {
    // First start: one empty account, whose settings the main window opens once shown.
    State().firstStart = AddAccount(boxes, false) >= 0;
    return State().firstStart || Fail(L"cannot create the first account");
  }
  for (int k = 0; k < std::min(count, kMaxAccounts); ++k) {
    const int index = AddAccount(boxes, false);
    if (index < 0) continue;
    MailBox& box = *boxes.Box(index);
    if (!ReadAccount(ini, k, box)) {
      if (ui.showMessage)
        ui.showMessage(mainWindow, msg::kStoredPasswordUndecodable, msg::kAppCaption,
                       MB_OK | MB_ICONERROR);
      return Fail(L"a stored password cannot be decoded");
    }
    peers.LoadCatalog(box, ini, AccountSection(index));
    ApplyHiddenFolderRule(box, peers);
    if (!peers.LoadAccountMail(box, index))
      return FailWithDetail(L"an account box cannot be loaded", peers.MailFailureDetail());
  }
  return true;
}

bool LoadSequence(HWND mainWindow, BoxList& boxes, SettingsPeers& peers, const ProtectionUi& ui) {
  Options& o = CurrentOptions();
  o.WindowCharset = WindowCharset(mainWindow);

  IniFile ini;
  if (!IniOpen(ini, o.ProgramFolder + kSettingsFileName))
    return Fail(L"the settings file cannot be read");
  if (!UnlockProtection(mainWindow, ini, ui))
    return Fail(L"the stored passwords cannot be unlocked");

  const std::wstring dataFileDir =
      IniGetBuffer(ini, kGeneralSection, L"DataFileDir", L"", kDataFileDirCapacity);
  if (!ResolveDataFolder(o.ProgramFolder, dataFileDir, o.DataFolder))
    return Fail(L"the data folder is too long or cannot be created");
  o.DataFileDir = dataFileDir;

  o.MaildirMode = IniGetInt(ini, kGeneralSection, L"MaildirMode", 0) == 1 ? 1 : 0;
  o.MailboxStore = IniGetBuffer(ini, kGeneralSection, L"MailboxStore", L"", kMailboxStoreCapacity);
  if (o.MaildirMode == 1 && o.MailboxStore.empty())
    return Fail(L"the per-message store has no name (MailboxStore)");

  ReadGeneralKeys(ini, o);
  PublishOptions(o);
  return LoadAccounts(mainWindow, ini, boxes, o.MailBoxCnt, peers, ui);
}

// Sections of accounts that no longer exist (deleted, or moved down) would keep their data,
// passwords included, and hand it to an account added later.
void RemoveAccountSectionsFrom(IniFile& ini, int count) {
  // Names are collected first because deleting inside the loop would change the list being walked.
  std::vector<std::wstring> stale;
  const std::wstring_view prefix = kAccountPrefix;
  for (const IniSection& section : ini.sections) {
    if (section.headerless || !StartsWithNoCase(section.name, prefix)) continue;
    const std::wstring_view number = std::wstring_view(section.name).substr(prefix.size());
    // Sections with anything but digits after the prefix are left alone. The limit of nine digits
    // keeps std::stoi within int, as 999999999 still fits.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of(L"0123456789") != std::wstring_view::npos)
      continue;
    // With 3 accounts, "MAILBOX-2" stays and "MAILBOX-3" goes.
    if (std::stoi(std::wstring(number)) >= count) stale.push_back(section.name);
  }
  for (const std::wstring& name : stale) IniDeleteSection(ini, name);
}

// A POP3 position to record instead of the one in memory.
struct RecordedPosition {
  int index;
  int lastNo;
  OptBytes lastMessageId;
};

bool WriteSettingsFile(const BoxList& boxes, bool atExit, SettingsPeers& peers, IniWriteMode mode,
                       const std::vector<RecordedPosition>& positions = {}) {
  const ProtectionState& protection = CurrentProtection();
  Options& o = CurrentOptions();
  const std::wstring path = o.ProgramFolder + kSettingsFileName;
  IniFile ini;
  if (!IniOpen(ini, path)) return Fail(L"the settings file cannot be read");

  IniSetInt(ini, kGeneralSection, L"PasswordProtection", protection.mode);
  IniSetString(ini, kGeneralSection, L"PasswordProtectionInfo", protection.checkValue);
  IniSetString(ini, kGeneralSection, L"DataFileDir", o.DataFileDir);
  IniSetInt(ini, kGeneralSection, L"MaildirMode", o.MaildirMode);
  IniSetString(ini, kGeneralSection, L"MailboxStore", o.MailboxStore);
  WriteGeneralKeys(ini, o);
  IniSetInt(ini, kGeneralSection, L"LvColumnOrderVersion", 1);
  int order[kListColumnCount];
  if (peers.ColumnOrder(order)) {
    ColumnOrderRule(order);
    std::copy(std::begin(order), std::end(order), std::begin(o.LvColOrder));
  }
  for (int i = 0; i < kListColumnCount; ++i)
    IniSetInt(ini, kGeneralSection, L"LvColOrder-" + std::to_wstring(i), o.LvColOrder[i]);
  const int accounts = std::max(boxes.Count() - kFirstAccountIndex, 0);
  IniSetInt(ini, kGeneralSection, L"MailBoxCnt", accounts);

  if (protection.wipeOldEntries) IniWipeKeys(ini, kAccountPrefix, {L"Pass", L"SmtpPass"});
  for (int index = kFirstAccountIndex; index < boxes.Count(); ++index) {
    const MailBox& box = *boxes.Box(index);
    if (!box.Name) continue;
    if (!WriteAccount(ini, index - kFirstAccountIndex, box, atExit, peers))
      return Fail(L"an account password or folder catalog cannot be stored");
    for (const RecordedPosition& p : positions) {
      if (p.index != index) continue;
      const std::wstring section = AccountSection(index);
      IniSetInt(ini, section, L"LastNo", p.lastNo);
      IniSetString(ini, section, L"LastMessageId", FromSystemOrNull(p.lastMessageId));
    }
  }
  RemoveAccountSectionsFrom(ini, accounts);
  if (!IniWrite(ini, path, mode)) return Fail(L"the settings file cannot be written");
  IniClose(ini);
  return true;
}

}  // namespace

bool SettingsPeers::LoadAccountMail(MailBox&, int) { return true; }
bool SettingsPeers::SaveAccountMail(MailBox&, int, int) { return true; }
bool SettingsPeers::StoredPosition(const MailBox&, int, int&, OptBytes&) { return false; }
void SettingsPeers::LoadCatalog(MailBox&, const IniFile&, const std::wstring&) {}
bool SettingsPeers::SaveCatalog(const MailBox&, IniFile&, const std::wstring&) { return true; }
std::optional<std::wstring> SettingsPeers::FolderKey(const MailBox&) { return std::nullopt; }
bool SettingsPeers::ColumnOrder(int (&)[kListColumnCount]) { return false; }
std::wstring SettingsPeers::MailFailureDetail() { return std::wstring(); }

std::wstring AccountSection(int index) {
  return kAccountPrefix + std::to_wstring(index - kFirstAccountIndex);
}

// Walks "length:name;" records. In "5:INBOX;4:Work;" the first name starts at 2, and skipping its
// 5 characters and the semicolon leads to 8, where the next length begins.
bool FolderListContains(std::wstring_view list, std::wstring_view folder) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t length = 0;
    size_t digits = 0;
    while (pos < list.size() && list[pos] >= L'0' && list[pos] <= L'9') {
      length = length * 10 + static_cast<size_t>(list[pos++] - L'0');
      // Tested after each digit, so a long run of digits cannot overflow the length.
      if (length > 127) return false;
      ++digits;
    }
    if (digits == 0 || length == 0 || pos >= list.size() || list[pos] != L':') return false;
    ++pos;
    // Asks for the name plus its semicolon before indexing. "4:Wor;" has 4 characters left after
    // the colon but needs 5, so it is malformed.
    if (list.size() - pos < length + 1 || list[pos + length] != L';') return false;
    // The length marks the end of the name, so a name may itself contain a colon or semicolon.
    if (list.substr(pos, length) == folder) return true;
    pos += length + 1;
  }
  return false;
}

// The output folder is assigned only on success. The program folder must end in a separator,
// because a relative value is appended to it directly.
bool ResolveDataFolder(const std::wstring& programFolder, const std::wstring& value,
                       std::wstring& folder) {
  if (value.size() > kMaxDataFolder) return false;
  std::wstring path;
  if (value.empty()) {
    path = programFolder;
  } else if (IsSeparator(value[0]) || (value.size() >= 2 && value[1] == L':')) {
    path = value;
  } else {
    path = programFolder + value;
  }
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  // Checked again because joining may have made the path longer than the value tested above.
  if (path.empty() || path.size() > kMaxDataFolder) return false;
  CreateFolderWithParents(path);
  // Creation errors are not looked at; this check decides. A plain file of the same name fails
  // here.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  folder = path + L'\\';
  return true;
}

bool LoadSettings(HWND mainWindow, BoxList& boxes, SettingsPeers& peers, const ProtectionUi& ui) {
  State() = LoadState();
  if (LoadSequence(mainWindow, boxes, peers, ui)) return true;
  // A start that failed must not be able to write the settings.
  WipeProtection();
  return false;
}

bool SettingsFirstStart() { return State().firstStart; }

// Refers to the shared state, so the next load or save changes the text. Copy it to keep it.
const std::wstring& LastSettingsError() { return State().error; }

bool SaveSettings(HWND mainWindow, const BoxList& boxes, bool atExit, SettingsPeers& peers,
                  IniWriteMode mode) {
  (void)mainWindow;
  State().error.clear();
  // A start that failed never loaded the mail: nothing may be written then.
  if (!CurrentProtection().unlocked) return Fail(L"the password protection is not unlocked");
  if (!atExit) return WriteSettingsFile(boxes, atExit, peers, mode);
  // The mail first, then the POP3 positions that describe it: a position written ahead of a
  // box that then failed or was cut short would make every later check skip what the box
  // lacks. For a box that failed, the position of its mail left on disk is recorded.
  bool saved = true;
  std::wstring mailError;
  std::vector<RecordedPosition> positions;
  for (int index = kFirstAccountIndex; index < boxes.Count(); ++index) {
    MailBox& box = *boxes.Box(index);
    if (peers.SaveAccountMail(box, index, CurrentOptions().ListSaveMode)) continue;
    if (saved) {
      FailWithDetail(L"an account box cannot be saved", peers.MailFailureDetail());
      mailError = State().error;
    }
    saved = false;
    RecordedPosition position{index, box.LastNo, box.LastMessageId};
    if (peers.StoredPosition(box, index, position.lastNo, position.lastMessageId))
      positions.push_back(std::move(position));
  }
  const bool written = WriteSettingsFile(boxes, atExit, peers, mode, positions);
  if (!saved) State().error = written ? mailError : State().error + L"; " + mailError;
  return written && saved;
}

}  // namespace velmo
