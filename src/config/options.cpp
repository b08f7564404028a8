#include "config/options.h"

#include "config/settings_keys.h"
#include "core/core_settings.h"
#include "mime/compose_settings.h"
#include "mime/text_settings.h"
#include "mime/text_template.h"
#include "store/store_settings.h"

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

void PublishOptions(const Options& o) {
  TextSettings& text = CurrentTextSettings();
  text.TimeZone = o.TimeZone;
  text.DateFormat = o.DateFormat;
  text.TimeFormat = o.TimeFormat;
  text.HeadCharset = o.HeadCharset;
  text.HeadEncoding = o.HeadEncoding;
  text.BodyCharset = o.BodyCharset;
  text.BodyEncoding = o.BodyEncoding;
  text.ViewApp = o.ViewApp;
  text.ViewAppCmdLine = o.ViewAppCmdLine;
  text.ViewFileSuffix = o.ViewFileSuffix;
  text.ViewFileHeader = o.ViewFileHeader;
  text.ReHeader = o.ReHeader;
  text.QuotationChar = o.QuotationChar;
  text.DataFolder = o.DataFolder;
  ComposeSettings& compose = CurrentComposeSettings();
  compose.SendDate = o.SendDate;
  compose.SendMessageId = o.SendMessageId;
  compose.EncodeType = o.EncodeType;
  compose.WordBreakSize = o.WordBreakSize;
  compose.QuotationChar = o.QuotationChar;
  compose.QuotationBreak = o.QuotationBreak;
  compose.Breaks.Bura = o.Bura;
  compose.Breaks.Oida = o.Oida;
  compose.Breaks.sBura = o.sBura;
  compose.Breaks.sOida = o.sOida;
  CurrentCoreSettings().ShowHeader = o.ShowHeader;
  StoreSettings& store = CurrentStoreSettings();
  store.DataFolder = o.DataFolder;
  store.MailboxStore = o.MailboxStore;
  store.MaildirMode = o.MaildirMode;
  store.AttachPath = o.AttachPath;
  store.AttachDelete = o.AttachDelete;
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
