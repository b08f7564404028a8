#pragma once
// A hidden message-only window that drives one session runner on its own: it hands the
// runner its socket events and inactivity time-outs and runs a message loop until the
// session ended. RunToEnd (run_to_end.h) uses it to run a session to its end.
#include <windows.h>
#include <winsock2.h>

namespace velmo {

// What the window feeds a runner.
class WindowDrivenRunner {
 public:
  virtual void OnSocketEvent(SOCKET socket, int event, int error) = 0;
  virtual void OnTimeout() = 0;

 protected:
  ~WindowDrivenRunner() = default;
};

class SessionWindow {
 public:
  // timeoutMinutes below 1 count as 1.
  SessionWindow(WindowDrivenRunner& runner, int timeoutMinutes);
  SessionWindow(const SessionWindow&) = delete;
  SessionWindow& operator=(const SessionWindow&) = delete;
  ~SessionWindow();

  // Null when the window could not be made.
  HWND Handle() const { return window_; }
  // Another inactivity interval (tests shorten it); takes effect at the next restart.
  void SetTimeout(UINT milliseconds) { timeout_ = milliseconds; }
  // The runner's onActivity: the inactivity interval starts again.
  void RestartTimer();
  // The runner's onEnd.
  void SessionEnded();
  // Starts the timer and dispatches messages until SessionEnded; false when WM_QUIT came
  // first.
  bool RunUntilEnded();

 private:
  HWND window_ = nullptr;
  UINT timeout_ = 0;
  bool ended_ = false;
};

}  // namespace velmo
