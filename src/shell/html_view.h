#pragma once
// The main window's side of the preview's HTML view and attachment fetches (html_view.cpp);
// the preview pane owns the view and both generations.
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

class MainWindow;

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
