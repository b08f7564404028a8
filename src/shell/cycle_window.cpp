#include "shell/cycle_window.h"

#include "net/connection.h"

namespace velmo {
namespace {

constexpr wchar_t kCycleWindowClass[] = L"VelmoCycleWindow";

}  // namespace

CycleWindow::CycleWindow(const Options& options) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kCycleWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when the class exists
  window_ = CreateWindowExW(0, kCycleWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  sessions_ = std::make_unique<RunnerSessions>(window_, options);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CycleWindow::~CycleWindow() {
  sessions_.reset();  // closes a connection still open while the window exists
  if (!window_) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

void CycleWindow::SetTimer(int id, unsigned milliseconds) {
  ::SetTimer(window_, static_cast<UINT_PTR>(id), milliseconds, nullptr);
}

void CycleWindow::KillTimer(int id) { ::KillTimer(window_, static_cast<UINT_PTR>(id)); }

bool CycleWindow::RunUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop. done() is asked
    // before each wait, so a condition that already holds takes no message.
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

LRESULT CALLBACK CycleWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CycleWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SOCKET_EVENT:
      self->sessions_->OnSocketEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                                     WSAGETSELECTERROR(lParam));
      return 0;
    case WM_SESSION_ENDED:
      self->sessions_->DeliverEnd();
      return 0;
    case WM_TIMER:
      if (self->cycle_) self->cycle_->OnTimer(static_cast<int>(wParam));
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace velmo
