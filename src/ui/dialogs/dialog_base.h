#pragma once
// A thin base for modal dialogs: the object lives in DWLP_USER and the procedure only routes
// to OnInit, OnCommand, OnOk and OnCancel.
#include <windows.h>

#include <string>
#include <string_view>

namespace velmo {

// The text of a control.
std::wstring ControlText(HWND control);
// One line of text: tabs become blanks, line breaks go.
std::wstring OneLine(std::wstring_view text);

// Centres a dialog on its owner, or on the work area when it has none or the owner is hidden
// or minimised, and keeps it inside the work area of its monitor.
void CentreOnOwner(HWND dialog);

class DialogBase {
 public:
  virtual ~DialogBase() = default;
  DialogBase() = default;
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  // From a dialog resource of the executable; -1 when it cannot be shown.
  INT_PTR RunModal(int resourceId, HWND owner);
  // From a template built in memory.
  INT_PTR RunModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner);

 protected:
  virtual bool OnInit() { return true; }
  // True when the command was handled.
  virtual bool OnCommand(int /*id*/, int /*code*/, HWND /*control*/) { return false; }
  virtual void OnOk() { End(IDOK); }
  virtual void OnCancel() { End(IDCANCEL); }
  // Any other message; return true when it was handled (result in `result`).
  virtual bool OnMessage(UINT /*message*/, WPARAM, LPARAM, INT_PTR& /*result*/) { return false; }

  void End(INT_PTR result) { EndDialog(dialog_, result); }
  HWND Dialog() const { return dialog_; }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Route(UINT message, WPARAM wParam, LPARAM lParam);
  HWND dialog_ = nullptr;
};

}  // namespace velmo
