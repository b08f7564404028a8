// The options' defaults come from the GENERAL key table; this file sits above both the
// record (options) and the table (settings_keys), so that neither includes the other's
// header back.
#include "config/options.h"
#include "config/settings_keys.h"
#include "mime/text_template.h"

namespace velmo {

void ResetOptions(Options& options) {
  options.MaildirMode = 0;
  options.MailboxStore.clear();
  options.LvColumnOrderVersion = 0;
  for (int i = 0; i < kListColumnCount; ++i) options.LvColOrder[i] = i;
  options.MailBoxCnt = 0;
  for (const GeneralKey& key : GeneralKeys()) {
    switch (key.type) {
      case KeyType::Int:
        *key.intField(options) =
            (key.flags & kKeyWindowCharset) ? options.WindowCharset : key.intDefault;
        break;
      case KeyType::String:
        *key.textField(options) = key.textDefault;
        break;
      case KeyType::Escaped:
        *key.textField(options) = UnescapeSetting(key.textDefault);
        break;
    }
  }
}

Options& CurrentOptions() {
  static Options options = [] {
    Options defaults;
    ResetOptions(defaults);
    return defaults;
  }();
  return options;
}

}  // namespace velmo
