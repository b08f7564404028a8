/*
 * Holds the single settings record, created at the first call and shared by reference.
 */
#include "store/store_settings.h"

namespace velmo {

StoreSettings& CurrentStoreSettings() {
  static StoreSettings settings;
  return settings;
}

}  // namespace velmo
