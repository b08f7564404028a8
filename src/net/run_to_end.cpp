#include "net/run_to_end.h"

#include "net/messages.h"
#include "net/session_window.h"

namespace velmo {

RunToEndOutcome RunToEnd(ConnectionRunner& runner, std::function<void()>& onEnd, int timeoutMinutes,
                         const std::function<bool(HWND window, std::wstring& error)>& start,
                         const std::function<void()>& giveUp, std::wstring& error) {
  SessionWindow window(runner, timeoutMinutes);
  if (!window.Handle()) {
    error = net_text::kEventSetupFailed;
    return RunToEndOutcome::kNoWindow;
  }
  runner.onActivity = [&] { window.RestartTimer(); };
  onEnd = [&] { window.SessionEnded(); };
  const auto detach = [&] {
    // The window goes with this call; the runner outlives it.
    runner.onActivity = nullptr;
    onEnd = nullptr;
  };
  if (!start(window.Handle(), error)) {
    detach();
    return RunToEndOutcome::kNotStarted;
  }
  if (!window.RunUntilEnded() && giveUp) giveUp();
  detach();
  return RunToEndOutcome::kEnded;
}

}  // namespace velmo
