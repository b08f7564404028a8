#include "config/settings.h"

#include <algorithm>

#include "config/dpi_scale.h"
#include "config/messages.h"
#include "config/protection.h"
#include "config/settings_keys.h"
#include "core/core_settings.h"
#include "mime/codepage.h"
#include "mime/compose_settings.h"
#include "mime/text_settings.h"
#include "mime/text_template.h"

namespace velmo {
namespace {

constexpr wchar_t kAccountPrefix[] = L"MAILBOX-";
constexpr wchar_t kInbox[] = L"INBOX";
constexpr size_t kMaxSignature = 32766;
constexpr size_t kImapFolderCapacity = kImapFolderSize - 1;  // buffer: 126 characters
constexpr size_t kLastMessageIdCapacity = 255;
constexpr size_t kDataFileDirCapacity = 255;
constexpr size_t kMailboxStoreCapacity = 32;
constexpr int kColumnDragBit = 16;

struct LoadState {
  bool firstStart = false;
  std::wstring error;
};

LoadState& State() {
  static LoadState state;
  return state;
}

bool Fail(const wchar_t* why) {
  State().error = why;
  return false;
}

int WindowCharset(HWND window) {
  HDC dc = GetDC(window);
  if (!dc) return DEFAULT_CHARSET;
  const int charset = GetTextCharset(dc);
  ReleaseDC(window, dc);
  return charset >= 0 ? charset : DEFAULT_CHARSET;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

void CreateFolderWithParents(const std::wstring& path) {
  // Every prefix is tried; failures (drive roots, shares, existing folders) are settled by
  // the check of the whole path afterwards.
  for (size_t i = 1; i < path.size(); ++i)
    if (IsSeparator(path[i])) CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

bool IsReceiveCacheId(const std::wstring& id) {
  if (id.size() != 32) return false;
  return std::all_of(id.begin(), id.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
  });
}

std::wstring FilterKey(int n, const wchar_t* name) {
  return L"FILTER-" + std::to_wstring(n) + L"_" + name;
}

void FillSharedSettings(const Options& o) {
  TextSettings& text = CurrentTextSettings();
  text.TimeZone = o.TimeZone;
  text.DateFormat = o.DateFormat;
  text.TimeFormat = o.TimeFormat;
  text.HeadCharset = o.HeadCharset;
  text.HeadEncoding = o.HeadEncoding;
  text.BodyCharset = o.BodyCharset;
  text.BodyEncoding = o.BodyEncoding;
  text.ViewApp = o.ViewApp;
  text.ViewAppCmdLine = o.ViewAppCmdLine;
  text.ViewFileSuffix = o.ViewFileSuffix;
  text.ViewFileHeader = o.ViewFileHeader;
  text.ReHeader = o.ReHeader;
  text.QuotationChar = o.QuotationChar;
  text.DataFolder = o.DataFolder;
  ComposeSettings& compose = CurrentComposeSettings();
  compose.SendDate = o.SendDate;
  compose.SendMessageId = o.SendMessageId;
  compose.EncodeType = o.EncodeType;
  compose.WordBreakSize = o.WordBreakSize;
  compose.QuotationChar = o.QuotationChar;
  compose.QuotationBreak = o.QuotationBreak;
  compose.Breaks.Bura = o.Bura;
  compose.Breaks.Oida = o.Oida;
  compose.Breaks.sBura = o.sBura;
  compose.Breaks.sOida = o.sOida;
  CurrentCoreSettings().ShowHeader = o.ShowHeader;
}

void ReadGeneralKeys(const IniFile& ini, Options& o) {
  for (const GeneralKey& key : GeneralKeys()) {
    switch (key.type) {
      case KeyType::Int: {
        const int fallback = (key.flags & kKeyWindowCharset) ? o.WindowCharset : key.intDefault;
        int v = IniGetInt(ini, kGeneralSection, key.name, fallback);
        if (key.rule) v = key.rule(v);
        if (key.flags & kKeyDpiScaled) v = ScaleForDpi(v);
        *key.intField(o) = v;
        break;
      }
      case KeyType::String:
        *key.textField(o) = *IniGetString(ini, kGeneralSection, key.name, key.textDefault);
        break;
      case KeyType::Escaped:
        *key.textField(o) =
            UnescapeSetting(*IniGetString(ini, kGeneralSection, key.name, key.textDefault));
        break;
    }
  }

  o.LvColumnOrderVersion = IniGetInt(ini, kGeneralSection, L"LvColumnOrderVersion", 0);
  if (o.LvColumnOrderVersion == 0) o.LvStyleEx |= kColumnDragBit;
  for (int i = 0; i < kListColumnCount; ++i)
    o.LvColOrder[i] = IniGetInt(ini, kGeneralSection, L"LvColOrder-" + std::to_wstring(i), i);
  ColumnOrderRule(o.LvColOrder);

  if (o.HeadCharset.empty() || o.BodyCharset.empty()) {
    o.HeadCharset = o.BodyCharset = L"UTF-8";
    o.HeadEncoding = o.BodyEncoding = 2;
  }
  o.MailBoxCnt = IniGetInt(ini, kGeneralSection, L"MailBoxCnt", 0);
}

void WriteGeneralKeys(IniFile& ini, const Options& constOptions) {
  Options& o = const_cast<Options&>(constOptions);  // the accessors are shared with loading
  for (const GeneralKey& key : GeneralKeys()) {
    switch (key.type) {
      case KeyType::Int: {
        int v = *key.intField(o);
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

bool ReadPassword(const IniFile& ini, const std::wstring& section, const wchar_t* key,
                  const OptText& user, SecretText& out) {
  std::optional<std::wstring> stored = IniGetString(ini, section, key, L"");
  std::optional<std::wstring> password = DecodeStoredPassword(
      section, key, user ? std::wstring_view(*user) : std::wstring_view(), *stored);
  WipeString(*stored);
  if (!password) return false;
  AssignSecret(out, *password);
  WipeString(*password);
  return true;
}

void ReadFilters(const IniFile& ini, const std::wstring& section, MailBox& box) {
  const int count = std::clamp(IniGetInt(ini, section, L"FilterCnt", 0), 0, kMaxFilterRules);
  const int legacyAction = IniGetInt(ini, section, L"FilterFlag", -1);
  box.Filters.clear();
  box.Filters.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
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

// False when a stored password cannot be decoded.
bool ReadAccount(const IniFile& ini, int k, MailBox& box) {
  const std::wstring section = kAccountPrefix + std::to_wstring(k);
  auto number = [&](const wchar_t* key, int fallback) {
    return IniGetInt(ini, section, key, fallback);
  };
  auto text = [&](const wchar_t* key) { return IniGetString(ini, section, key, L""); };

  box.Name = text(L"Name");
  box.Server = text(L"Server");
  box.ReceiveProtocol = number(L"ReceiveProtocol", 0);
  box.Port = number(L"Port", box.ReceiveProtocol == 1 ? 993 : 110);
  box.GoogleOAuth = number(L"GoogleOAuth", 0);
  box.ImapDays = number(L"ImapDays", 30);
  if (box.ImapDays < 0 || box.ImapDays > 36500) box.ImapDays = 30;
  box.ImapFolder = IniGetBuffer(ini, section, L"ImapFolder", kInbox, kImapFolderCapacity);
  box.ImapHiddenFolders =
      IniGetBuffer(ini, section, L"ImapHiddenFolders", L"", kImapFolderListSize);
  box.ImapNotifyFolders =
      IniGetBuffer(ini, section, L"ImapNotifyFolders", L"", kImapFolderListSize);
  box.ReceiveLegacySlot = number(L"ReceiveLegacySlot", k + 1);
  if (box.ReceiveLegacySlot < 1) box.ReceiveLegacySlot = k + 1;
  box.ReceiveCacheId = *text(L"ReceiveCacheId");
  if (!IsReceiveCacheId(box.ReceiveCacheId)) box.ReceiveCacheId.clear();
  box.User = text(L"User");
  if (!ReadPassword(ini, section, L"Pass", box.User, box.Pass)) return false;
  box.APOP = number(L"APOP", 0);
  box.PopSSL = number(L"PopSSL", 0);
  box.PopSSLType = number(L"PopSSLType", 0);
  box.PopSSLVerify = number(L"PopSSLVerify", 1);
  box.NoRETR = number(L"NoRETR", 0);
  box.NoUIDL = number(L"NoUIDL", 0);
  box.MailCnt = number(L"MailCnt", 0);
  box.MailSize = number(L"MailSize", 0);
  if (CurrentOptions().StartInit == 0) {
    box.LastMessageId =
        ToSystem(IniGetBuffer(ini, section, L"LastMessageId", L"", kLastMessageIdCapacity));
    box.LastNo = number(L"LastNo", 0);
  } else {
    box.LastMessageId = std::string();
    box.LastNo = -1;
  }
  box.CyclicFlag = number(L"CyclicFlag", 0);
  box.SmtpServer = text(L"SmtpServer");
  box.SmtpPort = number(L"SmtpPort", 25);
  box.UserName = text(L"UserName");
  box.MailAddress = text(L"MailAddress");
  box.Signature = IniGetString(ini, section, L"Signature", std::nullopt);
  if (box.Signature) {
    box.Signature = UnescapeSetting(*box.Signature);
    if (box.Signature->size() > kMaxSignature) box.Signature->resize(kMaxSignature);
  }
  box.ReplyTo = text(L"ReplyTo");
  box.MyAddr2Bcc = number(L"MyAddr2Bcc", 0);
  box.BccAddr = text(L"BccAddr");
  box.PopBeforeSmtp = number(L"PopBeforeSmtp", 0);
  box.SmtpAuth = number(L"SmtpAuth", 0);
  box.SmtpAuthType = number(L"SmtpAuthType", 0);
  box.AuthUserPass = number(L"AuthUserPass", 0);
  box.SmtpUser = text(L"SmtpUser");
  if (!ReadPassword(ini, section, L"SmtpPass", box.SmtpUser, box.SmtpPass)) return false;
  box.SmtpSSL = number(L"SmtpSSL", 0);
  box.SmtpSSLType = number(L"SmtpSSLType", 0);
  box.SmtpSSLVerify = number(L"SmtpSSLVerify", 1);
  box.FilterEnable = number(L"FilterEnable", 0);
  ReadFilters(ini, section, box);
  return true;
}

void ApplyHiddenFolderRule(MailBox& box) {
  if (box.ReceiveProtocol != 1) return;
  const std::wstring& shown = !box.CurrentFolder.empty() ? box.CurrentFolder
                              : !box.ImapFolder.empty()  ? box.ImapFolder
                                                         : std::wstring(kInbox);
  if (lstrcmpiW(shown.c_str(), kInbox) == 0) return;
  if (!FolderListContains(box.ImapHiddenFolders, shown)) return;
  box.CurrentFolder = kInbox;
  if (CurrentSettingsHooks().folderKey) box.FolderKey = CurrentSettingsHooks().folderKey(box);
}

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
bool WriteAccount(IniFile& ini, int k, const MailBox& box, bool atExit) {
  const std::wstring section = kAccountPrefix + std::to_wstring(k);
  auto number = [&](const wchar_t* key, int value) { IniSetInt(ini, section, key, value); };
  auto text = [&](const wchar_t* key, const OptText& value) {
    IniSetString(ini, section, key, value);
  };

  text(L"Name", box.Name);
  text(L"Server", box.Server);
  number(L"Port", box.Port);
  number(L"ReceiveProtocol", box.ReceiveProtocol);
  number(L"GoogleOAuth", box.GoogleOAuth);
  number(L"ImapDays", box.ImapDays);
  text(L"ImapFolder", box.ImapFolder);
  text(L"ImapHiddenFolders", box.ImapHiddenFolders);
  text(L"ImapNotifyFolders", box.ImapNotifyFolders);
  const SettingsHooks& hooks = CurrentSettingsHooks();
  if (hooks.saveCatalog && !hooks.saveCatalog(box, ini, section)) return false;
  number(L"ReceiveLegacySlot", box.ReceiveLegacySlot);
  text(L"ReceiveCacheId", box.ReceiveCacheId);
  text(L"User", box.User);
  if (!WritePassword(ini, section, L"Pass", box.User, box.Pass)) return false;
  number(L"APOP", box.APOP);
  number(L"PopSSL", box.PopSSL);
  number(L"PopSSLType", box.PopSSLType);
  number(L"PopSSLVerify", box.PopSSLVerify);
  number(L"NoRETR", box.NoRETR);
  number(L"NoUIDL", box.NoUIDL);
  number(L"MailCnt", box.MailCnt);
  number(L"MailSize", box.MailSize);
  if (atExit) {
    text(L"LastMessageId", FromSystemOrNull(box.LastMessageId));
    number(L"LastNo", box.LastNo);
  }
  number(L"CyclicFlag", box.CyclicFlag);
  text(L"SmtpServer", box.SmtpServer);
  number(L"SmtpPort", box.SmtpPort);
  text(L"UserName", box.UserName);
  text(L"MailAddress", box.MailAddress);
  if (box.Signature) text(L"Signature", EscapeSetting(*box.Signature));
  text(L"ReplyTo", box.ReplyTo);
  number(L"MyAddr2Bcc", box.MyAddr2Bcc);
  text(L"BccAddr", box.BccAddr);
  number(L"PopBeforeSmtp", box.PopBeforeSmtp);
  number(L"SmtpAuth", box.SmtpAuth);
  number(L"SmtpAuthType", box.SmtpAuthType);
  number(L"AuthUserPass", box.AuthUserPass);
  text(L"SmtpUser", box.SmtpUser);
  if (!WritePassword(ini, section, L"SmtpPass", box.SmtpUser, box.SmtpPass)) return false;
  number(L"SmtpSSL", box.SmtpSSL);
  number(L"SmtpSSLType", box.SmtpSSLType);
  number(L"SmtpSSLVerify", box.SmtpSSLVerify);
  number(L"FilterEnable", box.FilterEnable);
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

bool LoadAccounts(HWND mainWindow, const IniFile& ini, BoxList& boxes, int count) {
  if (count <= 0) {
    // First start: one empty account, whose settings the main window opens once shown.
    State().firstStart = AddAccount(boxes, false) >= 0;
    return State().firstStart || Fail(L"cannot create the first account");
  }
  const SettingsHooks& hooks = CurrentSettingsHooks();
  for (int k = 0; k < std::min(count, kMaxAccounts); ++k) {
    const int index = AddAccount(boxes, false);
    if (index < 0) continue;
    MailBox& box = *boxes.Box(index);
    if (!ReadAccount(ini, k, box)) {
      CurrentProtectionUi().showMessage(mainWindow, msg::kStoredPasswordUndecodable,
                                        msg::kAppCaption, MB_OK | MB_ICONERROR);
      return Fail(L"a stored password cannot be decoded");
    }
    if (hooks.loadCatalog) hooks.loadCatalog(box, ini, AccountSection(index));
    ApplyHiddenFolderRule(box);
    if (hooks.loadBox && !hooks.loadBox(box, index))
      return Fail(L"an account box cannot be loaded");
  }
  return true;
}

bool LoadSequence(HWND mainWindow, BoxList& boxes) {
  Options& o = CurrentOptions();
  o.WindowCharset = WindowCharset(mainWindow);

  IniFile ini;
  if (!IniOpen(ini, o.ProgramFolder + kSettingsFileName))
    return Fail(L"the settings file cannot be read");
  if (!UnlockProtection(mainWindow, ini)) return Fail(L"the stored passwords cannot be unlocked");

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
  FillSharedSettings(o);
  if (CurrentSettingsHooks().optionsLoaded) CurrentSettingsHooks().optionsLoaded(o);
  return LoadAccounts(mainWindow, ini, boxes, o.MailBoxCnt);
}

}  // namespace

SettingsHooks& CurrentSettingsHooks() {
  static SettingsHooks hooks;
  return hooks;
}

std::wstring AccountSection(int index) {
  return kAccountPrefix + std::to_wstring(index - kFirstAccountIndex);
}

bool FolderListContains(std::wstring_view list, std::wstring_view folder) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t length = 0;
    size_t digits = 0;
    while (pos < list.size() && list[pos] >= L'0' && list[pos] <= L'9') {
      length = length * 10 + static_cast<size_t>(list[pos++] - L'0');
      if (length > 127) return false;
      ++digits;
    }
    if (digits == 0 || length == 0 || pos >= list.size() || list[pos] != L':') return false;
    ++pos;
    if (list.size() - pos < length + 1 || list[pos + length] != L';') return false;
    if (list.substr(pos, length) == folder) return true;
    pos += length + 1;
  }
  return false;
}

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
  if (path.empty() || path.size() > kMaxDataFolder) return false;
  CreateFolderWithParents(path);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  folder = path + L'\\';
  return true;
}

bool LoadSettings(HWND mainWindow, BoxList& boxes) {
  State() = LoadState();
  if (LoadSequence(mainWindow, boxes)) return true;
  // A start that failed must not be able to write the settings.
  WipeProtection();
  return false;
}

bool SettingsFirstStart() { return State().firstStart; }

const std::wstring& LastSettingsError() { return State().error; }

bool SaveSettings(HWND mainWindow, const BoxList& boxes, bool atExit, IniWriteMode mode) {
  (void)mainWindow;
  State().error.clear();
  const ProtectionState& protection = CurrentProtection();
  if (!protection.unlocked) return Fail(L"the password protection is not unlocked");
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
  const SettingsHooks& hooks = CurrentSettingsHooks();
  int order[kListColumnCount];
  if (hooks.columnOrder && hooks.columnOrder(order)) {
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
    if (!WriteAccount(ini, index - kFirstAccountIndex, box, atExit))
      return Fail(L"an account password or folder catalog cannot be stored");
  }
  if (!IniWrite(ini, path, mode)) return Fail(L"the settings file cannot be written");
  IniClose(ini);

  bool ok = true;
  if (atExit && hooks.saveBox) {
    for (int index = kFirstAccountIndex; index < boxes.Count(); ++index)
      ok = hooks.saveBox(*boxes.Box(index), index, o.ListSaveMode) && ok;
    if (!ok) Fail(L"an account box cannot be saved");
  }
  return ok;
}

}  // namespace velmo
