/*
 * Connects page objects to the dialog windows that PropertySheetW creates, and supplies small
 * helpers for stand-alone dialogs. Describe puts the object's address in the page description;
 * Proc takes it from there at WM_INITDIALOG, stores it in DWLP_USER, measures the controls,
 * attaches the sheet's frame and then lets the derived page fill its fields. Later messages go
 * through Route, which turns OK and Cancel into OnApply and OnReset and passes sizing and
 * scrolling to the page content. The page object has to outlive the sheet, since both the
 * description and the window hold its raw address.
 */
#include "ui/dialogs/account_page.h"

#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

// The focus notices of edits, combo boxes and buttons (those with BS_NOTIFY).
bool IsFocusNotice(int code) {
  return code == EN_SETFOCUS || code == CBN_SETFOCUS || code == BN_SETFOCUS;
}

}  // namespace

std::wstring ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return std::wstring();
  // One extra character leaves room for the terminator GetWindowTextW writes; the resize then
  // drops it, so "abc" is read with a buffer of 4 and returned with length 3.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// Stand-alone dialogs of the pages open centred on their monitor.
void CentreOnMonitor(HWND dialog) {
  RECT rect{};
  GetWindowRect(dialog, &rect);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &info)) return;
  const RECT& work = info.rcWork;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR RunInDialogFont(DialogBase& dialog, int resourceId, HWND owner) {
  // The dialog template lies in these bytes, so the vector has to live until the modal call
  // returns. An empty one means no rebuilt template is available, and the resource is used
  // unchanged.
  const std::vector<std::uint8_t> scaled = TemplateInDialogFont(resourceId);
  if (scaled.empty()) return dialog.RunModal(resourceId, owner);
  return dialog.RunModalIndirect(reinterpret_cast<const DLGTEMPLATE*>(scaled.data()), owner);
}

std::wstring AccountPage::ItemText(int id) const { return ControlText(Item(id)); }

PROPSHEETPAGEW AccountPage::Describe(int resourceId, SheetFrame* frame) {
  frame_ = frame;
  if (frame) frame->Watch(&content_);
  // Kept in a member because page.pResource points into it until the sheet creates the page.
  template_ = TemplateInDialogFont(resourceId);
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(page);
  page.dwFlags = PSP_DEFAULT | PSP_PREMATURE;
  page.hInstance = GetModuleHandleW(nullptr);
  if (template_.empty()) {
    page.pszTemplate = MAKEINTRESOURCEW(resourceId);
  } else {
    page.dwFlags |= PSP_DLGINDIRECT;
    page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(template_.data());
  }
  page.pfnDlgProc = Proc;
  page.lParam = reinterpret_cast<LPARAM>(this);
  return page;
}

INT_PTR CALLBACK AccountPage::Proc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* self = reinterpret_cast<AccountPage*>(description->lParam);
    SetWindowLongPtrW(page, DWLP_USER, description->lParam);
    self->page_ = page;
    // Measured before the frame is told and before OnInit runs, because the frame sizes the sheet
    // from these extents.
    self->content_.Capture(page, self->Anchors());
    if (self->frame_) {
      self->frame_->Attach(GetParent(page));
      self->frame_->PageCaptured();
    }
    self->OnInit();
    return TRUE;
  }
  // Messages that arrive before WM_INITDIALOG find no object yet and get FALSE.
  auto* self = reinterpret_cast<AccountPage*>(GetWindowLongPtrW(page, DWLP_USER));
  return self ? self->Route(message, wParam, lParam) : FALSE;
}

INT_PTR AccountPage::Route(UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR result = 0;
  switch (message) {
    case WM_COMMAND:
      if (IsFocusNotice(HIWORD(wParam))) content_.ShowControl(reinterpret_cast<HWND>(lParam));
      return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->code == static_cast<UINT>(NM_SETFOCUS)) content_.ShowControl(header->hwndFrom);
      if (header->code == PSN_APPLY) {
        const bool stored = OnApply();
        if (confirmed_) *confirmed_ = stored;
        result = stored ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
      } else if (header->code == PSN_RESET) {
        if (confirmed_) *confirmed_ = false;
        OnReset();
      } else if (header->code == PSN_SETACTIVE && frame_) {
        // The sheet may have placed a page made late at its own first size.
        frame_->Layout();
        result = 0;
      } else if (!OnNotify(header, result)) {
        return FALSE;
      }
      // A dialog procedure returns only whether it handled the message; the notification's own
      // answer, such as PSNRET_INVALID_NOCHANGEPAGE, reaches the sheet through DWLP_MSGRESULT.
      SetWindowLongPtrW(page_, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_SIZE:
      content_.OnSize();
      return FALSE;
    case WM_VSCROLL:
    case WM_HSCROLL:
      content_.OnScroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
      return TRUE;
    case WM_MOUSEWHEEL:
      content_.OnWheel(GET_WHEEL_DELTA_WPARAM(wParam));
      return TRUE;
    default:
      if (!OnMessage(message, wParam, lParam, result)) return FALSE;
      SetWindowLongPtrW(page_, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

}  // namespace velmo
