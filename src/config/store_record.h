#pragma once
// A storage switch written down in the settings file (see store/migration.h).
#include <string>

#include "config/settings.h"
#include "core/box_list.h"
#include "store/migration.h"

namespace velmo {

// The options take the new store and the settings file is written in protected mode;
// when it cannot be written the previous choice is put back in the options. Either way
// the options are published again. LastSettingsError() says why a write failed.
class SettingsStoreRecord final : public StoreRecord {
 public:
  SettingsStoreRecord(const BoxList& boxes, SettingsPeers& peers) : boxes_(boxes), peers_(peers) {}
  bool Record(const std::wstring& storeName, int maildirMode) override;

 private:
  const BoxList& boxes_;
  SettingsPeers& peers_;
};

}  // namespace velmo
