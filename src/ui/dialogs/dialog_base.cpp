#include "ui/dialogs/dialog_base.h"

#include <algorithm>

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

void CentreOnOwner(HWND dialog) {
  HWND owner = GetWindow(dialog, GW_OWNER);
  const bool onOwner = owner && IsWindowVisible(owner) && !IsIconic(owner);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(onOwner ? owner : dialog, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT area = monitor.rcWork;
  RECT around = area;
  if (onOwner) GetWindowRect(owner, &around);
  RECT rect = {};
  GetWindowRect(dialog, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  int x = around.left + ((around.right - around.left) - width) / 2;
  int y = around.top + ((around.bottom - around.top) - height) / 2;
  x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
  y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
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
    self->dialog_ = dialog;
    // A dialog that remembers its place moves there in OnInit; one that only changes its
    // size there (the list font) is centred again.
    CentreOnOwner(dialog);
    RECT before = {};
    GetWindowRect(dialog, &before);
    const BOOL result = self->OnInit() ? TRUE : FALSE;
    RECT after = {};
    GetWindowRect(dialog, &after);
    if (after.left == before.left && after.top == before.top &&
        (after.right != before.right || after.bottom != before.bottom))
      CentreOnOwner(dialog);
    return result;
  }
  auto* self = reinterpret_cast<DialogBase*>(GetWindowLongPtrW(dialog, DWLP_USER));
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
