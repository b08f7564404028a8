/*
 * Keeps one settings record, built on first use and shared by reference.
 */
#include "mime/text_settings.h"

namespace velmo {

TextSettings& CurrentTextSettings() {
  static TextSettings settings;
  return settings;
}

}  // namespace velmo
