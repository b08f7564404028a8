/*
 * Asks for a password in a modal dialog and hands it back as a SecretString. ShowPasswordPrompt
 * lets one prompt run at a time, using a global window handle that OnInit sets and that is cleared
 * once the modal loop ends. The answer is filled in OnOk alone, and both ways out empty the edit
 * control before the dialog ends.
 */
#include "ui/dialogs/password_dialog.h"

#include <string>

#include "res/resource_ids.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

constexpr int kPasswordLimit = 4096;
// The prompt now on screen, or null. A second request can arrive while the first one runs its
// modal loop, and finds the open window here.
HWND g_openPrompt = nullptr;

// The buffer holds at least one character, so an empty field needs no special case; the string is
// then cut to the length that was copied.
std::wstring ReadSecretText(HWND edit) {
  const int length = GetWindowTextLengthW(edit);
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int got = length > 0 ? GetWindowTextW(edit, text.data(), length + 1) : 0;
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

void CentreOnScreenTopmost(HWND dialog) {
  RECT rect = {};
  GetWindowRect(dialog, &rect);
  // The whole primary screen stands in if the work area cannot be read.
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Half of the free space goes before the dialog: 1920 pixels of work area and a width of 400
  // give an offset of 760.
  SetWindowPos(dialog, HWND_TOPMOST, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE);
}

class PasswordDialog : public DialogBase {
 public:
  // Keeps a reference, so the request must stay alive until the modal loop has ended.
  explicit PasswordDialog(const PasswordPromptRequest& request) : request_(request) {}
  // Stays empty unless the user confirms.
  std::optional<PasswordPromptAnswer> answer;

 protected:
  bool OnInit() override {
    g_openPrompt = Dialog();
    SetWindowTextW(Dialog(),
                   PasswordPromptTitle(request_.CaptionText, request_.AccountPrompt).c_str());
    SendDlgItemMessageW(Dialog(), IDC_PASSWORD_EDIT, EM_LIMITTEXT, kPasswordLimit, 0);
    HWND remember = Item(IDC_PASSWORD_REMEMBER);
    ShowWindow(remember, request_.AccountPrompt ? SW_SHOW : SW_HIDE);
    if (request_.AccountPrompt) CheckDlgButton(Dialog(), IDC_PASSWORD_REMEMBER, BST_CHECKED);
    // With no owner, or a minimised one, there is no visible window to place the prompt over, so
    // it is centred and kept above other windows.
    if (!request_.Owner || IsIconic(request_.Owner)) CentreOnScreenTopmost(Dialog());
    SetForegroundWindow(Dialog());
    SetFocus(Item(IDC_PASSWORD_EDIT));
    return false;  // the focus is set
  }
  void OnOk() override {
    PasswordPromptAnswer result;
    result.Password = SecretString(ReadSecretText(Item(IDC_PASSWORD_EDIT)));
    // The check box is hidden for other prompts, so its state counts for account prompts only.
    result.Remember = request_.AccountPrompt &&
                      IsDlgButtonChecked(Dialog(), IDC_PASSWORD_REMEMBER) == BST_CHECKED;
    answer = std::move(result);
    // The text is already in the answer; emptying the field keeps it from lingering in the
    // control.
    SetDlgItemTextW(Dialog(), IDC_PASSWORD_EDIT, L"");
    End(IDOK);
  }
  void OnCancel() override {
    SetDlgItemTextW(Dialog(), IDC_PASSWORD_EDIT, L"");
    End(IDCANCEL);
  }

 private:
  const PasswordPromptRequest& request_;
};

}  // namespace

// Only an account prompt gets the substitute name; any other empty caption gives empty brackets.
std::wstring PasswordPromptTitle(const std::wstring& captionText, bool accountPrompt) {
  const std::wstring caption =
      accountPrompt && captionText.empty() ? std::wstring(L"名称未設定") : captionText;
  return L"Velmo Plus - [" + caption + L"]";
}

std::optional<PasswordPromptAnswer> ShowPasswordPrompt(const PasswordPromptRequest& request) {
  // IsWindow guards against a handle whose window has already gone, which would otherwise block
  // later prompts.
  if (g_openPrompt && IsWindow(g_openPrompt)) {
    SetForegroundWindow(g_openPrompt);
    return std::nullopt;
  }
  PasswordDialog dialog(request);
  const INT_PTR result = dialog.RunModal(IDD_PASSWORD, request.Owner);
  // Done for every result, so that the next request can open a prompt.
  g_openPrompt = nullptr;
  if (result != IDOK) return std::nullopt;
  return std::move(dialog.answer);
}

}  // namespace velmo
