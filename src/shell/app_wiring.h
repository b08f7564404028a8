#pragma once
// The one place where the program's real dialogs and storage are handed to the layers
// below, which never reach up for them: the settings get the account mail through the
// store, file output gets the Windows dialogs, the storage switch gets the settings record.
// Start-up creates one AppWiring and passes it down; velmo-tool uses the same classes.
#include <windows.h>

#include <functional>
#include <string>

#include "config/protection.h"
#include "config/settings.h"
#include "store/store_ui.h"
#include "ui/migration_command.h"

namespace velmo {

// The protection prompts the engine asks through: its dialogs and message boxes, and the
// program password prompt (dialog 120), owned by promptOwner while that is visible.
ProtectionUi ProgramProtectionUi(HWND promptOwner);

// MessageBoxW, GetOpenFileNameW / GetSaveFileNameW and ShellExecuteExW.
class DialogStoreUi final : public StoreUi {
 public:
  int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                  UINT type) override;
  bool ChooseFile(HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                  const std::wstring& filter, bool open) override;
  bool OpenWithShell(HWND owner, const std::wstring& path) override;
};

// Account mail through the store (LoadAccountBox, SaveAccountBox); a box that cannot be
// loaded or saved leaves the store's detail in the log. The IMAP catalog and folder keys
// through imap_folders; the list's column order from columnOrder when the main window sets
// it (empty: skipped).
class ProgramSettingsPeers : public SettingsPeers {
 public:
  bool LoadAccountMail(MailBox& box, int index) override;
  bool SaveAccountMail(MailBox& box, int index, int listSaveMode) override;
  bool StoredPosition(const MailBox& box, int index, int& lastNo, OptBytes& lastMessageId) override;
  void LoadCatalog(MailBox& box, const IniFile& ini, const std::wstring& section) override;
  bool SaveCatalog(const MailBox& box, IniFile& ini, const std::wstring& section) override;
  std::optional<std::wstring> FolderKey(const MailBox& box) override;
  bool ColumnOrder(int (&order)[kListColumnCount]) override;
  std::wstring MailFailureDetail() override;

  std::function<bool(int (&order)[kListColumnCount])> columnOrder;
};

struct AppWiring {
  DialogStoreUi storeUi;
  ProgramSettingsPeers settings;
};

// The "メールの保存形式..." command of the main window: the switch recorded in the settings.
void RunStorageKindCommand(HWND window, MigrationPeers& peers, AppWiring& wiring);

// Appends a storage failure with the store's detail (LastStoreError) to the log.
void LogStoreFailure(const std::wstring& what);

}  // namespace velmo
