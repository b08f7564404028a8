/*
 * Holds one shared record; ShowHeader counts only at exactly 1, KeepHeaderThisRun at any nonzero
 * value.
 */
#include "core/core_settings.h"

namespace velmo {

CoreSettings& CurrentCoreSettings() {
  static CoreSettings settings;
  return settings;
}

bool KeepRawHeader() {
  const CoreSettings& s = CurrentCoreSettings();
  return s.ShowHeader == 1 || s.KeepHeaderThisRun != 0;
}

}  // namespace velmo
