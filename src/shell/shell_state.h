#pragma once
// The state of the main window: which box is shown, what waits on it (exit, fetch, push
// folder check, prompts, icons). Owned by the main window on the user-interface thread; the
// run of the cycle is the cycle's own CycleState, read where it lives.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <functional>
#include <optional>
#include <string>

#include "core/mail_box.h"
#include "shell/cycle_ports.h"  // FetchRequest
#include "shell/cycle_state.h"

namespace velmo {

struct ShellState {
  int SelectedBox = 2;
  bool ExitInProgress = false;
  bool TreeSelectionPending = false;
  int DragAccount = -1;
  int PushFolderBox = -1;
  std::wstring PushFolder;
  bool PushFolderOther = false;
  std::wstring PushFolderKey;
  std::optional<FetchRequest> Fetch;  // `FetchRequest`: a body fetch on demand is pending
  int MailMenuIndex = 3;
  bool NewMailIconShown = false;
  bool PushIconShown = false;
  bool PromptShowing = false;
  int PromptTarget = -1;
  bool NewMailWhileHidden = false;
  // The update check: a worker exists; its result is told whatever it is.
  bool UpdateCheckRunning = false;
  bool UpdateCheckReported = false;
};

// Account reordering and tree drags must wait.
bool IsBusyForReorganising(const ShellState& state, const CycleState& run);

}  // namespace velmo
