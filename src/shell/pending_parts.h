#pragma once
// Placeholders of the parts still to be built: the HTML view and its attachment requests.
// Each does nothing (or answers "no", "not open", "not current") until the work that brings
// its part replaces it here; the window calls them by these names only.
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

class MainWindow;

// --- IMAP push and the preview channel (built: push_ticks.cpp, preview_requests.cpp). ---
void PushNewMailArrived(MainWindow& w, WPARAM sequence);
void StopPushWatchers();
// True when the focused item's preview fetch should be asked again.
bool TakePreviewResults(MainWindow& w);

// --- HTML view and its attachments. ---
// Always false for now: a fetch follow-up of the HTML view or its attachments never acts.
bool IsPreviewGenerationCurrent(MainWindow& w, WPARAM generation);
bool HtmlViewOpen(MainWindow& w);
// The HTML preview is active and the keyboard focus is in its web view or a child of it.
bool HtmlPreviewHasFocus(MainWindow& w);
void OpenInternalHtmlView(MainWindow& w, MailItem* item);
void CloseHtmlView(MainWindow& w);
void SaveRequestedAttachments(MainWindow& w, MailItem* item);
void ForgetAttachmentRequest(MainWindow& w);

}  // namespace velmo
