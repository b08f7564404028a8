#pragma once
// The run state of the receive and send cycle. The cycle alone writes it; the main window,
// its commands and the tray read it where it lives. Owned by the user-interface thread.
#include "core/box_list.h"
#include "core/mail_item.h"

namespace velmo {

// Timers of the cycle (ids of the main window's timers).
inline constexpr int kSendCycleTimer = 2;     // execute the send box
inline constexpr int kSendNowTimer = 3;       // send one message now
inline constexpr int kCheckCycleTimer = 4;    // cyclic and automatic check
inline constexpr int kExecuteCycleTimer = 5;  // cyclic execute
inline constexpr int kAutoCheckTimer = 6;     // one tick a minute
inline constexpr int kTimeoutTimer = 7;       // no socket activity
inline constexpr unsigned kStepMilliseconds = 100;
inline constexpr unsigned kMinuteMilliseconds = 60000;

struct CycleState {
  bool SessionRunning = false;  // set before any prompt, so no timer starts a second session
  int SessionBox = -1;
  bool CycleActive = false;
  bool ChainRun = false;
  bool ExecuteRun = false;
  bool AutoRun = false;
  bool KeepHeaderRun = false;
  bool StartupRun = false;
  int NewMailCount = -1;
  int CyclePosition = 0;
  int WaitTicks = 0;
  bool ModalErrorOpen = false;
  MailItem* SendNowItem = nullptr;
  int AutoCheckMinutes = 0;
};

// A session counts as running from the moment its start begins until it ends.
inline bool SessionRuns(const CycleState& run) { return run.SessionRunning; }
// The running session's box, -1 for none. While a prompt of a starting session is open the
// session has no box yet; the send box stands in.
inline int RunningSessionBox(const CycleState& run) {
  if (!run.SessionRunning) return -1;
  return run.SessionBox >= 0 ? run.SessionBox : kSendBoxIndex;
}
// No session runs and no run of several accounts is being stepped.
inline bool IsIdle(const CycleState& run) { return !run.SessionRunning && !run.CycleActive; }

}  // namespace velmo
