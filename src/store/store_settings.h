#pragma once
// The settings the storage layer works with. PublishOptions (config/options.h) fills this
// record from the options; storage never reads the settings file.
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

// The process-wide record (user-interface thread only), filled by PublishOptions.
StoreSettings& CurrentStoreSettings();

// The one answer to "is the per-message store in force": mode 1 with a store name. (Which
// boxes it holds: PerMessageInForce in box_file.h.)
inline bool PerMessageStoreInForce(const StoreSettings& settings) {
  return settings.MaildirMode == 1 && !settings.MailboxStore.empty();
}

}  // namespace velmo
