// The parts of the main window that other work fills. Until then each does the least that
// keeps the shell state consistent: no session can start, so the session calls only reset.
#include "shell/window_seams.h"

#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"
#include "shell/viewer_host.h"

namespace velmo {

void FinishPushFolderCheckAsFailed(MainWindow& w) {
  ShellState& state = w.State();
  state.PushFolderBox = -1;
  state.PushFolder.clear();
  state.PushFolderOther = false;
  state.PushFolderKey.clear();
}

void PushPoll(MainWindow& w) { RemovePushIconWhenUnneeded(w); }
void PushNewMailArrived(MainWindow&, WPARAM) {}
void StopPushWatchers() {}
bool TakePreviewResults(MainWindow&) { return false; }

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

}  // namespace velmo
