#pragma once
// The main window's side of the message viewer: the one viewer object and what it asks of
// the main window.
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

class MainWindow;

// The list's open and "HTML形式で開く" for an item, when there is one.
void OpenItemInViewer(MainWindow& w, int box, MailItem* item);
void OpenHtmlPartInBrowser(MainWindow& w, int box, MailItem* item);
// OpenMessage for an item of the box (Shift read now).
void OpenViewerFor(MainWindow& w, int box, MailItem& item);
// "HTML形式で開く" from the main window: the sandboxed page in the browser.
void OpenHtmlPageFor(MainWindow& w, int box, MailItem& item);
// 40005 (warnWithoutBody) and 33068: the focused row's item in the viewer (or composer).
void OpenFocusedInViewer(MainWindow& w, bool warnWithoutBody);
// 40088 and 40090 of the main window: outside the send box, the focused item in the viewer
// and the search there (again: the next match).
void SearchFocusedInViewer(MainWindow& w, bool again);
// The viewer window, or null.
HWND ViewerWindowHandle();
// The item the open viewer shows, or null.
MailItem* ViewerShownItem();

}  // namespace velmo
