/*
 * Runs a thin child window that turns a mouse drag into calls to its owner's callbacks.
 * CreateSplitter passes the handler as the creation parameter, WM_NCCREATE stores it in the
 * window's user data, and later messages read it from there. The window does not move itself; that
 * is left to the dragged callback. RegisterSplitterClass has to succeed before CreateSplitter can.
 */
#include "ui/splitter.h"

namespace velmo {
namespace {

SplitterHandler* HandlerOf(HWND window) {
  return reinterpret_cast<SplitterHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT OnSetCursor(HWND window) {
  SplitterHandler* handler = HandlerOf(window);
  const bool horizontal = handler && handler->horizontal && handler->horizontal();
  SetCursor(LoadCursorW(nullptr, horizontal ? IDC_SIZEWE : IDC_SIZENS));
  // TRUE ends the handling here, so the default procedure does not set another cursor.
  return TRUE;
}

void OnMouseMove(HWND window, LPARAM lParam) {
  SplitterHandler* handler = HandlerOf(window);
  if (GetCapture() != window || !handler || !handler->dragged) return;
  // Client coordinates are signed: with the mouse captured the pointer can be left of or above the
  // bar. The casts keep 0xFFFB as -5 instead of 65531.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  MapWindowPoints(window, GetParent(window), &p, 1);
  handler->dragged(p);
}

LRESULT CALLBACK SplitterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      // Goes on to DefWindowProcW, whose result lets the creation continue.
      break;
    case WM_SETCURSOR:
      return OnSetCursor(window);
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      SetCapture(window);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(window, lParam);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool RegisterSplitterClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = SplitterProc;
  wc.hInstance = instance;
  // No class cursor: the cursor is chosen per splitter on demand.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kSplitterClass;
  // A repeated registration counts as success.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CreateSplitter(HWND parent, int id, HINSTANCE instance, SplitterHandler* handler) {
  // Created hidden and with zero size; the owner has to place and show it.
  return CreateWindowExW(0, kSplitterClass, L"", WS_CHILD, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, handler);
}

}  // namespace velmo
