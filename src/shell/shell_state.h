#pragma once
// The run state of the main window: which box is shown, which session runs, which run of
// several accounts is in progress. Owned by the main window on the user-interface thread.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <functional>
#include <optional>
#include <string>

#include "core/mail_box.h"
#include "shell/cycle_ports.h"  // FetchRequest

namespace velmo {

struct ShellState {
  int SelectedBox = 2;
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
  const MailItem* SendNowItem = nullptr;
  bool ModalErrorOpen = false;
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

// A session counts as running from the moment its start begins until it ends.
bool SessionRuns(const ShellState& state);
// No session runs and no run of several accounts is being stepped.
bool IsIdle(const ShellState& state);
// Account reordering and tree drags must wait.
bool IsBusyForReorganising(const ShellState& state);
// Back to "no session".
void MarkSessionEnded(ShellState& state);
// What the stop command and the exit clear of a run.
void ClearRunFlags(ShellState& state);

}  // namespace velmo
