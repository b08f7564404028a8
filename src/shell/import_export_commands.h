#pragma once
// Messages brought in from files and taken out to them (the File menu's 42018 and 42019, in
// command_handlers.h), and .eml files dropped on the mail list.
#include <windows.h>

namespace velmo {

class MainWindow;

// WM_DROPFILES of the main window: the .eml files among the dropped ones go into the shown
// box when they were dropped on the mail list. False when nothing was imported.
bool ImportDroppedFiles(MainWindow& w, WPARAM drop);

}  // namespace velmo
