#pragma once
// Which window a message box is owned by and where it opens: over the window the user works
// in, centred on it, and never behind a hidden or disabled main window.
#include <windows.h>

namespace velmo {

// `preferred` while it is visible, enabled and not minimised; else this thread's active window
// when that is visible and enabled (a viewer, composer or dialog in front); else `preferred`
// when visible; else none.
HWND MessageBoxOwner(HWND preferred);
// For a box the main window raises: owned by the enabled window the user works in (a viewer or
// composer, or a dialog over the main window), else handled as MessageBoxOwner(main).
HWND FrontOwner(HWND main);
// MessageBoxW centred on its owner (the system centres it on the screen), kept in the work area.
int CentredMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

}  // namespace velmo
