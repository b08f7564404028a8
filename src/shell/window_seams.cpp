// The small calls of the main window into the push folder check and the viewer.
#include "shell/window_seams.h"

#include "shell/main_window.h"
#include "shell/push_folder_check.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"

namespace velmo {

void FinishPushFolderCheckAsFailed(MainWindow& w) { FinishPushFolderCheck(w, false, -1); }

void OpenItemInViewer(MainWindow& w, int box, MailItem* item) {
  if (item) OpenViewerFor(w, box, *item);
}
void OpenHtmlPartInBrowser(MainWindow& w, int box, MailItem* item) {
  if (item) OpenHtmlPageFor(w, box, *item);
}

}  // namespace velmo
