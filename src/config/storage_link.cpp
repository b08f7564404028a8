/*
 * Installs three hooks in the current settings hooks: after the options load, five of them are
 * copied into the storage layer's record, and account boxes load and save through its functions.
 */
#include "config/storage_link.h"

#include "config/settings.h"
#include "store/box_loaders.h"
#include "store/store_settings.h"

namespace velmo {

void UseStorageForSettings() {
  SettingsHooks& hooks = CurrentSettingsHooks();
  hooks.optionsLoaded = [](const Options& o) {
    StoreSettings& store = CurrentStoreSettings();
    store.DataFolder = o.DataFolder;
    store.MailboxStore = o.MailboxStore;
    store.MaildirMode = o.MaildirMode;
    store.AttachPath = o.AttachPath;
    store.AttachDelete = o.AttachDelete;
  };
  hooks.loadBox = LoadAccountBox;
  hooks.saveBox = SaveAccountBox;
}

}  // namespace velmo
