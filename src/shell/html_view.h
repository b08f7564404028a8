#pragma once
// The main window's side of the preview's HTML view (html_view.cpp); the preview pane owns
// the view and its generation.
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

}  // namespace velmo
