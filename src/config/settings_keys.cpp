#include "config/settings_keys.h"

#include <cstdint>

namespace velmo {
namespace {

// Any nonzero number counts as on, so -3 becomes 1.
int NonZeroToOne(int v) { return v != 0 ? 1 : 0; }
// Stricter than NonZeroToOne: 2 or -1 becomes 0 here, not 1.
int OnlyOneIsOne(int v) { return v == 1 ? 1 : 0; }
// Everything except 1 ends up as 2, including 0 and negative numbers.
int OneOrTwo(int v) { return v == 1 ? 1 : 2; }
// Sets a lower bound only; large values pass unchanged.
int AtLeastOne(int v) { return v < 1 ? 1 : v; }
// Drops the higher bits instead of limiting the value: 200 (128 + 72) becomes 72, 128 becomes 0
// and -1 becomes 127.
int SevenBits(int v) { return v & 127; }
// Results lie between 9 and 32. Everything below 10 becomes 9, so 4 gives 9, while 10 to 32 stay
// and 50 gives 32.
int LinkPoints(int v) { return v > 32 ? 32 : (v < 10 ? 9 : v); }

// Moves a value to the nearer bound: Clamp<80, 600> turns 50 into 80 and 700 into 600. The bounds
// are template arguments so that each instance is an ordinary function taking one int, the form a
// row's rule needs.
template <int Lo, int Hi>
int Clamp(int v) {
  return v < Lo ? Lo : (v > Hi ? Hi : v);
}

// Replaces a value out of range by the fallback, not by the nearer bound: OutsideTo<1, 200, 50>
// turns 500 into 50, not 200. Both bounds are themselves accepted.
template <int Lo, int Hi, int Fallback>
int OutsideTo(int v) {
  return (v < Lo || v > Hi) ? Fallback : v;
}

// The initializers are positional: name, type, int accessor, text accessor, int default, text
// default, rule, flags. They must follow the member order of GeneralKey. L## makes the key a wide
// literal, and the lambda captures nothing, so it converts to a plain function pointer. As the
// field is pasted after "o.", it may also be a path such as LvColSize[0] or Font.size.
#define VELMO_INT(key, field, def, rule, flags)                                               \
  GeneralKey {                                                                                \
    L##key, KeyType::Int, [](Options& o) -> int* { return &o.field; }, nullptr, def, nullptr, \
        rule, flags                                                                           \
  }
// Text rows carry no rule. Their int accessor is null and their int default is an unused 0, so a
// reader must look at the type before it picks an accessor.
#define VELMO_TEXT(key, field, def, flags)                                                     \
  GeneralKey {                                                                                 \
    L##key, KeyType::String, nullptr, [](Options& o) -> std::wstring* { return &o.field; }, 0, \
        def, nullptr, flags                                                                    \
  }
// Like a text row but with no flags. The default has to be in escaped form, a backslash followed
// by n for a line break, because loading unescapes it just like a stored value.
#define VELMO_ESCAPED(key, field, def)                                                          \
  GeneralKey {                                                                                  \
    L##key, KeyType::Escaped, nullptr, [](Options& o) -> std::wstring* { return &o.field; }, 0, \
        def, nullptr, 0                                                                         \
  }
// Expands to five rows separated by commas. For the prefix "Font" the first key is L"Font" "Name",
// which the compiler joins into the wide literal "FontName". The charset flag applies to the last
// row alone, and the size rule to the second.
#define VELMO_FONT(prefix, member, dName, dSize, dWeight, dCharset, sizeRule, charsetFlag) \
  VELMO_TEXT(prefix "Name", member.name, dName, 0),                                        \
      VELMO_INT(prefix "Size", member.size, dSize, sizeRule, 0),                           \
      VELMO_INT(prefix "Weight", member.weight, dWeight, nullptr, 0),                      \
      VELMO_INT(prefix "Italic", member.italic, 0, nullptr, 0),                            \
      VELMO_INT(prefix "Charset", member.charset, dCharset, nullptr, charsetFlag)

std::vector<GeneralKey> BuildTable() {
  constexpr unsigned kDpi = kKeyDpiScaled;
  return {
      // Storage and protection.
      VELMO_INT("StertPass", StertPass, 0, nullptr, 0),
      VELMO_INT("ShowPass", ShowPass, 0, nullptr, 0),
      VELMO_TEXT("pw", pw, L"", kKeySecret),

      // Fonts and appearance.
      VELMO_FONT("Font", Font, L"ＭＳ ゴシック", 9, 0, 1, nullptr, kKeyWindowCharset),
      VELMO_FONT("LvFont", LvFont, L"", 9, 0, 1, nullptr, kKeyWindowCharset),
      VELMO_FONT("StatusFont", StatusFont, L"", 0, 400, 1, (OutsideTo<0, 72, 0>), 0),
      VELMO_FONT("DialogFont", DialogFont, L"Meiryo UI", 12, 400, 1, (Clamp<6, 32>), 0),
      VELMO_FONT("MenuFont", MenuFont, L"", 0, 400, 1, (OutsideTo<0, 200, 0>), 0),
      VELMO_INT("ImapFolderFontSize", ImapFolderFontSize, 0, (Clamp<0, 32>), 0),
      VELMO_INT("OptionWidth", OptionWidth, 0, nullptr, 0),
      VELMO_INT("OptionHeight", OptionHeight, 0, nullptr, 0),
      VELMO_INT("AccountOptionWidth", AccountOptionWidth, 0, nullptr, 0),
      VELMO_INT("AccountOptionHeight", AccountOptionHeight, 0, nullptr, 0),
      VELMO_INT("ImapFolderWidth", ImapFolderWidth, 0, (Clamp<0, 8192>), 0),
      VELMO_INT("ImapFolderHeight", ImapFolderHeight, 0, (Clamp<0, 8192>), 0),

      // Main window layout and list.
      VELMO_INT("left", left, 0, nullptr, kDpi),
      VELMO_INT("top", top, 0, nullptr, kDpi),
      VELMO_INT("right", right, 920, nullptr, kDpi),
      VELMO_INT("bottom", bottom, 640, nullptr, kDpi),
      VELMO_INT("viewleft", viewleft, 0, nullptr, kDpi),
      VELMO_INT("viewtop", viewtop, 0, nullptr, kDpi),
      VELMO_INT("viewright", viewright, 450, nullptr, kDpi),
      VELMO_INT("viewbottom", viewbottom, 400, nullptr, kDpi),
      VELMO_INT("editleft", editleft, 0, nullptr, kDpi),
      VELMO_INT("edittop", edittop, 0, nullptr, kDpi),
      VELMO_INT("editright", editright, 450, nullptr, kDpi),
      VELMO_INT("editbottom", editbottom, 400, nullptr, kDpi),
      VELMO_INT("QToolbarText", QToolbarText, 1, NonZeroToOne, 0),
      VELMO_INT("QTree", QTree, 1, NonZeroToOne, 0),
      VELMO_INT("QPreview", QPreview, 1, NonZeroToOne, 0),
      VELMO_INT("QPreviewRight", QPreviewRight, 0, NonZeroToOne, 0),
      VELMO_INT("QTreeWidth", QTreeWidth, 180, (Clamp<80, 600>), 0),
      VELMO_INT("QListPercent", QListPercent, 45, (Clamp<20, 80>), 0),
      VELMO_INT("LvDefSelectPos", LvDefSelectPos, 1, nullptr, 0),
      VELMO_INT("LvAutoSort", LvAutoSort, 1, nullptr, 0),
      VELMO_INT("LvSortItem", LvSortItem, 3, SortItemRule, 0),
      VELMO_INT("LvThreadView", LvThreadView, 0, nullptr, 0),
      VELMO_INT("LvStyle", LvStyle, 9, nullptr, 0),
      VELMO_INT("LvStyleEx", LvStyleEx, 1072, nullptr, 0),
      VELMO_INT("LvColSize-0", LvColSize[0], 150, nullptr, kDpi),
      VELMO_INT("LvColSize-1", LvColSize[1], 100, nullptr, kDpi),
      VELMO_INT("LvColSize-2", LvColSize[2], 110, nullptr, kDpi),
      VELMO_INT("LvColSize-3", LvColSize[3], 50, nullptr, kDpi),
      VELMO_INT("LvColSize-4", LvColSize[4], 155, nullptr, kDpi),
      VELMO_INT("AddColSize-0", AddColSize[0], 250, nullptr, kDpi),
      VELMO_INT("AddColSize-1", AddColSize[1], 190, nullptr, kDpi),
      VELMO_INT("RecvScroll", RecvScroll, 1, nullptr, 0),
      VELMO_INT("MoveAllMailBox", MoveAllMailBox, 1, nullptr, 0),
      VELMO_INT("ShowTrayIcon", ShowTrayIcon, 1, nullptr, 0),
      VELMO_INT("StartHide", StartHide, 0, nullptr, 0),
      VELMO_INT("MinsizeHide", MinsizeHide, 0, nullptr, 0),
      VELMO_INT("CloseHide", CloseHide, 0, nullptr, 0),
      VELMO_INT("TrayIconToggle", TrayIconToggle, 0, nullptr, 0),
      VELMO_INT("QHeaderMask", QHeaderMask, 15, SevenBits, 0),

      // Receiving, checking, notification.
      VELMO_INT("ListGetLine", ListGetLine, 100, nullptr, 0),
      VELMO_INT("ListDownload", ListDownload, 0, nullptr, 0),
      VELMO_INT("ShowHeader", ShowHeader, 0, nullptr, 0),
      VELMO_INT("ListSaveMode", ListSaveMode, 2, (OutsideTo<0, 2, 2>), 0),
      VELMO_INT("StartInit", StartInit, 0, nullptr, 0),
      VELMO_INT("AutoCheck", AutoCheck, 0, nullptr, 0),
      VELMO_INT("AutoCheckTime", AutoCheckTime, 10, nullptr, 0),
      VELMO_INT("StartCheck", StartCheck, 0, nullptr, 0),
      VELMO_INT("CheckAfterUpdate", CheckAfterUpdate, 0, nullptr, 0),
      VELMO_INT("CheckEndExec", CheckEndExec, 0, nullptr, 0),
      VELMO_INT("CheckEndExecNoDelMsg", CheckEndExecNoDelMsg, 1, nullptr, 0),
      VELMO_INT("SocIgnoreError", SocIgnoreError, 0, nullptr, 0),
      VELMO_INT("SendIgnoreError", SendIgnoreError, 0, nullptr, 0),
      VELMO_INT("TimeoutInterval", TimeoutInterval, 3, AtLeastOne, 0),
      VELMO_INT("IPCache", IPCache, 1, nullptr, 0),
      VELMO_INT("SocLog", SocLog, 0, nullptr, 0),
      VELMO_INT("ShowNewMailMessgae", ShowNewMailMessgae, 1, nullptr, 0),
      VELMO_INT("ShowNoMailMessage", ShowNoMailMessage, 0, nullptr, 0),
      VELMO_INT("ActiveNewMailMessgae", ActiveNewMailMessgae, 0, nullptr, 0),
      VELMO_INT("NewMailSound", NewMailSound, 1, nullptr, 0),
      VELMO_TEXT("NewMailSoundFile", NewMailSoundFile, L"", 0),
      VELMO_INT("ExecEndSound", ExecEndSound, 0, nullptr, 0),
      VELMO_TEXT("ExecEndSoundFile", ExecEndSoundFile, L"", 0),
      VELMO_INT("UpdateCheckOnStartup", UpdateCheckOnStartup, 0, NonZeroToOne, 0),
      VELMO_INT("UpdateCheckDaily", UpdateCheckDaily, 0, NonZeroToOne, 0),
      VELMO_TEXT("UpdateHost", UpdateHost, kDefaultUpdateHost, 0),
      VELMO_INT("UpdatePort", UpdatePort, 443, (OutsideTo<1, 65535, 443>), 0),
      VELMO_INT("ImapLazyBody", ImapLazyBody, 1, NonZeroToOne, 0),
      VELMO_INT("ImapHeaderBatch", ImapHeaderBatch, 50, (OutsideTo<1, 200, 50>), 0),
      VELMO_INT("ImapPartialKB", ImapPartialKB, 32, (OutsideTo<0, 65536, 32>), 0),
      VELMO_INT("ImapPushMode", ImapPushMode, 0, (OutsideTo<0, 2, 0>), 0),
      VELMO_INT("ImapMaxConnections", ImapMaxConnections, 2, OneOrTwo, 0),
      VELMO_TEXT("GmailImapHost", GmailImapHost, L"imap.gmail.com", 0),
      VELMO_TEXT("GmailSmtpHost", GmailSmtpHost, L"smtp.gmail.com", 0),

      // Sending and composing.
      VELMO_INT("ESMTP", ESMTP, 0, nullptr, 0),
      VELMO_TEXT("SendHelo", SendHelo, L"", 0),
      VELMO_INT("SendMessageId", SendMessageId, 1, nullptr, 0),
      VELMO_INT("SendDate", SendDate, 1, nullptr, 0),
      VELMO_INT("SelectSendBox", SelectSendBox, 1, nullptr, 0),
      VELMO_INT("PopBeforeSmtpIsLoginOnly", PopBeforeSmtpIsLoginOnly, 1, nullptr, 0),
      VELMO_INT("PopBeforeSmtpWait", PopBeforeSmtpWait, 300, nullptr, 0),
      VELMO_TEXT("HeadCharset", HeadCharset, L"UTF-8", 0),
      VELMO_INT("HeadEncoding", HeadEncoding, 2, nullptr, 0),
      VELMO_TEXT("BodyCharset", BodyCharset, L"UTF-8", 0),
      VELMO_INT("BodyEncoding", BodyEncoding, 2, nullptr, 0),
      VELMO_INT("EncodeType", EncodeType, 0, nullptr, 0),
      VELMO_TEXT("TimeZone", TimeZone, L"", 0),
      VELMO_TEXT("DateFormat", DateFormat, L"yyyy/MM/dd", 0),
      VELMO_TEXT("TimeFormat", TimeFormat, L"HH:mm", 0),
      VELMO_INT("AutoQuotation", AutoQuotation, 1, nullptr, 0),
      VELMO_TEXT("QuotationChar", QuotationChar, L">", 0),
      VELMO_INT("QuotationBreak", QuotationBreak, 1, nullptr, 0),
      VELMO_INT("WordBreakSize", WordBreakSize, 70, nullptr, 0),
      VELMO_TEXT("ReSubject", ReSubject, L"Re: ", 0),
      VELMO_ESCAPED("ReHeader", ReHeader, L"\\n%f wrote:\\n(%d)\\n"),
      VELMO_TEXT("Bura", Bura,
                 L"、。，．？！゛゜…‥・’”：；）〕］｝〉》」』】≫々ゝゞぁぃぅぇぉっゃゅょァィゥェォ"
                 L"ッャュョー",
                 0),
      VELMO_TEXT("Oida", Oida, L"‘“￥＄（［｛「〔《『【〈≪", 0),
      VELMO_TEXT("sBura", sBura, L",.?!%:;)]}｣｡､ﾞﾟ", 0),
      VELMO_TEXT("sOida", sOida, L"\\$([{｢", 0),
      VELMO_INT("WordBreakFlag", WordBreakFlag, 1, nullptr, 0),
      VELMO_INT("EditWordBreakFlag", EditWordBreakFlag, 1, nullptr, 0),
      VELMO_INT("ViewShowDate", ViewShowDate, 0, nullptr, 0),
      VELMO_INT("MstchCase", MstchCase, 0, nullptr, 0),
      VELMO_INT("AllFind", AllFind, 1, nullptr, 0),
      VELMO_INT("SubjectFind", SubjectFind, 0, nullptr, 0),
      VELMO_INT("SaveMsg", SaveMsg, 1, nullptr, 0),
      VELMO_INT("AutoSave", AutoSave, 1, nullptr, 0),
      VELMO_TEXT("DefaultSendAccount", DefaultSendAccount, L"", 0),
      VELMO_INT("ViewClose", ViewClose, 1, nullptr, 0),
      VELMO_TEXT("CAFile", CAFile, L"ca.pem", 0),

      // External programs, attachments, preview, CSV.
      VELMO_TEXT("ViewApp", ViewApp, L"", 0),
      VELMO_TEXT("ViewAppCmdLine", ViewAppCmdLine, L"", 0),
      VELMO_TEXT("ViewFileSuffix", ViewFileSuffix, L"txt", 0),
      VELMO_ESCAPED("ViewFileHeader", ViewFileHeader,
                    L"From: %f\\nTo: %t\\nCc: %c\\nSubject: %s\\nDate: %d\\n\\n"),
      VELMO_INT("ViewAppClose", ViewAppClose, 0, nullptr, 0),
      VELMO_INT("DefViewApp", DefViewApp, 0, nullptr, 0),
      VELMO_TEXT("EditApp", EditApp, L"", 0),
      VELMO_TEXT("EditAppCmdLine", EditAppCmdLine, L"", 0),
      VELMO_TEXT("EditFileSuffix", EditFileSuffix, L"txt", 0),
      VELMO_INT("DefEditApp", DefEditApp, 0, nullptr, 0),
      VELMO_TEXT("URLApp", URLApp, L"", 0),
      VELMO_TEXT("AttachPath", AttachPath, L"attach", 0),
      VELMO_INT("AttachWarning", AttachWarning, 1, nullptr, 0),
      VELMO_INT("AttachDelete", AttachDelete, 1, nullptr, 0),
      VELMO_INT("QHtmlMode", QHtmlMode, 1, OnlyOneIsOne, 0),
      VELMO_INT("QHtmlPaneLinks", QHtmlPaneLinks, 1, NonZeroToOne, 0),
      VELMO_INT("QHtmlConfirmLinks", QHtmlConfirmLinks, 1, NonZeroToOne, 0),
      VELMO_INT("QHtmlBrowserLinks", QHtmlBrowserLinks, 0, NonZeroToOne, 0),
      VELMO_INT("QHtmlRemoteImages", QHtmlRemoteImages, 0, NonZeroToOne, 0),
      VELMO_INT("LinkConfirmPoints", LinkConfirmPoints, 12, LinkPoints, 0),
      VELMO_INT("LinkConfirmWidth", LinkConfirmWidth, 720, (Clamp<560, 2400>), 0),
      VELMO_INT("LinkConfirmHeight", LinkConfirmHeight, 360, (Clamp<260, 1600>), 0),
      VELMO_INT("LargePreviewKB", LargePreviewKB, 256, (OutsideTo<1, 4096, 256>), 0),
      VELMO_TEXT("ShellIcon", ShellIcon, L"", 0),
      VELMO_TEXT("LogViewer", LogViewer, L"notepad.exe", 0),
      VELMO_INT("CsvExportEncoding", CsvExportEncoding, 0, OnlyOneIsOne, 0),
      VELMO_TEXT("CsvNameColumn", CsvNameColumn, L"表示名", 0),
      VELMO_TEXT("CsvEmailColumn", CsvEmailColumn, L"電子メール アドレス", 0),
      VELMO_TEXT("CsvMemoColumn", CsvMemoColumn, L"メモ", 0),
      VELMO_TEXT("CsvToPattern", CsvToPattern, L"", 0),
      VELMO_TEXT("CsvMemoFields", CsvMemoFields, L"メモ", 0),
  };
}

#undef VELMO_FONT
#undef VELMO_ESCAPED
#undef VELMO_TEXT
#undef VELMO_INT

}  // namespace

// The table is built at the first call and kept until the program ends, so callers may hold the
// reference. Initialization of a local static is thread-safe, and the rows are constant
// afterwards.
const std::vector<GeneralKey>& GeneralKeys() {
  static const std::vector<GeneralKey> table = BuildTable();
  return table;
}

// Keeps 1 to 5, 101 and 102 with either sign, and maps 104 to 5 and -104 to -5. Everything else
// becomes 3, the default of LvSortItem in the table. The sign of a refused value is lost: -50
// gives 3, not -3.
int SortItemRule(int value) {
  // These two must be handled before the range test, which would turn them into 3 for being above
  // 102.
  if (value == 104) return 5;
  if (value == -104) return -5;
  // Widened before negating, because the smallest int has no positive counterpart in int and
  // negating it there would overflow.
  const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  // The gap from 6 to 100 and everything above 102 is refused, so 103 gives 3 while 102 passes.
  if (value == 0 || (magnitude >= 6 && magnitude <= 100) || magnitude > 102) return 3;
  return value;
}

// Makes sure the array names each column exactly once. It runs on the order read from the file and
// again on the one reported by the list before saving.
void ColumnOrderRule(int (&order)[kListColumnCount]) {
  // Marks the columns already met. If all kListColumnCount entries are in range and none repeats,
  // no column can be missing, so a separate search for gaps is not needed.
  bool seen[kListColumnCount] = {};
  bool valid = true;
  for (int v : order) {
    // The range tests come first because v is then used as an index into seen.
    if (v < 0 || v >= kListColumnCount || seen[v]) {
      valid = false;
      break;
    }
    seen[v] = true;
  }
  if (valid) return;
  // One bad entry discards the whole order rather than being patched: with a duplicate, as in 0,
  // 0, 2, it is unclear which column was meant, so the columns return to 0, 1, 2 and so on.
  for (int i = 0; i < kListColumnCount; ++i) order[i] = i;
}

}  // namespace velmo
