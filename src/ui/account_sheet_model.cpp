/*
 * Moves an account's settings between the stored record and the plain values the property sheet
 * edits, and holds the sheet's decisions that need no window. On opening, the record is turned
 * into text and flags; on confirmation these are written back, the Gmail preset may override them,
 * and a changed receive protocol swaps the stored mail. Surroundings such as message boxes,
 * saving, loading and folder switching come in as callbacks. The rest is filter row editing and
 * the arithmetic of sheet size, control placement and scrolling.
 */
#include "ui/account_sheet_model.h"

#include <algorithm>
#include <array>
#include <new>

#include "config/crypto.h"
#include "config/dpi_scale.h"
#include "config/secure.h"
#include "imap/imap_identity.h"
#include "oauth/sign_in.h"
#include "store/paths.h"
#include "ui/dialogs/account_messages.h"

namespace velmo {
namespace {

std::wstring TextOf(const OptText& text) { return text ? *text : std::wstring(); }

// Digits only, as the number edits deliver them; null when the text is not a number.
std::optional<long long> ParseNumber(std::wstring_view text) {
  // At most 18 digits are accepted, so the largest value, 999999999999999999, fits in a long long
  // and the loop cannot overflow. A sign or a space makes the text not a number.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

PasswordField PasswordFrom(const SecretText& stored) {
  PasswordField field;
  field.Stored = stored.has_value() && !stored->empty();
  return field;
}

// Only a typed text replaces the password; an emptied field removes it.
void StorePassword(const PasswordField& field, SecretText& target) {
  // An untouched field leaves the stored password alone, which is why Edited is tested before the
  // typed text: empty and untouched is not the same as emptied.
  if (!field.Edited) return;
  if (field.Typed.empty()) {
    target.Clear();
    return;
  }
  AssignSecret(target, field.Typed.str());
}

std::wstring Clip(const std::wstring& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

constexpr std::array<const wchar_t*, kFilterActionCount> kActionLabels = {
    L"受信しない",     L"受信する",       L"受信用にマーク",
    L"削除用にマーク", L"開封済みにする", L"保存箱へコピー"};

// Indexed by combo position and kept in the same order as kTlsLabels; the stored code is not the
// position. Position 1, TLS 1.3, stores 7, and position 7, STARTTLS, stores 4. A new choice needs
// an entry at the same place in both tables.
constexpr std::array<int, kTlsChoiceCount> kTlsTypes = {0, 7, 6, 5, 1, 2, 3, 4};
constexpr std::array<const wchar_t*, kTlsChoiceCount> kTlsLabels = {
    L"自動", L"TLS 1.3", L"TLS 1.2", L"TLS 1.1", L"TLS 1.0", L"SSL 3.0", L"SSL 2.0", L"STARTTLS"};

}  // namespace

// Numeric flags become bools and numbers become text for the edits. A receive protocol other than
// 1 is shown as POP3. For the password only its presence is passed on, not its text.
AccountSheetFields FieldsFromBox(const MailBox& box) {
  AccountSheetFields f;
  f.ReceiveProtocol = box.ReceiveProtocol == 1 ? 1 : 0;
  f.Name = TextOf(box.Name);
  f.Server = TextOf(box.Server);
  f.Port = std::to_wstring(box.Port);
  f.User = TextOf(box.User);
  f.Pass = PasswordFrom(box.Pass);
  f.APOP = box.APOP != 0;
  f.PopSSL = box.PopSSL != 0;
  f.CyclicFlag = box.CyclicFlag != 0;
  f.NoRETR = box.NoRETR != 0;
  f.ImapFolder = box.ImapFolder;
  f.ImapDays = std::to_wstring(box.ImapDays);
  f.UserName = TextOf(box.UserName);
  f.MailAddress = TextOf(box.MailAddress);
  f.SmtpServer = TextOf(box.SmtpServer);
  f.SmtpPort = std::to_wstring(box.SmtpPort);
  f.SmtpAuth = box.SmtpAuth != 0;
  f.SmtpSSL = box.SmtpSSL != 0;
  f.PopBeforeSmtp = box.PopBeforeSmtp != 0;
  f.MyAddr2Bcc = box.MyAddr2Bcc != 0;
  f.Signature = TextOf(box.Signature);
  f.ReplyTo = TextOf(box.ReplyTo);
  f.GoogleOAuth = box.GoogleOAuth != 0;
  f.FilterEnable = box.FilterEnable != 0;
  for (const FilterRule& rule : box.Filters) f.Filters.push_back(RowFromRule(rule));
  return f;
}

int ReceivePortForProtocol(int protocol) { return protocol == 1 ? 993 : 110; }
int ReceivePortForSsl(bool ssl) { return ssl ? 995 : 110; }
int SmtpPortFor(bool auth, bool ssl) { return auth ? 587 : ssl ? 465 : 25; }

int ImapDaysFromText(std::wstring_view text) {
  const std::optional<long long> value = ParseNumber(text);
  if (!value) return kImapDaysDefault;
  // "40000" becomes 36500 and "0" stays 0; the comparison is made in long long, before the cast
  // narrows the value.
  return *value > kImapDaysMax ? kImapDaysMax : static_cast<int>(*value);
}

int PortFromText(std::wstring_view text) {
  const std::optional<long long> value = ParseNumber(text);
  // The bound is the largest int, so the cast below cannot change the value.
  if (!value || *value > 0x7fffffff) return 0;
  return static_cast<int>(*value);
}

SheetRefusal CheckSheet(const AccountSheetFields& fields) {
  // In a mail header a line break ends the field, so text after one would no longer belong to the
  // Reply-To.
  if (fields.ReplyTo.find_first_of(L"\r\n") != std::wstring::npos)
    return SheetRefusal::kReplyToLineBreak;
  return SheetRefusal::kNone;
}

bool WriteSheetToBox(const AccountSheetFields& f, MailBox& box) {
  // Receive page.
  box.ReceiveProtocol = f.ReceiveProtocol == 1 ? 1 : 0;
  box.ImapDays = ImapDaysFromText(f.ImapDays);
  // An IMAP account needs a folder to show, so an empty name falls back to INBOX; a longer one is
  // cut to 127 characters.
  box.ImapFolder =
      f.ImapFolder.empty() ? std::wstring(L"INBOX") : Clip(f.ImapFolder, kImapFolderLimit);
  box.Name = f.Name;
  box.Server = f.Server;
  box.Port = PortFromText(f.Port);
  box.User = f.User;
  StorePassword(f.Pass, box.Pass);
  box.APOP = f.APOP;
  box.PopSSL = f.PopSSL;
  box.CyclicFlag = f.CyclicFlag;
  box.NoRETR = f.NoRETR;
  // The server name may have changed, so an address resolved for the earlier one must not be
  // reused. SmtpServerAddress is cleared below for the same reason.
  box.ServerAddress = 0;
  // Has to follow the copies above, because it overrides them: IMAP has no APOP and is always
  // stored with TLS on, automatic version and certificate checking, whatever the page held.
  if (box.ReceiveProtocol == 1) {
    box.APOP = 0;
    box.PopSSL = 1;
    box.PopSSLType = 0;
    box.PopSSLVerify = 1;
  }
  box.TmpPass.Clear();
  box.SmtpTmpPass.Clear();
  // Send page.
  box.UserName = f.UserName;
  box.MailAddress = f.MailAddress;
  box.SmtpServer = f.SmtpServer;
  box.SmtpPort = PortFromText(f.SmtpPort);
  box.SmtpAuth = f.SmtpAuth;
  box.SmtpSSL = f.SmtpSSL;
  box.PopBeforeSmtp = f.PopBeforeSmtp;
  box.MyAddr2Bcc = f.MyAddr2Bcc;
  box.SmtpServerAddress = 0;
  // The other pages.
  box.Signature = f.Signature;
  box.ReplyTo = f.ReplyTo;
  box.GoogleOAuth = f.GoogleOAuth;
  box.FilterEnable = f.FilterEnable;
  box.Filters.clear();
  try {
    // The new rules are built apart and moved in only when complete. As the old ones are already
    // cleared, running out of memory leaves no rules rather than part of the list; the other pages
    // are written by then.
    std::vector<FilterRule> rules;
    rules.reserve(f.Filters.size());
    for (const FilterRow& row : f.Filters) rules.push_back(RuleFromRow(row));
    box.Filters = std::move(rules);
  } catch (const std::bad_alloc&) {
    return false;  // the account stays without rules
  }
  return true;
}

// Overrides what the pages wrote, so it has to run after WriteSheetToBox. It also sets the receive
// protocol to IMAP, which can by itself cause a switch of the stored mail.
void ApplyGmailPreset(MailBox& box) {
  box.ReceiveProtocol = 1;
  box.Port = 993;
  box.PopSSL = 1;
  box.PopSSLType = 0;
  box.PopSSLVerify = 1;
  box.Server = CurrentOAuthSettings().GmailImapHost;
  box.SmtpServer = CurrentOAuthSettings().GmailSmtpHost;
  box.SmtpPort = 465;
  box.SmtpSSL = 1;
  box.SmtpSSLType = 0;
  box.SmtpSSLVerify = 1;
  box.SmtpAuth = 1;
  // 0 makes sending use the receive login, the meaning SmtpAuthFromBox gives it.
  box.AuthUserPass = 0;
  box.PopBeforeSmtp = 0;
  // A typed address is kept; only a missing or empty one is filled with the login name.
  if (!box.MailAddress || box.MailAddress->empty()) box.MailAddress = box.User;
}

int TlsTypeFromPosition(int position) {
  return position >= 0 && position < kTlsChoiceCount ? kTlsTypes[static_cast<size_t>(position)] : 0;
}

int TlsPositionFromType(int type) {
  // The reverse of TlsTypeFromPosition: type 7 gives position 1, which gives type 7 again. A code
  // not in the table shows as position 0, automatic.
  for (int i = 0; i < kTlsChoiceCount; ++i)
    if (kTlsTypes[static_cast<size_t>(i)] == type) return i;
  return 0;
}

const wchar_t* TlsChoiceLabel(int position) {
  return position >= 0 && position < kTlsChoiceCount ? kTlsLabels[static_cast<size_t>(position)]
                                                     : kTlsLabels[0];
}

// The conditional selects the field itself and not a copy, so each assignment writes either the
// sending or the receiving member.
void StoreTlsChoice(MailBox& box, bool sending, int position, bool verify) {
  (sending ? box.SmtpSSLType : box.PopSSLType) = TlsTypeFromPosition(position);
  (sending ? box.SmtpSSLVerify : box.PopSSLVerify) = verify ? 1 : 0;
}

SmtpAuthFields SmtpAuthFromBox(const MailBox& box) {
  SmtpAuthFields f;
  // The flag is inverted between the two forms: AuthUserPass 0 means the box is ticked.
  f.UsePopLogin = box.AuthUserPass == 0;
  f.User = TextOf(box.SmtpUser);
  f.Pass = PasswordFrom(box.SmtpPass);
  f.AuthType = box.SmtpAuthType >= 0 && box.SmtpAuthType <= 3 ? box.SmtpAuthType : 0;
  return f;
}

void StoreSmtpAuth(const SmtpAuthFields& f, MailBox& box) {
  box.AuthUserPass = f.UsePopLogin ? 0 : 1;
  box.SmtpUser = f.User;
  StorePassword(f.Pass, box.SmtpPass);
  box.SmtpAuthType = f.AuthType >= 0 && f.AuthType <= 3 ? f.AuthType : 0;
}

// ---------------------------------------------------------------------------------------
// Receive-protocol switch.

std::wstring RandomCacheId() {
  std::array<uint8_t, 16> bytes{};
  // The empty result tells SwitchStoredMail to stop, so no account gets a predictable id.
  if (!crypto::RandomBytes(bytes.data(), bytes.size())) return std::wstring();
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring id;
  for (uint8_t b : bytes) {
    // High half first: the byte 0xA3 gives "a3".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// Saves the current items under the old protocol's file name, loads those of the new protocol into
// a separate record, and replaces the items only once both have worked. The message, save and load
// callbacks must be set; releaseViews and refresh may be empty.
bool SwitchStoredMail(MailBox& box, int index, int oldProtocol, const ProtocolSwitchPorts& ports) {
  const int newProtocol = box.ReceiveProtocol;
  // An editor window still refers to its item, which would be freed below, so one open editor
  // refuses the switch before anything is changed.
  for (const ItemPtr& item : box.Items) {
    if (item && item->EditWindow) {
      ports.message(account_msg::kCloseEditorFirst, L"Velmo Plus", MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
  }
  // The id has to exist before either file name is built, and the loading record gets the same
  // one, so both protocols' files belong to one account.
  if (box.ReceiveCacheId.empty()) {
    std::wstring id = RandomCacheId();
    if (id.empty()) return false;
    box.ReceiveCacheId = std::move(id);
  }
  // BoxFileName and the save work from the record, so the old protocol is put back just for these
  // calls. The new one returns before the result is tested, so both outcomes leave the record in
  // the same state.
  box.ReceiveProtocol = oldProtocol;
  const std::wstring oldName = BoxFileName(box, index);
  const bool saved = ports.save(box, oldName);
  box.ReceiveProtocol = newProtocol;
  if (!saved) {
    ports.message(account_msg::kCannotPreserveCache, L"エラー", MB_OK | MB_ICONERROR);
    return false;
  }
  // Loading into its own record keeps the account's items intact if the load fails. It carries
  // over the fields that identify the account's mail and folder.
  MailBox loaded;
  loaded.ReceiveProtocol = newProtocol;
  loaded.ReceiveCacheId = box.ReceiveCacheId;
  loaded.ReceiveLegacySlot = box.ReceiveLegacySlot;
  loaded.FolderKey = box.FolderKey;
  loaded.ImapFolder = box.ImapFolder;
  if (!ports.load(loaded, BoxFileName(loaded, index))) return false;
  // Viewer and list must let go of the items before FreeItems releases them.
  if (ports.releaseViews) ports.releaseViews();
  FreeItems(box.Items);
  box.Items = std::move(loaded.Items);
  // A moved-from container may still hold something by the language's rules; clearing it makes
  // sure the items have one owner.
  loaded.Items.clear();
  // The save state belongs to the file just loaded, so it comes along with its items.
  box.SaveState = loaded.SaveState;
  box.MailCnt = 0;
  box.MailSize = 0;
  if (ports.refresh) ports.refresh();
  return true;
}

void ConfirmSheet(const AccountSheetFields& fields, MailBox& box, int index,
                  const ProtocolSwitchPorts& ports) {
  // Read before the pages are written, since WriteSheetToBox overwrites it and the comparison
  // below needs the former value.
  const int oldProtocol = box.ReceiveProtocol;
  if (!WriteSheetToBox(fields, box))
    ports.message(account_msg::kOutOfMemory, L"エラー", MB_OK | MB_ICONERROR);
  // Comes before the protocol comparison, so a POP3 account that turns on Google sign-in also has
  // its mail switched to IMAP.
  if (box.GoogleOAuth) ApplyGmailPreset(box);
  if (box.ReceiveProtocol != oldProtocol && !SwitchStoredMail(box, index, oldProtocol, ports))
    box.ReceiveProtocol = oldProtocol;
}

// ---------------------------------------------------------------------------------------
// Filter page.

const wchar_t* FilterActionLabel(int action) {
  return action >= 1 && action < kFilterActionCount ? kActionLabels[static_cast<size_t>(action)]
                                                    : kActionLabels[0];
}

int FilterActionFromLabel(std::wstring_view label) {
  // Rows carry the label text instead of the code, so the labels have to stay distinct for this
  // search to recover the action. Code 0 needs no test, being the result for unmatched text.
  for (int i = 1; i < kFilterActionCount; ++i)
    if (label == kActionLabels[static_cast<size_t>(i)]) return i;
  return 0;
}

const std::vector<std::wstring>& FilterHeaderSuggestions() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::vector<std::wstring> kHeaders = {
      L"From:",     L"To:",       L"Cc:",           L"Subject:",  L"Organization:",
      L"Reply-To:", L"Comments:", L"Content-Type:", L"Date:",     L"Keywords:",
      L"Sender:",   L"X-Mailer:", L"X-Priority:",   L"X-Sender:", L"X-ML-Name:"};
  return kHeaders;
}

FilterRow RowFromRule(const FilterRule& rule) {
  FilterRow row;
  row.State = rule.Enable ? kFilterStateOn : kFilterStateOff;
  row.Action = FilterActionLabel(rule.Action);
  row.Header1 = rule.Header1;
  row.Content1 = rule.Content1;
  row.Header2 = rule.Header2;
  row.Content2 = rule.Content2;
  return row;
}

FilterRule RuleFromRow(const FilterRow& row) {
  FilterRule rule;
  rule.Enable = row.State == kFilterStateOn ? 1 : 0;
  rule.Action = FilterActionFromLabel(row.Action);
  rule.Header1 = row.Header1;
  rule.Content1 = row.Content1;
  rule.Header2 = row.Header2;
  rule.Content2 = row.Content2;
  return rule;
}

FilterRuleFields RuleFieldsFromRow(const FilterRow& row) {
  FilterRuleFields f;
  f.Enable = row.State == kFilterStateOn;
  f.Action = FilterActionFromLabel(row.Action);
  f.Header1 = row.Header1;
  f.Content1 = row.Content1;
  f.Header2 = row.Header2;
  f.Content2 = row.Content2;
  return f;
}

const wchar_t* CheckRuleFields(const FilterRuleFields& fields) {
  // Only the first header is required; its content and the whole second pair may be empty.
  return fields.Header1.empty() ? account_msg::kFilterHeader1Missing : nullptr;
}

FilterRow RowFromRuleFields(const FilterRuleFields& f) {
  FilterRow row;
  row.State = f.Enable ? kFilterStateOn : kFilterStateOff;
  row.Action = FilterActionLabel(f.Action);
  // Texts from the rule dialog are cut here, at 255 characters, while RowFromRule takes stored
  // rules over uncut.
  row.Header1 = Clip(f.Header1, kFilterRowTextMax);
  row.Content1 = Clip(f.Content1, kFilterRowTextMax);
  row.Header2 = Clip(f.Header2, kFilterRowTextMax);
  row.Content2 = Clip(f.Content2, kFilterRowTextMax);
  return row;
}

int MoveFilterRow(std::vector<FilterRow>& rows, int index, bool up) {
  const int count = static_cast<int>(rows.size());
  if (index < 0 || index >= count) return -1;
  // Of three rows, moving index 1 down swaps it with 2 and returns 2; moving index 0 up gives
  // target -1, so nothing changes.
  const int target = up ? index - 1 : index + 1;
  if (target < 0 || target >= count) return -1;
  std::swap(rows[static_cast<size_t>(index)], rows[static_cast<size_t>(target)]);
  return target;
}

int DeleteFilterRow(std::vector<FilterRow>& rows, int index) {
  const int count = static_cast<int>(rows.size());
  if (index < 0 || index >= count) return -1;
  rows.erase(rows.begin() + index);
  if (rows.empty()) return -1;
  // count is the size before the removal. Of three rows, deleting index 1 selects 1, the row that
  // moved up, and deleting index 2 selects 1, the new last row.
  return index < count - 1 ? index : index - 1;
}

RECT FirstSheetRect(SIZE natural, SIZE remembered96, const RECT& work) {
  SIZE size = natural;
  // Only the remembered size is scaled; the natural size is already in display pixels.
  if (remembered96.cx > 0 && remembered96.cy > 0)
    size = {ScaleForDpi(remembered96.cx), ScaleForDpi(remembered96.cy)};
  const LONG workWidth = work.right - work.left;
  const LONG workHeight = work.bottom - work.top;
  // The work area is applied last, so it wins over the minimum on a small screen. At 96 DPI, 800 x
  // 600 in a work area of 1920 x 1040 starting at 0, 0 opens at left 560, top 220.
  size.cx = std::min<LONG>(std::max<LONG>(size.cx, ScaleForDpi(kSheetMinWidth)), workWidth);
  size.cy = std::min<LONG>(std::max<LONG>(size.cy, ScaleForDpi(kSheetMinHeight)), workHeight);
  const LONG left = work.left + (workWidth - size.cx) / 2;
  const LONG top = work.top + (workHeight - size.cy) / 2;
  return RECT{left, top, left + size.cx, top + size.cy};
}

SIZE RememberedSheetSize(const RECT& normalWindow) {
  return SIZE{UnscaleForDpi(normalWindow.right - normalWindow.left),
              UnscaleForDpi(normalWindow.bottom - normalWindow.top)};
}

RECT PlacePageControl(const RECT& original, unsigned anchors, SIZE extra, POINT scroll) {
  const LONG dx = std::max<LONG>(extra.cx, 0);
  const LONG dy = std::max<LONG>(extra.cy, 0);
  // Placement starts from the original rectangle each time, so repeated resizing does not add up.
  // With edges 10 and 110 and 50 extra, kFollowRight gives 60 and 160, kGrowWidth 10 and 160.
  RECT r = original;
  if (anchors & kFollowRight) r.left += dx;
  if (anchors & (kFollowRight | kGrowWidth)) r.right += dx;
  if (anchors & kFollowBottom) r.top += dy;
  if (anchors & (kFollowBottom | kGrowHeight)) r.bottom += dy;
  OffsetRect(&r, -scroll.x, -scroll.y);
  return r;
}

int ClampScroll(int offset, int content, int view) {
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires. Content
  // 500 in a view of 300 limits offset 250 to 200; in a view of 600 it gives 0.
  return std::clamp(offset, 0, std::max(content - view, 0));
}

bool ShowConfiguredFolder(const MailBox& box, const FolderDisplayPorts& ports) {
  if (box.ReceiveProtocol != 1) return true;
  const std::wstring configured = ConfiguredImapFolder(box);
  if (ShownImapFolder(box) == configured) return true;
  return ports.switchFolder(configured);
}

bool ReturnToInboxIfHidden(const MailBox& box, const FolderDisplayPorts& ports) {
  if (box.ReceiveProtocol != 1) return true;
  const std::wstring shown = ShownImapFolder(box);
  // IMAP treats the name INBOX without regard to case, hence this comparison. The inbox is tested
  // first, so it counts as shown without asking isHidden, and no switch to itself is made.
  if (_wcsicmp(shown.c_str(), L"INBOX") == 0 || !ports.isHidden(shown)) return true;
  return ports.switchFolder(L"INBOX");
}

}  // namespace velmo
