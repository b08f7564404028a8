#include "net/session_window.h"

#include "net/connection.h"

namespace velmo {
namespace {

constexpr UINT_PTR kTimeoutTimer = 7;
constexpr wchar_t kSessionWindowClass[] = L"VelmoSessionRunnerWindow";

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* runner = reinterpret_cast<WindowDrivenRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (runner && message == WM_SOCKET_EVENT) {
    runner->OnSocketEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                          WSAGETSELECTERROR(lParam));
    return 0;
  }
  if (runner && message == WM_TIMER && wParam == kTimeoutTimer) {
    runner->OnTimeout();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

SessionWindow::SessionWindow(WindowDrivenRunner& runner, int timeoutMinutes)
    : timeout_(static_cast<UINT>(timeoutMinutes < 1 ? 1 : timeoutMinutes) * 60000u) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = SessionWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kSessionWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when the class exists
  window_ = CreateWindowExW(0, kSessionWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&runner));
}

SessionWindow::~SessionWindow() {
  if (!window_) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

void SessionWindow::RestartTimer() { SetTimer(window_, kTimeoutTimer, timeout_, nullptr); }

void SessionWindow::SessionEnded() {
  ended_ = true;
  KillTimer(window_, kTimeoutTimer);
}

bool SessionWindow::RunUntilEnded() {
  RestartTimer();
  MSG msg;
  while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return ended_;
}

}  // namespace velmo
