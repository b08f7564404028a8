// The placeholders of pending_parts.h: empty until their parts are built.
#include "shell/pending_parts.h"

namespace velmo {


bool IsPreviewGenerationCurrent(MainWindow&, WPARAM) { return false; }
bool HtmlViewOpen(MainWindow&) { return false; }
bool HtmlPreviewHasFocus(MainWindow&) { return false; }
void OpenInternalHtmlView(MainWindow&, MailItem*) {}
void CloseHtmlView(MainWindow&) {}
void SaveRequestedAttachments(MainWindow&, MailItem*) {}
void ForgetAttachmentRequest(MainWindow&) {}

}  // namespace velmo
