// The placeholders of pending_parts.h: empty until their parts are built.
#include "shell/pending_parts.h"

namespace velmo {


void SaveRequestedAttachments(MainWindow&, MailItem*) {}
void ForgetAttachmentRequest(MainWindow&) {}

}  // namespace velmo
