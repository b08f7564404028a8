#pragma once
// One session runner driven to its end from a hidden window of its own, for callers without
// a main window (velmo-tool, tests): the same runner the main window drives with its own
// socket events and time-out. Windows Sockets must be started.
#include <windows.h>

#include <functional>
#include <string>

#include "net/connection_runner.h"

namespace velmo {

enum class RunToEndOutcome {
  kEnded,       // the runner ran and ended; its result tells how
  kNoWindow,    // the hidden window could not be made (error set)
  kNotStarted,  // start refused (error set by start)
};

// start begins the run on the window (false with the message when nothing started). onEnd is
// the runner's own end callback; it is set here to end the loop. giveUp ends a run whose loop
// was left before its end (WM_QUIT came first).
RunToEndOutcome RunToEnd(ConnectionRunner& runner, std::function<void()>& onEnd, int timeoutMinutes,
                         const std::function<bool(HWND window, std::wstring& error)>& start,
                         const std::function<void()>& giveUp, std::wstring& error);

}  // namespace velmo
