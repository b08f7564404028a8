/*
 * Connects a modal dialog window to a C++ object. The run methods pass the object as the creation
 * parameter, Proc stores it with the window at WM_INITDIALOG, and later messages find it there and
 * go through Route to the virtual handlers. The call returns only when the dialog has ended, so
 * the object may live on the caller's stack.
 */
#include "ui/dialogs/dialog_base.h"

namespace velmo {

std::wstring ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

std::wstring OneLine(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') continue;
    out += c == L'\t' ? L' ' : c;
  }
  return out;
}

INT_PTR DialogBase::RunModal(int resourceId, HWND owner) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), owner, Proc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR DialogBase::RunModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner) {
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate, owner, Proc,
                                 reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK DialogBase::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<DialogBase*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    // Set before OnInit, which needs the handle for its controls.
    self->dialog_ = dialog;
    return self->OnInit() ? TRUE : FALSE;
  }
  auto* self = reinterpret_cast<DialogBase*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG while no object is stored; they
  // get the default handling.
  return self ? self->Route(message, wParam, lParam) : FALSE;
}

INT_PTR DialogBase::Route(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // The derived class sees each command first, so returning true for IDOK or IDCANCEL replaces
    // OnOk or OnCancel.
    if (OnCommand(id, code, reinterpret_cast<HWND>(lParam))) return TRUE;
    if (id == IDOK) {
      OnOk();
      return TRUE;
    }
    if (id == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
    return FALSE;
  }
  INT_PTR result = 0;
  if (OnMessage(message, wParam, lParam, result)) {
    // A dialog procedure's return value only says whether the message was handled; the actual
    // result travels in DWLP_MSGRESULT.
    SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, result);
    return TRUE;
  }
  return FALSE;
}

}  // namespace velmo
