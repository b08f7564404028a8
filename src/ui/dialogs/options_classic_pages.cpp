// The five classic pages: receiving, sending, composing, checking and the rest.
// clang-format off
#include <windows.h>
#include <commdlg.h>
// clang-format on

#include "config/protection.h"
#include "mime/text_template.h"
#include "res/options_ids.h"
#include "ui/dialogs/account_messages.h"
#include "ui/dialogs/encoding_dialog.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {
namespace {

constexpr int kPathLimit = 254;
constexpr ControlAnchor kComposeAnchors[] = {{IDC_OPT_QUOTATION_CHAR, kGrowWidth},
                                             {IDC_OPT_RE_HEADER, kGrowWidth | kGrowHeight},
                                             {IDC_OPT_VIEW_CLOSE, kFollowBottom}};
constexpr ControlAnchor kCheckAnchors[] = {{IDC_OPT_SOUND_FILE, kGrowWidth},
                                           {IDC_OPT_SOUND_BROWSE, kFollowRight},
                                           {IDC_OPT_SOUND_PLAY, kFollowRight}};

int Flag(bool on) { return on ? 1 : 0; }

// Numbers on the classic pages: unsigned decimal, an empty field is 0, no range.
int Number(HWND page, int id) { return static_cast<int>(GetDlgItemInt(page, id, nullptr, FALSE)); }
void SetNumber(HWND page, int id, int value) {
  SetDlgItemTextW(page, id, std::to_wstring(value).c_str());
}

}  // namespace

void ReceiveOptionsPage::OnInit() {
  SetNumber(Page(), IDC_OPT_LIST_GET_LINE, O().ListGetLine);
  Check(IDC_OPT_LIST_DOWNLOAD, O().ListDownload != 0);
  Check(IDC_OPT_SHOW_HEADER, O().ShowHeader != 0);
  const int save = O().ListSaveMode;
  if (save >= 0 && save <= 2) {
    const int ids[] = {IDC_OPT_SAVE_NONE, IDC_OPT_SAVE_HEADER, IDC_OPT_SAVE_ALL};
    Check(ids[save], true);
  }
  EnableWindow(Item(IDC_OPT_LIST_GET_LINE), !Checked(IDC_OPT_LIST_DOWNLOAD));
}

bool ReceiveOptionsPage::OnCommand(int id, int code) {
  if (id != IDC_OPT_LIST_DOWNLOAD || code != BN_CLICKED) return false;
  EnableWindow(Item(IDC_OPT_LIST_GET_LINE), !Checked(IDC_OPT_LIST_DOWNLOAD));
  return true;
}

bool ReceiveOptionsPage::OnApply() {
  O().ListGetLine = Number(Page(), IDC_OPT_LIST_GET_LINE);
  O().ListDownload = Flag(Checked(IDC_OPT_LIST_DOWNLOAD));
  O().ShowHeader = Flag(Checked(IDC_OPT_SHOW_HEADER));
  if (Checked(IDC_OPT_SAVE_ALL))
    O().ListSaveMode = 2;
  else if (Checked(IDC_OPT_SAVE_HEADER))
    O().ListSaveMode = 1;
  else if (Checked(IDC_OPT_SAVE_NONE))
    O().ListSaveMode = 0;
  return true;
}

void SendOptionsPage::OnInit() {
  SetNumber(Page(), IDC_OPT_WORD_BREAK, O().WordBreakSize);
  Check(IDC_OPT_QUOTATION_BREAK, O().QuotationBreak != 0);
  Check(IDC_OPT_SEND_MESSAGE_ID, O().SendMessageId != 0);
  Check(IDC_OPT_SEND_DATE, O().SendDate != 0);
  Check(IDC_OPT_ENCODE_TYPE, O().EncodeType != 0);
  Check(IDC_OPT_SELECT_SEND_BOX, O().SelectSendBox != 0);
}

bool SendOptionsPage::OnCommand(int id, int code) {
  if (id != IDC_OPT_ENCODING || code != BN_CLICKED) return false;
  EncodingDialog(Sheet(), nullptr);
  return true;
}

bool SendOptionsPage::OnApply() {
  O().WordBreakSize = Number(Page(), IDC_OPT_WORD_BREAK);
  O().QuotationBreak = Flag(Checked(IDC_OPT_QUOTATION_BREAK));
  O().SendMessageId = Flag(Checked(IDC_OPT_SEND_MESSAGE_ID));
  O().SendDate = Flag(Checked(IDC_OPT_SEND_DATE));
  O().EncodeType = Flag(Checked(IDC_OPT_ENCODE_TYPE));
  O().SelectSendBox = Flag(Checked(IDC_OPT_SELECT_SEND_BOX));
  return true;
}

void ComposeOptionsPage::OnInit() {
  Check(IDC_OPT_AUTO_QUOTATION, O().AutoQuotation != 0);
  Limit(IDC_OPT_QUOTATION_CHAR, kPathLimit);
  SetItemText(IDC_OPT_QUOTATION_CHAR, O().QuotationChar);
  SendDlgItemMessageW(Page(), IDC_OPT_RE_HEADER, EM_LIMITTEXT, 0, 0);
  SetItemText(IDC_OPT_RE_HEADER, O().ReHeader);
  Check(IDC_OPT_VIEW_CLOSE, O().ViewClose != 0);
}

bool ComposeOptionsPage::OnApply() {
  O().AutoQuotation = Flag(Checked(IDC_OPT_AUTO_QUOTATION));
  O().QuotationChar = ItemText(IDC_OPT_QUOTATION_CHAR);
  O().ReHeader = ItemText(IDC_OPT_RE_HEADER);
  O().ViewClose = Flag(Checked(IDC_OPT_VIEW_CLOSE));
  return true;
}

std::span<const ControlAnchor> ComposeOptionsPage::Anchors() const { return kComposeAnchors; }

void CheckOptionsPage::OnInit() {
  Check(IDC_OPT_NEW_MAIL_MESSAGE, O().ShowNewMailMessgae != 0);
  Check(IDC_OPT_NO_MAIL_MESSAGE, O().ShowNoMailMessage != 0);
  Check(IDC_OPT_NEW_MAIL_SOUND, O().NewMailSound != 0);
  Limit(IDC_OPT_SOUND_FILE, kPathLimit);
  SetItemText(IDC_OPT_SOUND_FILE, O().NewMailSoundFile);
  Check(IDC_OPT_EXEC_END_SOUND, O().ExecEndSound != 0);
  Check(IDC_OPT_AUTO_CHECK, O().AutoCheck != 0);
  SetNumber(Page(), IDC_OPT_AUTO_CHECK_TIME, O().AutoCheckTime);
  Check(IDC_OPT_START_CHECK, O().StartCheck != 0);
  Check(IDC_OPT_CHECK_AFTER_UPDATE, O().CheckAfterUpdate != 0);
  Check(IDC_OPT_SOC_IGNORE_ERROR, O().SocIgnoreError != 0);
  Check(IDC_OPT_SEND_IGNORE_ERROR, O().SendIgnoreError != 0);
  Check(IDC_OPT_UPDATE_DAILY, O().UpdateCheckDaily != 0);
  EnableDependents();
}

void CheckOptionsPage::EnableDependents() {
  const bool sound = Checked(IDC_OPT_NEW_MAIL_SOUND);
  for (int id : {IDC_OPT_SOUND_FILE, IDC_OPT_SOUND_BROWSE, IDC_OPT_SOUND_PLAY})
    EnableWindow(Item(id), sound);
  EnableWindow(Item(IDC_OPT_AUTO_CHECK_TIME), Checked(IDC_OPT_AUTO_CHECK));
}

void CheckOptionsPage::BrowseSound() {
  wchar_t path[MAX_PATH] = {};
  const std::wstring current = ItemText(IDC_OPT_SOUND_FILE);
  lstrcpynW(path, current.c_str(), MAX_PATH);
  std::wstring filter = std::wstring(options_msg::kSoundFilter) + L'\0' + L"*.wav" + L'\0';
  OPENFILENAMEW open{};
  open.lStructSize = sizeof(open);
  open.hwndOwner = Sheet();
  open.lpstrFilter = filter.c_str();
  open.lpstrFile = path;
  open.nMaxFile = MAX_PATH;
  open.lpstrDefExt = L"wav";
  open.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&open)) SetItemText(IDC_OPT_SOUND_FILE, path);
}

bool CheckOptionsPage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_OPT_NEW_MAIL_SOUND:
    case IDC_OPT_AUTO_CHECK:
      EnableDependents();
      return true;
    case IDC_OPT_SOUND_BROWSE:
      BrowseSound();
      return true;
    case IDC_OPT_SOUND_PLAY:
      if (!PlaySoundFile(ItemText(IDC_OPT_SOUND_FILE))) MessageBeep(MB_ICONINFORMATION);
      return true;
    default:
      return false;
  }
}

bool CheckOptionsPage::OnApply() {
  O().ShowNewMailMessgae = Flag(Checked(IDC_OPT_NEW_MAIL_MESSAGE));
  O().ShowNoMailMessage = Flag(Checked(IDC_OPT_NO_MAIL_MESSAGE));
  O().NewMailSound = Flag(Checked(IDC_OPT_NEW_MAIL_SOUND));
  O().NewMailSoundFile = ItemText(IDC_OPT_SOUND_FILE);
  O().ExecEndSound = Flag(Checked(IDC_OPT_EXEC_END_SOUND));
  O().AutoCheck = Flag(Checked(IDC_OPT_AUTO_CHECK));
  O().AutoCheckTime = Number(Page(), IDC_OPT_AUTO_CHECK_TIME);
  O().StartCheck = Flag(Checked(IDC_OPT_START_CHECK));
  O().CheckAfterUpdate = Flag(Checked(IDC_OPT_CHECK_AFTER_UPDATE));
  O().SocIgnoreError = Flag(Checked(IDC_OPT_SOC_IGNORE_ERROR));
  O().SendIgnoreError = Flag(Checked(IDC_OPT_SEND_IGNORE_ERROR));
  O().UpdateCheckDaily = Flag(Checked(IDC_OPT_UPDATE_DAILY));
  return true;
}

std::span<const ControlAnchor> CheckOptionsPage::Anchors() const { return kCheckAnchors; }

void OtherOptionsPage::OnInit() {
  Check(IDC_OPT_SHOW_TRAY, O().ShowTrayIcon != 0);
  Check(IDC_OPT_MIN_HIDE, O().MinsizeHide != 0);
  Check(IDC_OPT_CLOSE_HIDE, O().CloseHide != 0);
  Check(IDC_OPT_MOVE_ALL, O().MoveAllMailBox != 0);
  Check(IDC_OPT_START_PASS, O().StertPass != 0);
  Check(IDC_OPT_SHOW_PASS, O().ShowPass != 0);
  // The stored password stays out of the control; a placeholder stands for it.
  SetItemText(IDC_OPT_PASSWORD, O().pw.empty() ? L"" : account_msg::kPasswordPlaceholder);
  SendDlgItemMessageW(Page(), IDC_OPT_PASSWORD, EM_SETMODIFY, FALSE, 0);
  EnableDependents();
}

void OtherOptionsPage::EnableDependents() {
  const bool tray = Checked(IDC_OPT_SHOW_TRAY);
  EnableWindow(Item(IDC_OPT_MIN_HIDE), tray);
  EnableWindow(Item(IDC_OPT_CLOSE_HIDE), tray);
}

bool OtherOptionsPage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == IDC_OPT_SHOW_TRAY) {
    EnableDependents();
    return true;
  }
  if (id == IDC_OPT_PROTECTION) {
    state_.host.ChangeProtection(Sheet());
    return true;
  }
  return false;
}

bool OtherOptionsPage::OnApply() {
  O().ShowTrayIcon = Flag(Checked(IDC_OPT_SHOW_TRAY));
  O().MinsizeHide = Flag(Checked(IDC_OPT_MIN_HIDE));
  O().CloseHide = Flag(Checked(IDC_OPT_CLOSE_HIDE));
  O().MoveAllMailBox = Flag(Checked(IDC_OPT_MOVE_ALL));
  O().StertPass = Flag(Checked(IDC_OPT_START_PASS));
  O().ShowPass = Flag(Checked(IDC_OPT_SHOW_PASS));
  HWND edit = Item(IDC_OPT_PASSWORD);
  SecretString typed(ControlText(edit));
  const std::wstring_view shown = O().pw.empty() ? L"" : account_msg::kPasswordPlaceholder;
  const bool edited = SendMessageW(edit, EM_GETMODIFY, 0, 0) != 0 || typed.str() != shown;
  if (edited) {
    std::optional<std::wstring> stored = LegacyEncode(typed.str(), protection_scheme::kStartupKey);
    if (!stored) {
      StayOnPage(Page());
      SetFocus(edit);
      MessageBeep(MB_ICONWARNING);
      return false;
    }
    O().pw = std::move(*stored);
  }
  return true;
}

}  // namespace velmo
