#include "shell/app_wiring.h"

#include <commdlg.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

#include "config/protection_dialog.h"
#include "config/store_record.h"
#include "imap/imap_folders.h"
#include "pop3smtp/pop3_position.h"
#include "store/box_file.h"
#include "store/box_loaders.h"
#include "store/file_output.h"
#include "store/log_file.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store/store_error.h"
#include "store/store_settings.h"
#include "ui/dialogs/password_dialog.h"

namespace velmo {

ProtectionUi ProgramProtectionUi(HWND promptOwner) {
  ProtectionUi ui = DialogProtectionUi();
  ui.askProgramPassword = [promptOwner](const std::wstring& captionText) {
    PasswordPromptRequest request;
    request.Owner = promptOwner && IsWindowVisible(promptOwner) ? promptOwner : nullptr;
    request.CaptionText = captionText;
    std::optional<PasswordPromptAnswer> answer = ShowPasswordPrompt(request);
    if (!answer) return std::optional<SecretString>();
    return std::optional<SecretString>(std::move(answer->Password));
  };
  return ui;
}

int DialogStoreUi::ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                               UINT type) {
  return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

// The path is both the suggested name and the answer; it is left unchanged when the dialog returns
// without a choice.
bool DialogStoreUi::ChooseFile(HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                               const std::wstring& filter, bool open) {
  std::vector<wchar_t> buffer(kDialogPathCapacity, L'\0');
  // wcsncpy adds no closing zero when the text fills its limit; the last element of the zeroed
  // buffer is never written and ends the string.
  wcsncpy(buffer.data(), path.c_str(), kDialogPathCapacity - 1);
  std::wstring filters = filter;
  if (filters.empty()) {
    filters = store_msg::kAllFilesFilter;
    filters.push_back(L'\0');
    filters += L"*.*";
    filters.push_back(L'\0');
  }
  // The dialog reads label and pattern as zero-terminated strings until it meets an empty one, so
  // the list needs this extra zero. A filter from the caller must already contain the zeros
  // between its parts.
  filters.push_back(L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(kDialogPathCapacity - 1);
  ofn.lpstrTitle = open ? store_msg::kOpenCaption : store_msg::kSaveCaption;
  ofn.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
  // OFN_NOCHANGEDIR keeps browsing from changing the process's current folder, which relative
  // paths depend on.
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              (open ? OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST : OFN_OVERWRITEPROMPT);
  const BOOL chosen = open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  if (!chosen) return false;
  path = buffer.data();
  return true;
}

bool DialogStoreUi::OpenWithShell(HWND owner, const std::wstring& path) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = owner;
  info.lpFile = path.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

bool ProgramSettingsPeers::LoadAccountMail(MailBox& box, int index) {
  if (LoadAccountBox(box, index)) return true;
  LogStoreFailure(BoxFileName(box, index) + L" cannot be loaded");
  return false;
}

bool ProgramSettingsPeers::SaveAccountMail(MailBox& box, int index, int listSaveMode) {
  if (SaveAccountBox(box, index, listSaveMode)) return true;
  LogStoreFailure(BoxFileName(box, index) + L" cannot be saved");
  return false;
}

bool ProgramSettingsPeers::StoredPosition(const MailBox& box, int index, int& lastNo,
                                          OptBytes& lastMessageId) {
  if (box.ReceiveProtocol != 0) return false;
  MailBox stored;
  if (!LoadBox(BoxFileName(box, index), stored)) return false;
  stored.LastNo = box.LastNo;
  stored.LastMessageId = box.LastMessageId;
  AlignPositionWithBox(stored);
  lastNo = stored.LastNo;
  lastMessageId = stored.LastMessageId;
  FreeItems(stored.Items);
  return true;
}

void ProgramSettingsPeers::LoadCatalog(MailBox& box, const IniFile& ini,
                                       const std::wstring& section) {
  LoadImapCatalogSetting(box, ini, section);
}

bool ProgramSettingsPeers::SaveCatalog(const MailBox& box, IniFile& ini,
                                       const std::wstring& section) {
  return SaveImapCatalogSetting(box, ini, section);
}

std::optional<std::wstring> ProgramSettingsPeers::FolderKey(const MailBox& box) {
  return ImapShownFolderKey(box);
}

bool ProgramSettingsPeers::ColumnOrder(int (&order)[kListColumnCount]) {
  // The test comes first because calling an empty std::function throws; without a callback the
  // answer is false.
  return columnOrder && columnOrder(order);
}

std::wstring ProgramSettingsPeers::MailFailureDetail() { return LastStoreError(); }

void RunStorageKindCommand(HWND window, MigrationPeers& peers, AppWiring& wiring) {
  SettingsStoreRecord record(peers.Boxes(), wiring.settings);
  MigrateStorage(window, peers, record);
}

void LogStoreFailure(const std::wstring& what) {
  const std::wstring& detail = LastStoreError();
  const std::wstring& folder = CurrentStoreSettings().DataFolder;
  // Without a data folder there is no place for the log, so the message is dropped.
  if (folder.empty()) return;
  AppendToLog(folder, kLogFileName, detail.empty() ? what : what + L" (" + detail + L")");
}

}  // namespace velmo
