#pragma once
// The main window's calls into the HTML view, its attachment requests and IMAP push.
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

class MainWindow;

// --- IMAP push and the preview channel (built: push_ticks.cpp, preview_requests.cpp). ---
void PushNewMailArrived(MainWindow& w, WPARAM sequence);
void StopPushWatchers();
// True when the focused item's preview fetch should be asked again.
bool TakePreviewResults(MainWindow& w);

// --- HTML view and its attachments (html_view.cpp). ---
// The preview's HTML view generation.
bool IsPreviewGenerationCurrent(MainWindow& w, WPARAM generation);
bool HtmlViewOpen(MainWindow& w);
// The HTML preview is active and the keyboard focus is in its web view or a child of it.
bool HtmlPreviewHasFocus(MainWindow& w);
void OpenInternalHtmlView(MainWindow& w, MailItem* item);
void CloseHtmlView(MainWindow& w);
// The answers of an attachment save's fetch, checked against the pane's attachment generation.
void SaveFetchedAttachments(MainWindow& w, WPARAM generation, const MailItem* item);
void ForgetAttachmentFetch(MainWindow& w, WPARAM generation);

}  // namespace velmo
