#include "config/protection_dialog.h"

#include <algorithm>
#include <string>

#include "config/messages.h"
#include "config/options.h"

namespace velmo {
namespace {

// Predefined window class ordinals; in a template item they follow a 0xFFFF word in place of a
// class name.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr int kMinPointSize = 12;
constexpr int kMinWidthPixels = 660;
// OnOk checks only the minimum length, so this edit limit is what caps typing; keep it equal to
// kMaxMasterPassword.
constexpr int kPasswordLimit = 128;

// Appends the packed fields of an extended dialog template in call order, without compiler
// padding. CountHere must run once before Take, and Take empties the writer.
class TemplateWriter {
 public:
  void Word(WORD v) { Raw(&v, sizeof(v)); }
  void Dword(DWORD v) { Raw(&v, sizeof(v)); }
  void Byte(BYTE v) { bytes_.push_back(v); }
  void Text(const std::wstring& text) { Raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }
  // Pads with zeros to the next multiple of four: at 61 bytes it adds three.
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  // Where the item count goes; it is filled in by Take.
  void CountHere() {
    // Kept as an offset because the vector may move its buffer as it grows.
    countOffset_ = bytes_.size();
    Word(0);
  }
  void Item(DWORD style, int id, WORD windowClass, const std::wstring& text) {
    ++items_;
    // Each item must start on a DWORD boundary, and the preceding variable-length text can end
    // anywhere.
    Align();
    Dword(0);  // help id
    Dword(0);  // extended style
    Dword(WS_CHILD | WS_VISIBLE | style);
    for (int i = 0; i < 4; ++i) Word(0);  // laid out at run time
    Dword(static_cast<DWORD>(id));
    Word(0xFFFF);
    Word(windowClass);
    Text(text);
    Word(0);  // no creation data
  }
  // Patches the count in low byte first: the unlock form's 6 items give 6, 0. Without CountHere
  // the offset would still be 0 and the template's version word would be overwritten.
  std::vector<uint8_t> Take() {
    bytes_[countOffset_] = static_cast<uint8_t>(items_ & 0xFF);
    bytes_[countOffset_ + 1] = static_cast<uint8_t>(items_ >> 8);
    return std::move(bytes_);
  }

 private:
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) bytes_.push_back(p[i]);
  }
  std::vector<uint8_t> bytes_;
  size_t countOffset_ = 0;
  unsigned items_ = 0;
};

struct DialogState {
  bool changeForm = false;
  int currentMode = 0;
  int lineHeight = 16;
  ProtectionChoice* choice = nullptr;
  const ProtectionMessage* showMessage = nullptr;
  std::optional<SecretString> password;
};

SecretString ReadEdit(HWND dialog, int id) {
  HWND edit = GetDlgItem(dialog, id);
  const int length = edit ? GetWindowTextLengthW(edit) : 0;
  // One extra character leaves room for the terminating NUL; the resize below drops it again. An
  // empty or absent control gives an empty secret.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = length > 0 ? GetWindowTextW(edit, text.data(), length + 1) : 0;
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return SecretString(std::move(text));
}

void ClearEdits(HWND dialog) {
  SetDlgItemTextW(dialog, kIdPassword, L"");
  SetDlgItemTextW(dialog, kIdConfirm, L"");
}

int CheckedMode(HWND dialog) {
  if (IsDlgButtonChecked(dialog, kIdModeDpapi) == BST_CHECKED) return kProtectionDpapi;
  if (IsDlgButtonChecked(dialog, kIdModeMaster) == BST_CHECKED) return kProtectionMaster;
  return kProtectionLegacy;
}

void UpdatePasswordFields(HWND dialog) {
  const BOOL master = CheckedMode(dialog) == kProtectionMaster;
  for (int id : {kIdPassword, kIdConfirm, kIdPasswordLabel, kIdConfirmLabel})
    EnableWindow(GetDlgItem(dialog, id), master);
}

int LineHeight(HWND dialog) {
  HDC dc = GetDC(dialog);
  if (!dc) return 16;
  // Metrics describe the font selected in the device context, so the dialog's own must be selected
  // first; the old one goes back before release.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics = {};
  const BOOL ok = GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return ok && metrics.tmHeight > 0 ? metrics.tmHeight + metrics.tmExternalLeading : 16;
}

// Shrinks the size to the work area, then centres it: 660 by 464 in a 1920 by 1040 area at the
// origin lands at 630, 288.
void PlaceInWorkArea(HWND dialog, int width, int height) {
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  width = std::min<int>(width, work.right - work.left);
  height = std::min<int>(height, work.bottom - work.top);
  SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Stacks rows downwards from the top margin through y, while the buttons hang from the bottom
// edge. With a line height of 16, edits are 25 pixels high and buttons 28 by 112.
void Layout(HWND dialog, const DialogState& state) {
  RECT client = {};
  GetClientRect(dialog, &client);
  const int lh = state.lineHeight;
  const int margin = lh;
  const int width = std::max<int>(client.right - 2 * margin, lh);
  const int editHeight = lh * 8 / 5;
  const int buttonHeight = lh * 9 / 5;
  const int buttonWidth = lh * 7;
  int y = margin;
  auto place = [&](int id, int height, int advance) {
    if (HWND control = GetDlgItem(dialog, id)) MoveWindow(control, margin, y, width, height, TRUE);
    y += advance;
  };
  place(kIdCurrentMode, lh, lh * 3 / 2);
  if (state.changeForm) {
    for (int id : {kIdModeLegacy, kIdModeDpapi, kIdModeMaster}) place(id, lh * 7 / 5, lh * 3 / 2);
    y += lh / 2;
  }
  place(kIdPasswordLabel, lh, lh * 6 / 5);
  place(kIdPassword, editHeight, editHeight + lh / 2);
  if (state.changeForm) {
    place(kIdConfirmLabel, lh, lh * 6 / 5);
    place(kIdConfirm, editHeight, editHeight + lh / 2);
  }
  const int buttonTop = client.bottom - margin - buttonHeight;
  // The note takes whatever height is left above the buttons, down to 0 in a small window.
  place(kIdNote, std::max(buttonTop - margin / 2 - y, 0), 0);
  const int cancelLeft = client.right - margin - buttonWidth;
  MoveWindow(GetDlgItem(dialog, IDCANCEL), cancelLeft, buttonTop, buttonWidth, buttonHeight, TRUE);
  MoveWindow(GetDlgItem(dialog, IDOK), cancelLeft - lh / 2 - buttonWidth, buttonTop, buttonWidth,
             buttonHeight, TRUE);
}

void OnInit(HWND dialog, DialogState& state) {
  // Stored first because resizing below sends WM_SIZE, whose handler needs both this pointer and
  // the line height.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
  state.lineHeight = LineHeight(dialog);
  SendDlgItemMessageW(dialog, kIdPassword, EM_LIMITTEXT, kPasswordLimit, 0);
  SendDlgItemMessageW(dialog, kIdConfirm, EM_LIMITTEXT, kPasswordLimit, 0);
  if (state.changeForm) {
    // The clamped mode indexes the names and is added to the first radio id, so the ids must
    // follow mode order: mode 2 gives 1004, kIdModeMaster.
    const int mode = std::clamp(state.currentMode, 0, 2);
    std::wstring text = msg::kCurrentModeFormat;
    text.replace(text.find(L"%s"), 2, msg::kModeNames[mode]);
    SetDlgItemTextW(dialog, kIdCurrentMode, text.c_str());
    CheckRadioButton(dialog, kIdModeLegacy, kIdModeMaster, kIdModeLegacy + mode);
    UpdatePasswordFields(dialog);
  }
  const int lh = state.lineHeight;
  // With a line height of 16 the width is 660, as 35 lines give only 560, and the height is 464 or
  // 240.
  PlaceInWorkArea(dialog, std::max(kMinWidthPixels, 35 * lh), (state.changeForm ? 29 : 15) * lh);
  Layout(dialog, state);
}

void OnOk(HWND dialog, DialogState& state) {
  if (!state.changeForm) {
    state.password = ReadEdit(dialog, kIdPassword);
    ClearEdits(dialog);
    EndDialog(dialog, IDOK);
    return;
  }
  const int mode = CheckedMode(dialog);
  if (mode == kProtectionMaster) {
    SecretString password = ReadEdit(dialog, kIdPassword);
    SecretString confirm = ReadEdit(dialog, kIdConfirm);
    const bool typed = !password.empty() || !confirm.empty();
    if (typed || state.currentMode != kProtectionMaster) {
      if (password.size() < protection_scheme::kMinMasterPassword ||
          password.str() != confirm.str()) {
        ClearEdits(dialog);
        if (state.showMessage && *state.showMessage)
          (*state.showMessage)(dialog, msg::kMasterRule, msg::kMasterRuleCaption,
                               MB_OK | MB_ICONWARNING);
        SetFocus(GetDlgItem(dialog, kIdPassword));
        return;
      }
      state.choice->newPassword = std::move(password);
    }
  }
  state.choice->mode = mode;
  ClearEdits(dialog);
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      OnInit(dialog, *reinterpret_cast<DialogState*>(lParam));
      return TRUE;
    case WM_SIZE:
      // WM_SIZE can arrive before WM_INITDIALOG, when no state is stored yet.
      if (state) Layout(dialog, *state);
      return TRUE;
    case WM_COMMAND:
      if (!state) return FALSE;
      switch (LOWORD(wParam)) {
        case kIdModeLegacy:
        case kIdModeDpapi:
        case kIdModeMaster:
          UpdatePasswordFields(dialog);
          return TRUE;
        case IDOK:
          OnOk(dialog, *state);
          return TRUE;
        // Esc and the title bar's close button also arrive here as IDCANCEL.
        case IDCANCEL:
          ClearEdits(dialog);
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Returns the id given to EndDialog. If the dialog can't be created the result isn't IDOK, so
// callers treat that like a cancel.
INT_PTR Run(HWND owner, bool changeForm, DialogState& state) {
  state.changeForm = changeForm;
  const std::vector<uint8_t> templ = BuildProtectionDialogTemplate(changeForm);
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                 reinterpret_cast<LPCDLGTEMPLATEW>(templ.data()), owner, DialogProc,
                                 reinterpret_cast<LPARAM>(&state));
}

}  // namespace

std::vector<uint8_t> BuildProtectionDialogTemplate(bool changeForm) {
  const FontSetting& font = CurrentOptions().DialogFont;
  const std::wstring face = font.name.empty() ? L"Meiryo UI" : font.name;
  // The configured size is held between 12 and 72 points; the upper bound is applied where it is
  // written.
  const int points = std::max(font.size, kMinPointSize);

  TemplateWriter w;
  w.Word(1);  // extended template
  w.Word(0xFFFF);
  w.Dword(0);  // help id
  w.Dword(0);  // extended style
  // DS_SETFONT obliges the template to carry size, weight, italic flag, character set and face
  // name after the title, in that order.
  w.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_SETFONT);
  w.CountHere();
  w.Word(0);
  w.Word(0);
  w.Word(300);  // replaced by the pixel size at initialisation
  w.Word(200);
  w.Word(0);  // no menu
  w.Word(0);  // standard class
  w.Text(changeForm ? msg::kChangeTitle : msg::kUnlockTitle);
  w.Word(static_cast<WORD>(std::min(points, 72)));
  w.Word(FW_NORMAL);
  w.Byte(0);
  w.Byte(DEFAULT_CHARSET);
  w.Text(face);

  const DWORD label = SS_LEFT | SS_NOPREFIX;
  const DWORD edit = WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL;
  if (changeForm) {
    w.Item(label, kIdCurrentMode, kStaticClass, L"");
    // WS_GROUP opens the radio group and the one on the password label closes it, which bounds
    // arrow-key movement and automatic unchecking.
    w.Item(WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, kIdModeLegacy, kButtonClass,
           msg::kModeChoices[0]);
    w.Item(BS_AUTORADIOBUTTON, kIdModeDpapi, kButtonClass, msg::kModeChoices[1]);
    w.Item(BS_AUTORADIOBUTTON, kIdModeMaster, kButtonClass, msg::kModeChoices[2]);
    w.Item(WS_GROUP | label, kIdPasswordLabel, kStaticClass, msg::kNewMasterLabel);
    w.Item(edit, kIdPassword, kEditClass, L"");
    w.Item(label, kIdConfirmLabel, kStaticClass, msg::kConfirmLabel);
    w.Item(edit, kIdConfirm, kEditClass, L"");
    w.Item(label, kIdNote, kStaticClass, msg::kChangeNote);
  } else {
    w.Item(label, kIdCurrentMode, kStaticClass, msg::kUnlockText);
    w.Item(label, kIdPasswordLabel, kStaticClass, msg::kUnlockLabel);
    w.Item(edit, kIdPassword, kEditClass, L"");
    w.Item(label, kIdNote, kStaticClass, msg::kUnlockNote);
  }
  w.Item(WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, kButtonClass,
         changeForm ? msg::kSaveButton : msg::kUnlockButton);
  w.Item(WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, kButtonClass, msg::kCancelButton);
  return w.Take();
}

std::optional<SecretString> ShowUnlockDialog(HWND owner) {
  DialogState state;
  if (Run(owner, false, state) != IDOK || !state.password) return std::nullopt;
  return std::move(state.password);
}

bool ShowChangeDialog(HWND owner, int currentMode, ProtectionChoice& choice,
                      const ProtectionMessage& showMessage) {
  DialogState state;
  state.currentMode = currentMode;
  state.choice = &choice;
  state.showMessage = &showMessage;
  return Run(owner, true, state) == IDOK;
}

ProtectionUi DialogProtectionUi() {
  ProtectionUi ui;
  ui.showMessage = [](HWND owner, const std::wstring& text, const std::wstring& caption,
                      UINT type) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  };
  ui.askMasterPassword = [](HWND owner) { return ShowUnlockDialog(owner); };
  ui.askChange = [show = ui.showMessage](HWND owner, int currentMode, ProtectionChoice& choice) {
    return ShowChangeDialog(owner, currentMode, choice, show);
  };
  return ui;
}

}  // namespace velmo
