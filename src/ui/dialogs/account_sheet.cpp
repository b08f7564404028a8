#include "ui/dialogs/account_sheet.h"

#include <array>
#include <initializer_list>

#include "oauth/sign_in.h"
#include "res/account_ids.h"
#include "ui/dialogs/account_dialogs.h"
#include "ui/dialogs/account_messages.h"
#include "ui/dialogs/account_page.h"
#include "ui/dialogs/filter_page.h"

namespace velmo {
namespace {

// What the pages share while the sheet is open.
struct SheetState {
  MailBox& account;
  AccountSheetFields& fields;
  // Set when the receive page is initialised; while it is null, GooglePage falls back to the user
  // name in the fields.
  HWND receivePage = nullptr;
  bool confirmed = false;
  SheetFrame frame;
};

constexpr ControlAnchor kReceiveAnchors[] = {{IDC_RECV_NAME, kGrowWidth},
                                             {IDC_RECV_SERVER, kGrowWidth},
                                             {IDC_RECV_USER, kGrowWidth},
                                             {IDC_RECV_PASS, kGrowWidth},
                                             {IDC_RECV_IMAP_FOLDER, kGrowWidth}};
constexpr ControlAnchor kSendAnchors[] = {
    {IDC_SEND_NAME, kGrowWidth}, {IDC_SEND_ADDRESS, kGrowWidth}, {IDC_SEND_SERVER, kGrowWidth}};
constexpr ControlAnchor kComposeAnchors[] = {{IDC_COMPOSE_SIGNATURE, kGrowWidth | kGrowHeight}};
constexpr ControlAnchor kDetailAnchors[] = {{IDC_DETAIL_REPLY_TO, kGrowWidth}};

// The stored password stays out of the control: a placeholder stands for it, and only a
// text the user typed (the control's modify flag) replaces it.
void ShowPasswordField(HWND edit, const PasswordField& field) {
  SetWindowTextW(edit, field.Stored ? account_msg::kPasswordPlaceholder : L"");
  SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
}

// Typed (the modify flag) or replaced as a whole (WM_SETTEXT clears that flag).
void ReadPasswordField(HWND edit, PasswordField& field) {
  SecretString text(ControlText(edit));
  const std::wstring_view shown = field.Stored ? account_msg::kPasswordPlaceholder : L"";
  // With a stored password, a clear flag and the eight bullets give Edited false, and Typed keeps
  // its value; typing abc gives Edited true and Typed abc. Without a stored password, an empty
  // control with a clear flag counts as unedited.
  field.Edited = SendMessageW(edit, EM_GETMODIFY, 0, 0) != 0 || text.str() != shown;
  if (field.Edited) field.Typed = std::move(text);
  SetWindowTextW(edit, L"");
}

class ReceivePage : public AccountPage {
 public:
  explicit ReceivePage(SheetState& state) : state_(state) {}

 protected:
  void OnInit() override {
    state_.receivePage = Page();
    const AccountSheetFields& f = state_.fields;
    HWND method = Item(IDC_RECV_METHOD);
    SendMessageW(method, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"POP3"));
    SendMessageW(method, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"IMAP"));
    // The list index doubles as the protocol number, so POP3 has to be item 0 and IMAP item 1;
    // Method relies on the same order.
    SendMessageW(method, CB_SETCURSEL, static_cast<WPARAM>(f.ReceiveProtocol), 0);
    for (int id : {IDC_RECV_NAME, IDC_RECV_SERVER, IDC_RECV_PORT, IDC_RECV_USER, IDC_RECV_PASS})
      Limit(id, kAccountEditLimit);
    Limit(IDC_RECV_IMAP_FOLDER, kImapFolderLimit);
    Limit(IDC_RECV_IMAP_DAYS, kImapDaysDigits);
    SetItemText(IDC_RECV_NAME, f.Name);
    SetItemText(IDC_RECV_SERVER, f.Server);
    SetItemText(IDC_RECV_PORT, f.Port);
    SetItemText(IDC_RECV_USER, f.User);
    ShowPasswordField(Item(IDC_RECV_PASS), f.Pass);
    Check(IDC_RECV_APOP, f.APOP);
    Check(IDC_RECV_SSL, f.PopSSL);
    Check(IDC_RECV_CYCLIC, f.CyclicFlag);
    Check(IDC_RECV_NORETR, f.NoRETR);
    SetItemText(IDC_RECV_IMAP_FOLDER, f.ImapFolder);
    SetItemText(IDC_RECV_IMAP_DAYS, f.ImapDays);
    // Comes last because it reads both the selected method and the SSL box to decide what is shown
    // and enabled.
    ShowForMethod();
  }
  bool OnCommand(int id, int code) override {
    if (id == IDC_RECV_METHOD && code == CBN_SELCHANGE) {
      const int protocol = Method();
      // Setting a box from code sends no BN_CLICKED, so the SSL branch below does not run, and the
      // port and the TLS button are brought into line here. Choosing IMAP turns the SSL box on,
      // choosing POP3 turns it off.
      Check(IDC_RECV_SSL, protocol == 1);
      SetItemText(IDC_RECV_PORT, std::to_wstring(ReceivePortForProtocol(protocol)));
      ShowForMethod();
      return true;
    }
    if (code != BN_CLICKED) return false;
    if (id == IDC_RECV_SSL) {
      SetItemText(IDC_RECV_PORT, std::to_wstring(ReceivePortForSsl(Checked(IDC_RECV_SSL))));
      EnableWindow(Item(IDC_RECV_TLS_BUTTON), Checked(IDC_RECV_SSL));
      return true;
    }
    if (id == IDC_RECV_TLS_BUTTON) {
      ShowTlsDialog(GetParent(Page()), state_.account, false);
      return true;
    }
    return false;
  }
  bool OnApply() override {
    // Controls hidden by the chosen method are read too, so an IMAP account still carries the
    // states of the POP3 boxes, and the folder and day texts survive a switch to POP3.
    AccountSheetFields& f = state_.fields;
    f.ReceiveProtocol = Method();
    f.Name = ItemText(IDC_RECV_NAME);
    f.Server = ItemText(IDC_RECV_SERVER);
    f.Port = ItemText(IDC_RECV_PORT);
    f.User = ItemText(IDC_RECV_USER);
    ReadPasswordField(Item(IDC_RECV_PASS), f.Pass);
    f.APOP = Checked(IDC_RECV_APOP);
    f.PopSSL = Checked(IDC_RECV_SSL);
    f.CyclicFlag = Checked(IDC_RECV_CYCLIC);
    f.NoRETR = Checked(IDC_RECV_NORETR);
    f.ImapFolder = ItemText(IDC_RECV_IMAP_FOLDER);
    f.ImapDays = ItemText(IDC_RECV_IMAP_DAYS);
    return true;
  }
  void OnReset() override { SetItemText(IDC_RECV_PASS, L""); }
  std::span<const ControlAnchor> Anchors() const override { return kReceiveAnchors; }

 private:
  int Method() const {
    // No selection gives CB_ERR, which is -1 and counts as POP3 like index 0, so the result is 0
    // or 1.
    return SendDlgItemMessageW(Page(), IDC_RECV_METHOD, CB_GETCURSEL, 0, 0) == 1 ? 1 : 0;
  }
  void ShowForMethod() {
    const bool imap = Method() == 1;
    for (int id : {IDC_RECV_APOP, IDC_RECV_NORETR, IDC_RECV_SSL, IDC_RECV_TLS_BUTTON})
      ShowWindow(Item(id), imap ? SW_HIDE : SW_SHOW);
    for (int id : {IDC_RECV_IMAP_FOLDER_LABEL, IDC_RECV_IMAP_FOLDER, IDC_RECV_IMAP_TLS_LABEL,
                   IDC_RECV_IMAP_DAYS_LABEL, IDC_RECV_IMAP_DAYS, IDC_RECV_IMAP_DAYS_NOTE})
      ShowWindow(Item(id), imap ? SW_SHOW : SW_HIDE);
    // Needed after a method change too: the SSL box was then set without a click, and the button
    // would keep its old state.
    EnableWindow(Item(IDC_RECV_TLS_BUTTON), Checked(IDC_RECV_SSL));
  }

  SheetState& state_;
};

class SendPage : public AccountPage {
 public:
  explicit SendPage(SheetState& state) : state_(state) {}

 protected:
  void OnInit() override {
    const AccountSheetFields& f = state_.fields;
    for (int id : {IDC_SEND_NAME, IDC_SEND_ADDRESS, IDC_SEND_SERVER, IDC_SEND_PORT})
      Limit(id, kAccountEditLimit);
    SetItemText(IDC_SEND_NAME, f.UserName);
    SetItemText(IDC_SEND_ADDRESS, f.MailAddress);
    SetItemText(IDC_SEND_SERVER, f.SmtpServer);
    SetItemText(IDC_SEND_PORT, f.SmtpPort);
    Check(IDC_SEND_AUTH, f.SmtpAuth);
    Check(IDC_SEND_SSL, f.SmtpSSL);
    Check(IDC_SEND_POP_BEFORE, f.PopBeforeSmtp);
    Check(IDC_SEND_BCC_SELF, f.MyAddr2Bcc);
    EnableButtons();
  }
  bool OnCommand(int id, int code) override {
    if (code != BN_CLICKED) return false;
    switch (id) {
      case IDC_SEND_AUTH:
      case IDC_SEND_SSL:
        EnableButtons();
        // The port depends on both boxes together, so a click on either one recomputes it from
        // their current states and overwrites a port typed by hand.
        SetItemText(IDC_SEND_PORT,
                    std::to_wstring(SmtpPortFor(Checked(IDC_SEND_AUTH), Checked(IDC_SEND_SSL))));
        return true;
      case IDC_SEND_AUTH_BUTTON:
        ShowSmtpAuthDialog(GetParent(Page()), state_.account);
        return true;
      case IDC_SEND_TLS_BUTTON:
        ShowTlsDialog(GetParent(Page()), state_.account, true);
        return true;
      default:
        return false;
    }
  }
  bool OnApply() override {
    AccountSheetFields& f = state_.fields;
    f.UserName = ItemText(IDC_SEND_NAME);
    f.MailAddress = ItemText(IDC_SEND_ADDRESS);
    f.SmtpServer = ItemText(IDC_SEND_SERVER);
    f.SmtpPort = ItemText(IDC_SEND_PORT);
    f.SmtpAuth = Checked(IDC_SEND_AUTH);
    f.SmtpSSL = Checked(IDC_SEND_SSL);
    f.PopBeforeSmtp = Checked(IDC_SEND_POP_BEFORE);
    f.MyAddr2Bcc = Checked(IDC_SEND_BCC_SELF);
    return true;
  }
  std::span<const ControlAnchor> Anchors() const override { return kSendAnchors; }

 private:
  void EnableButtons() {
    EnableWindow(Item(IDC_SEND_AUTH_BUTTON), Checked(IDC_SEND_AUTH));
    EnableWindow(Item(IDC_SEND_TLS_BUTTON), Checked(IDC_SEND_SSL));
  }

  SheetState& state_;
};

class ComposePage : public AccountPage {
 public:
  explicit ComposePage(SheetState& state) : state_(state) {}

 protected:
  void OnInit() override {
    // A limit of 0 lifts the edit control's default cap on typed text, so a long signature can
    // still be edited.
    SendDlgItemMessageW(Page(), IDC_COMPOSE_SIGNATURE, EM_LIMITTEXT, 0, 0);
    SetItemText(IDC_COMPOSE_SIGNATURE, state_.fields.Signature);
  }
  bool OnApply() override {
    state_.fields.Signature = ItemText(IDC_COMPOSE_SIGNATURE);
    return true;
  }
  std::span<const ControlAnchor> Anchors() const override { return kComposeAnchors; }

 private:
  SheetState& state_;
};

class DetailPage : public AccountPage {
 public:
  explicit DetailPage(SheetState& state) : state_(state) {}

 protected:
  void OnInit() override {
    Limit(IDC_DETAIL_REPLY_TO, kReplyToLimit);
    SetItemText(IDC_DETAIL_REPLY_TO, state_.fields.ReplyTo);
  }
  bool OnApply() override {
    state_.fields.ReplyTo = ItemText(IDC_DETAIL_REPLY_TO);
    if (CheckSheet(state_.fields) == SheetRefusal::kNone) return true;
    const HWND sheet = GetParent(Page());
    PropSheet_SetCurSel(sheet, nullptr, PropSheet_HwndToIndex(sheet, Page()));
    SetFocus(Item(IDC_DETAIL_REPLY_TO));
    MessageBeep(MB_ICONWARNING);
    return false;
  }
  std::span<const ControlAnchor> Anchors() const override { return kDetailAnchors; }

 private:
  SheetState& state_;
};

class GooglePage : public AccountPage {
 public:
  explicit GooglePage(SheetState& state) : state_(state) {}

 protected:
  void OnInit() override { Check(IDC_GOOGLE_USE, state_.fields.GoogleOAuth); }
  bool OnCommand(int id, int code) override {
    if (id != IDC_GOOGLE_SIGN_IN || code != BN_CLICKED) return false;
    // The user name as typed on the receive page, whether or not it was confirmed yet.
    const std::wstring user = state_.receivePage
                                  ? ControlText(GetDlgItem(state_.receivePage, IDC_RECV_USER))
                                  : state_.fields.User;
    GoogleSignInCommand(GetParent(Page()), user);
    return true;
  }
  bool OnApply() override {
    state_.fields.GoogleOAuth = Checked(IDC_GOOGLE_USE);
    return true;
  }

 private:
  SheetState& state_;
};

}  // namespace

bool ShowAccountSheet(HWND owner, MailBox& account, AccountSheetFields& fields) {
  // Declared before the pages so that it is destroyed after them: they hold references to it, and
  // the sheet's window procedure holds the address of its frame. All of these locals have to stay
  // in place until PropertySheetW returns.
  SheetState state{account, fields, nullptr, false, {}};
  ReceivePage receive(state);
  SendPage send(state);
  ComposePage compose(state);
  FilterPage filter(fields);
  DetailPage detail(state);
  GooglePage google(state);
  for (AccountPage* page :
       std::initializer_list<AccountPage*>{&receive, &send, &compose, &filter, &detail, &google})
    page->ReportConfirmTo(&state.confirmed);
  SheetFrame* frame = &state.frame;
  // The array order is the tab order. Describe also registers each page's content with the frame,
  // so the frame knows all six before the first window exists.
  std::array<PROPSHEETPAGEW, 6> pages = {
      receive.Describe(IDD_ACCOUNT_RECEIVE, frame), send.Describe(IDD_ACCOUNT_SEND, frame),
      compose.Describe(IDD_ACCOUNT_COMPOSE, frame), filter.Describe(IDD_ACCOUNT_FILTER, frame),
      detail.Describe(IDD_ACCOUNT_DETAIL, frame),   google.Describe(IDD_ACCOUNT_GOOGLE, frame)};
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  // No modeless flag is set, so PropertySheetW blocks until the sheet closes and the locals above
  // live long enough. PSH_USECALLBACK is what makes the frame's SheetCallback run.
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP | PSH_USECALLBACK;
  header.pfnCallback = SheetFrame::SheetCallback;
  header.hwndParent = owner;
  header.hInstance = GetModuleHandleW(nullptr);
  header.pszCaption = account_msg::kSheetCaption;
  header.nPages = static_cast<UINT>(pages.size());
  header.ppsp = pages.data();
  // Every page that was shown stores its values at OK; a refusal keeps the sheet open.
  if (PropertySheetW(&header) < 0) return false;
  // The flag decides, not the sheet's return value, which here only tells failure. After an OK
  // that a page refused and then Cancel, the result is false although pages that accepted have
  // already written to the fields, so the fields count only when this is true.
  return state.confirmed;
}

}  // namespace velmo
