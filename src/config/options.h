#pragma once
// The process-wide options: every GENERAL key of the settings file after its load rule, plus
// the folders resolved at start. Fields are named after their keys. Multi-line texts
// (ReHeader, ViewFileHeader) hold the real text; the file keeps them escaped.
#include <string>

namespace velmo {

// One stored font choice (the five keys "...Name", "...Size", "...Weight", "...Italic",
// "...Charset").
struct FontSetting {
  std::wstring name;  // empty = the default font of that use
  int size = 0;       // points; 0 = system default (status bar and menu fonts)
  int weight = 0;
  int italic = 0;
  int charset = 0;
};

inline constexpr int kListColumnCount = 5;
// The build's update server; the reserved ".invalid" name never resolves, so a check stays
// silent until "UpdateHost" names a real one.
inline constexpr wchar_t kDefaultUpdateHost[] = L"update.velmo-plus.invalid";
inline constexpr int kAddressColumnCount = 2;

struct Options {
  // Folders (not keys). ProgramFolder is set by the caller before loading; both end in "\".
  std::wstring ProgramFolder;
  std::wstring DataFolder;
  // The "DataFileDir" value written at the next save (the advanced list may change it).
  std::wstring DataFileDir;
  // Character set of the main window's text, the default of two font charsets.
  int WindowCharset = 1;

  // Storage and protection ("PasswordProtection"/"PasswordProtectionInfo" live in the
  // protection state).
  int MaildirMode = 0;
  std::wstring MailboxStore;
  int StertPass = 0;
  int ShowPass = 0;
  std::wstring pw;  // legacy stored form, decoded only where it is checked

  // Fonts and appearance.
  FontSetting Font, LvFont, StatusFont, DialogFont, MenuFont;
  int ImapFolderFontSize = 0;
  int OptionWidth = 0, OptionHeight = 0, AccountOptionWidth = 0, AccountOptionHeight = 0;
  int ImapFolderWidth = 0, ImapFolderHeight = 0;

  // Main window layout and list (positions and widths at the current DPI).
  int left = 0, top = 0, right = 0, bottom = 0;
  int viewleft = 0, viewtop = 0, viewright = 0, viewbottom = 0;
  int editleft = 0, edittop = 0, editright = 0, editbottom = 0;
  int QToolbarText = 0, QTree = 0, QPreview = 0, QPreviewRight = 0;
  int QTreeWidth = 0, QListPercent = 0;
  int LvDefSelectPos = 0, LvAutoSort = 0, LvSortItem = 0, LvThreadView = 0;
  int LvStyle = 0, LvStyleEx = 0;
  int LvColumnOrderVersion = 0;
  int LvColOrder[kListColumnCount] = {};
  int LvColSize[kListColumnCount] = {};
  int AddColSize[kAddressColumnCount] = {};
  int RecvScroll = 0, MoveAllMailBox = 0;
  int ShowTrayIcon = 0, StartHide = 0, MinsizeHide = 0, CloseHide = 0, TrayIconToggle = 0;
  int QHeaderMask = 0;

  // Receiving, checking, notification.
  int ListGetLine = 0, ListDownload = 0, ShowHeader = 0, ListSaveMode = 0, StartInit = 0;
  int AutoCheck = 0, AutoCheckTime = 0, StartCheck = 0, CheckAfterUpdate = 0;
  int CheckEndExec = 0, CheckEndExecNoDelMsg = 0;
  int SocIgnoreError = 0, SendIgnoreError = 0;
  int TimeoutInterval = 0, IPCache = 0, SocLog = 0;
  int ShowNewMailMessgae = 0, ShowNoMailMessage = 0, ActiveNewMailMessgae = 0;
  int NewMailSound = 0;
  std::wstring NewMailSoundFile;
  int ExecEndSound = 0;
  std::wstring ExecEndSoundFile;
  int UpdateCheckOnStartup = 0, UpdateCheckDaily = 0;
  // Where the update check asks; a setting so that another server (or a test's) can serve it.
  std::wstring UpdateHost;
  int UpdatePort = 0;
  int ImapLazyBody = 0, ImapHeaderBatch = 0, ImapPartialKB = 0, ImapPushMode = 0;
  int ImapMaxConnections = 0;
  // The Gmail host names that Google OAuth accounts must use.
  std::wstring GmailImapHost;
  std::wstring GmailSmtpHost;

  // Sending and composing.
  int ESMTP = 0;
  std::wstring SendHelo;
  int SendMessageId = 0, SendDate = 0, SelectSendBox = 0;
  int PopBeforeSmtpIsLoginOnly = 0, PopBeforeSmtpWait = 0;
  std::wstring HeadCharset;
  int HeadEncoding = 0;
  std::wstring BodyCharset;
  int BodyEncoding = 0;
  int EncodeType = 0;
  std::wstring TimeZone, DateFormat, TimeFormat;
  int AutoQuotation = 0;
  std::wstring QuotationChar;
  int QuotationBreak = 0;
  int WordBreakSize = 0;
  std::wstring ReSubject;
  std::wstring ReHeader;
  std::wstring Bura, Oida, sBura, sOida;
  int WordBreakFlag = 0, EditWordBreakFlag = 0, ViewShowDate = 0;
  int MstchCase = 0, AllFind = 0, SubjectFind = 0;
  int SaveMsg = 0, AutoSave = 0;
  std::wstring DefaultSendAccount;
  int ViewClose = 0;
  std::wstring CAFile;

  // External programs, attachments, preview, CSV.
  std::wstring ViewApp, ViewAppCmdLine, ViewFileSuffix, ViewFileHeader;
  int ViewAppClose = 0, DefViewApp = 0;
  std::wstring EditApp, EditAppCmdLine, EditFileSuffix;
  int DefEditApp = 0;
  std::wstring URLApp;
  std::wstring AttachPath;
  int AttachWarning = 0, AttachDelete = 0;
  int QHtmlMode = 0, QHtmlPaneLinks = 0, QHtmlConfirmLinks = 0, QHtmlBrowserLinks = 0;
  int QHtmlRemoteImages = 0;
  int LinkConfirmPoints = 0, LinkConfirmWidth = 0, LinkConfirmHeight = 0;
  int LargePreviewKB = 0;
  std::wstring ShellIcon, LogViewer;
  int CsvExportEncoding = 0;
  std::wstring CsvNameColumn, CsvEmailColumn, CsvMemoColumn, CsvToPattern, CsvMemoFields;
  int MailBoxCnt = 0;  // as read; the save writes the number of accounts
};

// The process-wide record (user-interface thread only), holding the defaults until the
// settings are loaded.
Options& CurrentOptions();
// Every key back to its default; the folders are kept.
void ResetOptions(Options& options);
// Copies the options into every process-wide settings record of the layers below (storage,
// text, composition, core). Called after the settings are loaded and after any change of
// the options (an options dialog, a storage switch).
void PublishOptions(const Options& options);

}  // namespace velmo
