#include "shell/shell_state.h"

namespace velmo {

bool IsBusyForReorganising(const ShellState& state, const CycleState& run) {
  return SessionRuns(run) || run.CycleActive || run.ChainRun || run.ModalErrorOpen ||
         state.ExitInProgress || state.Fetch.has_value() || state.PushFolderBox >= 0;
}

}  // namespace velmo
