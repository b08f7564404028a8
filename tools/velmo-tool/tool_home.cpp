#include "tool_home.h"

#include <windows.h>

#include <optional>

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "global_options.h"
#include "imap/imap_folders.h"
#include "mime/codepage.h"
#include "shell/app_lifecycle.h"
#include "tool.h"
#include "tool_imap.h"

namespace velmo::tool {

std::wstring ProgramFolder() {
  std::wstring home = CurrentGlobalOptions().home;
  if (home.empty()) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    home = self;
    // Keeps the backslash: C:\t\velmo-tool.exe becomes C:\t\.
    home.erase(home.find_last_of(L"\\/") + 1);
  }
  wchar_t full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(home.c_str(), MAX_PATH, full, nullptr);
  // When the full path cannot be had or does not fit, the folder stays as it was given.
  if (length > 0 && length < MAX_PATH) home = full;
  if (!home.empty() && home.back() != L'\\' && home.back() != L'/') home += L'\\';
  return home;
}

bool ReadMasterPasswordFile(const std::wstring& path, SecretString& password) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A single read fills at most this buffer; anything beyond 4096 bytes is ignored.
  std::string bytes(4096, '\0');
  DWORD got = 0;
  const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  if (ok) {
    // Without the cut to the bytes read, the zero padding would become part of the password and
    // hide the line end from StripOneLineEnd().
    bytes.resize(got);
    std::string_view text = StripOneLineEnd(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    password = SecretString(FromUtf8(text));
  }
  // Runs after a failed read too, and only once the view into bytes is no longer needed.
  WipeString(bytes);
  return ok != FALSE;
}

ProtectionUi ConsoleProtectionUi(ConsoleUser& user) {
  ProtectionUi ui;
  ui.showMessage = [](HWND, const std::wstring& text, const std::wstring&, UINT type) {
    WriteError(text);
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
  };
  ui.askMasterPassword = [&user](HWND) -> std::optional<SecretString> {
    if (user.askOnce && user.asked) return std::nullopt;
    user.asked = true;
    const std::wstring& path = CurrentGlobalOptions().masterPasswordFile;
    SecretString password;
    if (path.empty() || !user.readPassword(path, password)) {
      user.masterMissing = true;
      return std::nullopt;
    }
    return password;
  };
  ui.askChange = [](HWND, int, ProtectionChoice&) { return false; };
  ui.askProgramPassword = [](const std::wstring&) { return std::optional<SecretString>(); };
  return ui;
}

bool LoadToolSettings(BoxList& boxes, ConsoleUser& user) {
  return LoadToolData(boxes, user, false);
}

bool LoadToolData(BoxList& boxes, ConsoleUser& user, bool fixedBoxes) {
  const ProtectionUi ui = ConsoleProtectionUi(user);
  const StartupResult result = fixedBoxes
                                   ? LoadAtStartup(nullptr, ProgramFolder(), boxes, ui)
                                   : LoadSettingsAtStartup(nullptr, ProgramFolder(), boxes, ui);
  if (result.ok) {
    ApplyToolFolderSelections(boxes);
    return true;
  }
  switch (result.failed) {
    case StartupStep::kBoxList:
      WriteError(L"out of memory");
      break;
    case StartupStep::kSettings:
      if (user.masterMissing && user.note != MasterNote::kNone) {
        const std::wstring& path = CurrentGlobalOptions().masterPasswordFile;
        WriteError(user.note == MasterNote::kNeeded || path.empty()
                       ? L"a master password is needed: use --master-password-file FILE"
                       : L"cannot read the master password file: " + path);
      }
      WriteError(L"the settings cannot be loaded: " + result.detail);
      break;
    default:
      WriteError(result.detail);
      break;
  }
  return false;
}

bool LoadAll(BoxList& boxes, ConsoleUser& user) { return LoadToolData(boxes, user, true); }

bool SaveAll(const BoxList& boxes) {
  const ExitSaveResult result = SaveAtExit(nullptr, boxes, [](ExitSaveStep step) {
    WriteError(step == ExitSaveStep::kFixedBoxes
                   ? L"the fixed boxes cannot be saved"
                   : L"the settings cannot be saved: " + LastSettingsError());
    return true;
  });
  // Wiped after the save has finished, whether or not everything was written.
  WipeProtection();
  return result.allSaved;
}

// Each CR and each LF becomes a space of its own, so "a\r\nb" turns into "a", two spaces and "b".
std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  return text;
}

// A missing and an empty name get the same placeholder, so a result line does not begin with a
// bare colon.
std::wstring AccountName(const MailBox& box) {
  return box.Name && !box.Name->empty() ? *box.Name : L"名称未設定";
}

}  // namespace velmo::tool
