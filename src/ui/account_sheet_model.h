#pragma once
// The account property sheet without its windows: the fields of its pages as one record
// filled from an account, the port proposals, the confirmation that writes them back, the
// Gmail preset, the switch of the stored mail between the receive protocols, and the rows of
// the filter page.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secure.h"
#include "core/mail_box.h"

namespace velmo {

// Edit limits of the pages (characters).
inline constexpr int kAccountEditLimit = 254;
inline constexpr int kImapFolderLimit = 127;
inline constexpr int kImapDaysDigits = 5;
inline constexpr int kReplyToLimit = 1024;
inline constexpr int kFilterTextLimit = 254;
inline constexpr size_t kFilterRowTextMax = 255;

inline constexpr int kImapDaysMax = 36500;
inline constexpr int kImapDaysDefault = 30;

// A password field of the sheet. The stored password never goes into an edit control: the
// page shows a placeholder and only a typed text replaces the password.
struct PasswordField {
  bool Stored = false;  // the account has a non-empty password (the placeholder is shown)
  bool Edited = false;  // the user typed into the field
  SecretString Typed;   // what was typed (only when Edited)
};

// The values of the pages, as the controls hold them.
struct AccountSheetFields {
  // "受信"
  int ReceiveProtocol = 0;  // combo position: 0 POP3, 1 IMAP
  std::wstring Name, Server, Port, User;
  PasswordField Pass;
  bool APOP = false, PopSSL = false, CyclicFlag = false, NoRETR = false;
  std::wstring ImapFolder, ImapDays;
  // "送信"
  std::wstring UserName, MailAddress, SmtpServer, SmtpPort;
  bool SmtpAuth = false, SmtpSSL = false, PopBeforeSmtp = false, MyAddr2Bcc = false;
  // "作成", "詳細", "Google OAuth"
  std::wstring Signature, ReplyTo;
  bool GoogleOAuth = false;
  // "フィルタ"
  bool FilterEnable = false;
  struct Row {
    std::wstring State, Action, Header1, Content1, Header2, Content2;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Filters;
};
using FilterRow = AccountSheetFields::Row;

AccountSheetFields FieldsFromBox(const MailBox& box);

// Port proposals of the pages.
int ReceivePortForProtocol(int protocol);  // 993 IMAP, 110 POP3
int ReceivePortForSsl(bool ssl);           // 995 or 110
int SmtpPortFor(bool auth, bool ssl);      // 587 with authentication, else 465 with SSL, else 25

// The period of an IMAP account: the number typed (at most 36500), 30 when not a number.
int ImapDaysFromText(std::wstring_view text);
// A port as typed; 0 when not a number.
int PortFromText(std::wstring_view text);

// Why the sheet cannot be confirmed: the page to show, or none.
enum class SheetRefusal { kNone, kReplyToLineBreak };
SheetRefusal CheckSheet(const AccountSheetFields& fields);

// Writes the pages into the account (both send and receive pages, the signature, the
// Reply-To, the Google choice and the filters), clears the cached server addresses and the
// passwords typed at run time, and fixes the TLS choice of an IMAP account. The caller checks
// CheckSheet first. False when the filter rules could not be allocated (the account is left
// without rules).
bool WriteSheetToBox(const AccountSheetFields& fields, MailBox& box);
// The Gmail preset, applied when the sheet is confirmed with GoogleOAuth set; the host names
// are the sign-in settings' Gmail hosts.
void ApplyGmailPreset(MailBox& box);

// TLS dialog: combo position <-> stored type code.
int TlsTypeFromPosition(int position);
int TlsPositionFromType(int type);
inline constexpr int kTlsChoiceCount = 8;
const wchar_t* TlsChoiceLabel(int position);
// The TLS dialog's OK for receiving (PopSSLType, PopSSLVerify) or sending.
void StoreTlsChoice(MailBox& box, bool sending, int position, bool verify);

// SMTP authentication dialog values; OK stores them into the account at once.
struct SmtpAuthFields {
  bool UsePopLogin = true;  // checkbox "POP3のユーザ名とパスワードを使用する"
  std::wstring User;
  PasswordField Pass;
  int AuthType = 0;  // 0 automatic, 1 CRAM-MD5, 2 LOGIN, 3 PLAIN
};
SmtpAuthFields SmtpAuthFromBox(const MailBox& box);
void StoreSmtpAuth(const SmtpAuthFields& fields, MailBox& box);

// --- Receive-protocol switch. ---

// What the switch asks of its surroundings.
struct ProtocolSwitchPorts {
  // Message box; returns the button.
  std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)> message;
  // The account's data file (name from BoxFileName) saved with bodies, or loaded.
  std::function<bool(MailBox& box, const std::wstring& fileName)> save;
  std::function<bool(MailBox& box, const std::wstring& fileName)> load;
  // Before the items are replaced: close the viewer and clear the list.
  std::function<void()> releaseViews;
  // After: the main window refreshes.
  std::function<void()> refresh;
};
// Switches the stored mail of the account at `index` from `oldProtocol` to the protocol now
// in the record. False (the record's protocol left for the caller to restore) on refusal
// or failure.
bool SwitchStoredMail(MailBox& box, int index, int oldProtocol, const ProtocolSwitchPorts& ports);
// 32 lowercase hexadecimal digits of 16 random bytes; empty when the generator fails.
std::wstring RandomCacheId();

// The whole confirmation: writes the pages (telling of a failed filter allocation), applies the
// Gmail preset, switches the stored mail when the protocol changed (restoring the old protocol when
// that fails).
void ConfirmSheet(const AccountSheetFields& fields, MailBox& box, int index,
                  const ProtocolSwitchPorts& ports);

// --- Filter page. ---

inline constexpr int kFilterActionCount = 6;
// "受信しない" for a code outside 1 … 5.
const wchar_t* FilterActionLabel(int action);
// 0 for any text that is not the label of codes 1 … 5.
int FilterActionFromLabel(std::wstring_view label);
inline constexpr wchar_t kFilterStateOn[] = L"使用";
inline constexpr wchar_t kFilterStateOff[] = L"未使用";
// The header suggestions of the rule dialog, in order.
const std::vector<std::wstring>& FilterHeaderSuggestions();

FilterRow RowFromRule(const FilterRule& rule);
FilterRule RuleFromRow(const FilterRow& row);

// The rule dialog's values.
struct FilterRuleFields {
  bool Enable = true;
  int Action = 0;
  std::wstring Header1, Content1, Header2, Content2;
};
FilterRuleFields RuleFieldsFromRow(const FilterRow& row);
// The error text when the rule cannot be stored, else null.
const wchar_t* CheckRuleFields(const FilterRuleFields& fields);
FilterRow RowFromRuleFields(const FilterRuleFields& fields);

// Row moves: the new index of the moved row, or -1 when nothing moved.
int MoveFilterRow(std::vector<FilterRow>& rows, int index, bool up);
// Removes the row; the index to select afterwards, or -1 when the list became empty.
int DeleteFilterRow(std::vector<FilterRow>& rows, int index);

// --- The sheet's window. ---

// Smallest sheet (96-DPI units; scaled for the display).
inline constexpr int kSheetMinWidth = 360;
inline constexpr int kSheetMinHeight = 240;
// The templates are drawn for a 9-point font; given the dialog font instead, they grow
// with it.
inline constexpr int kTemplateFontPoints = 9;
// Where the sheet opens: the remembered size (96-DPI units) when both values are positive,
// else the size its content asks for; at least the minimum, at most the work area, centred.
RECT FirstSheetRect(SIZE natural, SIZE remembered96, const RECT& work);
// The size the sheet leaves behind for the next opening, in 96-DPI units.
SIZE RememberedSheetSize(const RECT& normalWindow);

// How a page control follows its page when the page is larger than its content.
enum PageAnchor : unsigned {
  kAnchorNone = 0,
  kGrowWidth = 1,   // the right edge follows
  kGrowHeight = 2,  // the bottom edge follows
  kFollowRight = 4,
  kFollowBottom = 8,
};
// A control's place: its place in the content (`original`), `extra` the page's size beyond
// the content (never negative), `scroll` the content's scroll offset.
RECT PlacePageControl(const RECT& original, unsigned anchors, SIZE extra, POINT scroll);
// The scroll offset kept within the range a content of `content` leaves in a view of `view`.
int ClampScroll(int offset, int content, int view);

// --- The IMAP folder the account shows while the sheet is open. ---

struct FolderDisplayPorts {
  // The tree's folder switch (refused while sessions run or composers hold items).
  std::function<bool(const std::wstring& folder)> switchFolder;
  std::function<bool(const std::wstring& folder)> isHidden;
};
// Before the sheet: an IMAP account that shows another folder than its configured one goes
// back to that folder. False when the switch failed (the sheet is not opened).
bool ShowConfiguredFolder(const MailBox& box, const FolderDisplayPorts& ports);
// After the sheet: an IMAP account whose shown folder is now hidden shows "INBOX". False
// when that switch failed.
bool ReturnToInboxIfHidden(const MailBox& box, const FolderDisplayPorts& ports);

}  // namespace velmo
