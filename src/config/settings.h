#pragma once
// Loading and saving "Velmo.ini": the GENERAL options and one "MAILBOX-%d" section per account
// with its receive filters.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/ini_file.h"
#include "config/options.h"
#include "config/protection.h"
#include "core/box_list.h"

namespace velmo {

inline constexpr wchar_t kSettingsFileName[] = L"Velmo.ini";
inline constexpr wchar_t kGeneralSection[] = L"GENERAL";
// Longest resolved data folder (without its final backslash).
inline constexpr size_t kMaxDataFolder = 192;
// More filter rules than this in one account are not read (a damaged count).
inline constexpr int kMaxFilterRules = 1000;
// More account sections than this are not read (a damaged count).
inline constexpr int kMaxAccounts = 1000;

// What the settings load and save need from the layers above them (storage, IMAP catalog,
// main window). The caller passes the real ones (shell/app_wiring.h); every step has a
// harmless default, so a test overrides only what it watches.
class SettingsPeers {
 public:
  virtual ~SettingsPeers() = default;
  // Names the account's data file and loads its mail; false stops start-up.
  virtual bool LoadAccountMail(MailBox& box, int index);
  // At exit: saves the account's mail with the "ListSaveMode" setting.
  virtual bool SaveAccountMail(MailBox& box, int index, int listSaveMode);
  // After SaveAccountMail failed: the POP3 position (LastNo, LastMessageId) of the account's
  // mail as it stays on disk, which the settings then record instead of the position in
  // memory. False when it cannot be told.
  virtual bool StoredPosition(const MailBox& box, int index, int& lastNo, OptBytes& lastMessageId);
  // The IMAP folder catalog's key "ImapFolderCatalog" of the account's section.
  virtual void LoadCatalog(MailBox& box, const IniFile& ini, const std::wstring& section);
  virtual bool SaveCatalog(const MailBox& box, IniFile& ini, const std::wstring& section);
  // File-name key of the folder the account shows (after the hidden-folder rule); null
  // leaves the key as it is.
  virtual std::optional<std::wstring> FolderKey(const MailBox& box);
  // The mail list's current column order; false when the list does not exist.
  virtual bool ColumnOrder(int (&order)[kListColumnCount]);
  // Why the last account mail load or save failed ("what failed: system error text"),
  // appended to LastSettingsError(); empty when unknown.
  virtual std::wstring MailFailureDetail();
};

// Loads the settings of CurrentOptions().ProgramFolder into the options, the text and core
// settings and the box list (which holds the two fixed boxes): unlocks the stored passwords,
// resolves the data folder, reads every account with its filters and loads its mail. False
// when start-up must stop; the protection then stays locked, so nothing can be saved. The
// unlock and its messages go through ui.
bool LoadSettings(HWND mainWindow, BoxList& boxes, SettingsPeers& peers, const ProtectionUi& ui);
// True when the file listed no account and one empty account was created.
bool SettingsFirstStart();
// Why the last load or save failed, in English (for logs and the console tool).
const std::wstring& LastSettingsError();

// Writes the settings back (never a partial file); at exit also every account's mail.
bool SaveSettings(HWND mainWindow, const BoxList& boxes, bool atExit, SettingsPeers& peers,
                  IniWriteMode mode = IniWriteMode::Normal);

// The data folder for a "DataFileDir" value: empty = the program folder; absolute (leading
// "\" or "/", or ":" second) as given; else under the program folder. Created with its
// parents; ends in "\". False when too long or not a folder.
bool ResolveDataFolder(const std::wstring& programFolder, const std::wstring& value,
                       std::wstring& folder);

// True when a folder-list text ("len:name;" records) names the folder (exact comparison).
// Scanning stops at the first malformed record.
bool FolderListContains(std::wstring_view list, std::wstring_view folder);

// The account section name of box index (k = index - 2).
std::wstring AccountSection(int index);

}  // namespace velmo
