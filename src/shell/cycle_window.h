#pragma once
// A hidden message-only window that runs the cycle without the main window: it owns the
// real sessions, routes their socket events and ends, and the cycle's timers. velmo-tool and
// the benchmarks use it; the main window routes the same messages itself.
#include <windows.h>

#include <functional>

#include "shell/cycle.h"
#include "shell/runner_sessions.h"

namespace velmo {

class CycleWindow {
 public:
  explicit CycleWindow(const Options& options);
  CycleWindow(const CycleWindow&) = delete;
  CycleWindow& operator=(const CycleWindow&) = delete;
  ~CycleWindow();

  // Null when the window could not be made.
  HWND Handle() const { return window_; }
  RunnerSessions& Sessions() { return *sessions_; }
  // The cycle whose timers this window carries.
  void Attach(Cycle* cycle) { cycle_ = cycle; }
  void SetTimer(int id, unsigned milliseconds);
  void KillTimer(int id);
  // Dispatches messages until done() holds; false when WM_QUIT came first.
  bool RunUntil(const std::function<bool()>& done);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND window_ = nullptr;
  std::unique_ptr<RunnerSessions> sessions_;
  Cycle* cycle_ = nullptr;
};

}  // namespace velmo
