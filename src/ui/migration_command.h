#pragma once
// The "メールの保存形式..." command: asks which storage kind to use, shows the progress of
// the switch (store/migration.h) and tells how it ended.
#include <windows.h>

#include <string>

#include "core/box_list.h"
#include "store/migration.h"

namespace velmo {

// What the command needs from the main window; the shell passes the real one.
class MigrationPeers {
 public:
  virtual ~MigrationPeers() = default;
  virtual BoxList& Boxes() = 0;
  // A receive, send or execution run, an IMAP transfer or the shutdown is in progress.
  virtual bool Busy() = 0;
  // The data folder setting was changed for the next start.
  virtual bool DataFolderChangePending() = 0;
  virtual void StopPushWorkers() = 0;
  // Shows a message box and returns the button pressed (MessageBoxW in the program).
  virtual int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
};

// record writes the new choice to the settings (config's SettingsStoreRecord).
void MigrateStorage(HWND window, MigrationPeers& peers, StoreRecord& record);

}  // namespace velmo
