/*
 * Two dialogs that edit the connection settings of one mail account: the TLS choice for either
 * sending or receiving, and the login used for SMTP. Each fills its controls in OnInit and writes
 * to the caller's MailBox in OnOk, before End closes it with IDOK. The exported functions build
 * the dialog on the stack, run it and turn its result into a bool.
 */
#include "ui/dialogs/account_dialogs.h"

#include "res/account_ids.h"
#include "ui/account_sheet_model.h"
#include "ui/dialogs/account_messages.h"
#include "ui/dialogs/account_page.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

class TlsDialog : public DialogBase {
 public:
  TlsDialog(MailBox& account, bool sending) : account_(account), sending_(sending) {}

 protected:
  bool OnInit() override {
    CentreOnMonitor(Dialog());
    HWND combo = Item(IDC_TLS_TYPE);
    for (int i = 0; i < kTlsChoiceCount; ++i)
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TlsChoiceLabel(i)));
    // The sending flag picks the Smtp or the Pop pair of fields here, and OnOk passes the same
    // flag on so that the same side is stored.
    const int type = sending_ ? account_.SmtpSSLType : account_.PopSSLType;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(TlsPositionFromType(type)), 0);
    const int verify = sending_ ? account_.SmtpSSLVerify : account_.PopSSLVerify;
    CheckDlgButton(Dialog(), IDC_TLS_VERIFY, verify ? BST_CHECKED : BST_UNCHECKED);
    return true;
  }
  void OnOk() override {
    const int position =
        static_cast<int>(SendDlgItemMessageW(Dialog(), IDC_TLS_TYPE, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives -1 when no row is selected; that becomes row 0.
    StoreTlsChoice(account_, sending_, position < 0 ? 0 : position,
                   IsDlgButtonChecked(Dialog(), IDC_TLS_VERIFY) == BST_CHECKED);
    End(IDOK);
  }

 private:
  MailBox& account_;
  bool sending_;
};

class SmtpAuthDialog : public DialogBase {
 public:
  explicit SmtpAuthDialog(MailBox& account)
      : account_(account), fields_(SmtpAuthFromBox(account)) {}

 protected:
  bool OnInit() override {
    CentreOnMonitor(Dialog());
    CheckDlgButton(Dialog(), IDC_AUTH_USE_POP, fields_.UsePopLogin ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(Dialog(), IDC_AUTH_USER, EM_LIMITTEXT, kAccountEditLimit, 0);
    SendDlgItemMessageW(Dialog(), IDC_AUTH_PASS, EM_LIMITTEXT, kAccountEditLimit, 0);
    SetDlgItemTextW(Dialog(), IDC_AUTH_USER, fields_.User.c_str());
    // The stored password stays out of the control; a placeholder stands for it.
    if (fields_.Pass.Stored)
      SetDlgItemTextW(Dialog(), IDC_AUTH_PASS, account_msg::kPasswordPlaceholder);
    // Clears the modify flag after the placeholder is set, because OnOk reads that flag to tell
    // whether the user edited the password.
    SendDlgItemMessageW(Dialog(), IDC_AUTH_PASS, EM_SETMODIFY, FALSE, 0);
    HWND combo = Item(IDC_AUTH_TYPE);
    // The row index is stored as AuthType, so the order matters: LOGIN is row 2 and is kept as 2.
    for (const wchar_t* label : {L"自動", L"CRAM-MD5", L"LOGIN", L"PLAIN"})
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(fields_.AuthType), 0);
    EnableLogin();
    return true;
  }
  bool OnCommand(int id, int code, HWND) override {
    if (id != IDC_AUTH_USE_POP || code != BN_CLICKED) return false;
    EnableLogin();
    return true;
  }
  void OnOk() override {
    fields_.UsePopLogin = IsDlgButtonChecked(Dialog(), IDC_AUTH_USE_POP) == BST_CHECKED;
    fields_.User = ControlText(Item(IDC_AUTH_USER));
    SecretString typed(ControlText(Item(IDC_AUTH_PASS)));
    const std::wstring_view shown = fields_.Pass.Stored ? account_msg::kPasswordPlaceholder : L"";
    // With a stored password left untouched, the flag is 0 and the text equals the placeholder, so
    // Edited is false and Typed keeps its value. Emptying the box counts as an edit.
    fields_.Pass.Edited = SendDlgItemMessageW(Dialog(), IDC_AUTH_PASS, EM_GETMODIFY, 0, 0) != 0 ||
                          typed.str() != shown;
    if (fields_.Pass.Edited) fields_.Pass.Typed = std::move(typed);
    const int type =
        static_cast<int>(SendDlgItemMessageW(Dialog(), IDC_AUTH_TYPE, CB_GETCURSEL, 0, 0));
    fields_.AuthType = type < 0 ? 0 : type;
    StoreSmtpAuth(fields_, account_);
    SetDlgItemTextW(Dialog(), IDC_AUTH_PASS, L"");
    End(IDOK);
  }
  void OnCancel() override {
    SetDlgItemTextW(Dialog(), IDC_AUTH_PASS, L"");
    End(IDCANCEL);
  }

 private:
  // Disabled boxes keep their text, and OnOk still reads them.
  void EnableLogin() {
    const bool own = IsDlgButtonChecked(Dialog(), IDC_AUTH_USE_POP) != BST_CHECKED;
    EnableWindow(Item(IDC_AUTH_USER), own);
    EnableWindow(Item(IDC_AUTH_PASS), own);
  }

  MailBox& account_;
  // Working copy taken from the account; edits reach account_ only through StoreSmtpAuth.
  SmtpAuthFields fields_;
};

}  // namespace

bool ShowTlsDialog(HWND owner, MailBox& account, bool sending) {
  TlsDialog dialog(account, sending);
  return RunInDialogFont(dialog, IDD_ACCOUNT_TLS, owner) == IDOK;
}

// True means closed with OK, even if nothing was changed.
bool ShowSmtpAuthDialog(HWND owner, MailBox& account) {
  SmtpAuthDialog dialog(account);
  return RunInDialogFont(dialog, IDD_ACCOUNT_SMTP_AUTH, owner) == IDOK;
}

}  // namespace velmo
