#include "shell/shell_state.h"

namespace velmo {

bool IsBusyForReorganising(const ShellState& state, const CycleState& run) {
  return SessionRuns(run) || run.CycleActive || run.ChainRun || run.ModalErrorOpen ||
         state.ExitInProgress || state.Fetch.has_value() || state.PushFolderBox >= 0;
}

bool PreviewBodyAllowed(const ShellState& state, const CycleState& run, const BoxList& boxes) {
  if (state.ExitInProgress || run.ModalErrorOpen || state.Fetch) return false;
  if (SessionRuns(run)) {
    const MailBox* busy = run.SessionBox >= kFirstAccountIndex ? boxes.Box(run.SessionBox) : nullptr;
    return run.ReceiveSession && busy && busy->ReceiveProtocol == 1;
  }
  return !run.CycleActive && !run.ChainRun;
}

}  // namespace velmo
