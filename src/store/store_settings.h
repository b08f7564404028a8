#pragma once
// The settings the storage layer works with. The settings loader (or whoever starts the
// program or the console tool) fills this record; storage never reads the settings file.
#include <string>

namespace velmo {

struct StoreSettings {
  // Folder of the mail files and the log, ending in "\".
  std::wstring DataFolder;
  // "MailboxStore": empty = the data folder itself.
  std::wstring MailboxStore;
  // "MaildirMode": 1 = the per-message store (with a store name).
  int MaildirMode = 0;
  // "AttachPath" (below the data folder) and "AttachDelete".
  std::wstring AttachPath;
  int AttachDelete = 0;
};

// The process-wide record (user-interface thread only).
StoreSettings& CurrentStoreSettings();

}  // namespace velmo
