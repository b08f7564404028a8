#pragma once
// The colours of the main window: a light title bar, and the list, tree and preview text in
// the system window colours.
#include <windows.h>

namespace velmo {

// At creation and again when the system colours change.
void ApplyWindowColours(HWND mainWindow);
// The colours the read-only preview text is painted with: the list's, or the system's when
// the list reports none.
void PreviewColours(HWND mainWindow, COLORREF& background, COLORREF& text);

}  // namespace velmo
