#pragma once
// The main window's side of the message viewer: the one viewer object and what it asks of
// the main window.
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

class MainWindow;

// OpenMessage for an item of the box (Shift read now).
void OpenViewerFor(MainWindow& w, int box, MailItem& item);
// "HTML形式で開く" from the main window: the sandboxed page in the browser.
void OpenHtmlPageFor(MainWindow& w, int box, MailItem& item);
// The viewer window, or null.
HWND ViewerWindowHandle();

}  // namespace velmo
