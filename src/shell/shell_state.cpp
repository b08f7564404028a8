#include "shell/shell_state.h"

namespace velmo {

bool SessionRuns(const ShellState& state) { return state.SessionBox >= 0; }

bool IsIdle(const ShellState& state) { return !SessionRuns(state) && !state.CycleActive; }

bool IsBusyForReorganising(const ShellState& state) {
  return SessionRuns(state) || state.CycleActive || state.ChainRun || state.ExitInProgress ||
         state.Fetch.has_value() || state.PushFolderBox >= 0 || state.ModalErrorOpen;
}

void MarkSessionEnded(ShellState& state) { state.SessionBox = -1; }

void ClearRunFlags(ShellState& state) {
  state.CycleActive = false;
  state.StartupRun = false;
  state.ChainRun = false;
  state.AutoRun = false;
  state.ExecuteRun = false;
  state.KeepHeaderRun = false;
  state.NewMailCount = -1;
}

}  // namespace velmo
