#include "config/options.h"

#include "core/core_settings.h"
#include "mime/compose_settings.h"
#include "mime/text_settings.h"
#include "store/store_settings.h"

namespace velmo {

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

}  // namespace velmo
