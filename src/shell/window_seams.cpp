// The parts of the main window that other work fills. Until then each does the least that
// keeps the shell state consistent: no session can start, so the session calls only reset.
#include "shell/window_seams.h"

#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"

namespace velmo {

SocketReadResult ReadSessionData(MainWindow&) { return SocketReadResult::kClosedEarly; }
bool ContinueSmtpTransfer(MainWindow&, std::wstring&) { return true; }
bool StartSessionTls(MainWindow&, std::wstring&) { return true; }
void SendSessionCommand(MainWindow&, const char*) {}

void CloseSessionConnection(MainWindow& w) {
  MarkSessionEnded(w.State());
  KillTimer(w.Handle(), kTimerSessionTimeout);
}

void EndSession(MainWindow& w, const std::wstring& error) {
  CloseSessionConnection(w);
  if (!error.empty()) w.ShowError(error);
  w.RefreshCommandStates();
}

void ContinueRunAfterClose(MainWindow& w) { EndRun(w); }
void EndRun(MainWindow& w) { w.RefreshCommandStates(); }
void StepSendCycle(MainWindow& w) { KillTimer(w.Handle(), kTimerSendCycle); }
void StepSendNow(MainWindow& w) { KillTimer(w.Handle(), kTimerSendNow); }
void StepCyclicCheck(MainWindow& w) { KillTimer(w.Handle(), kTimerCyclicCheck); }
void StepCyclicExecute(MainWindow& w) { KillTimer(w.Handle(), kTimerCyclicExecute); }
void CountAutoCheckMinute(MainWindow&) {}
void StartSendNow(MainWindow&, MailItem*) {}
void FinishPushFolderCheckAsFailed(MainWindow& w) {
  ShellState& state = w.State();
  state.PushFolderBox = -1;
  state.PushFolder.clear();
  state.PushFolderOther = false;
  state.PushFolderKey.clear();
}

void PushPoll(MainWindow&) {}
void PushNewMailArrived(MainWindow&, WPARAM) {}
void StopPushWatchers() {}
bool TakePreviewResults(MainWindow&) { return false; }

void StartSilentUpdateCheck(MainWindow&) {}
void UpdateCheckFinished(MainWindow&, WPARAM, LPARAM) {}

void ResetNewMailTrayState(MainWindow& w) {
  w.State().NewMailWhileHidden = false;
  w.State().NewMailIconShown = false;
}
HWND NewMailPromptWindow() { return nullptr; }

bool RequestItemBody(MainWindow&, int, MailItem*) { return false; }

void OpenItemInViewer(MainWindow& w, int box, MailItem* item) {
  if (item) OpenViewerFor(w, box, *item);
}
void OpenHtmlPartInBrowser(MainWindow& w, int box, MailItem* item) {
  if (item) OpenHtmlPageFor(w, box, *item);
}
bool IsPreviewGenerationCurrent(MainWindow&, WPARAM) { return false; }
bool HtmlViewOpen(MainWindow&) { return false; }
bool HtmlPreviewHasFocus(MainWindow&) { return false; }
void OpenInternalHtmlView(MainWindow&, MailItem*) {}
void CloseHtmlView(MainWindow&) {}
void SaveRequestedAttachments(MainWindow&, MailItem*) {}
void ForgetAttachmentRequest(MainWindow&) {}

bool OpenFirstAccountSettings(MainWindow&, int) { return false; }

}  // namespace velmo
