#pragma once
// The four user fonts of the main window and its companions (list, body, menu and toolbar,
// status bar): choosing them, applying them to every open window, storing them.
#include <windows.h>

#include "config/options.h"

namespace velmo {

// The font objects in use; null while a use has no font of its own. Owned here, on the
// user-interface thread.
HFONT ListFont();
HFONT BodyFont();
HFONT MenuFont();
HFONT StatusFont();

// Open viewers and composers get a changed list or body font as WM_SETFONT (wParam the font,
// null for their default; LOWORD(lParam) redraw; HIWORD(lParam) 1 for the list font, which
// goes to their header lines, 0 for the body font).

// The commands 42005/42006 (and the composer's body font), 42009 and 42010.
void ChooseListOrBodyFont(HWND mainWindow, bool list);
void ChooseMenuFont(HWND mainWindow);
void ChooseStatusFont(HWND mainWindow);

// False when the font could not be made; the previous font and setting then stay.
bool ApplyListOrBodyFont(HWND mainWindow, bool list, const FontSetting& setting);
bool ApplyMenuFont(HWND mainWindow, const FontSetting& setting);
bool ApplyStatusFont(HWND mainWindow, const FontSetting& setting);
// Back to system menus and the default GUI font on the toolbars.
void ResetMenuFont();
// A new viewer or composer: its menu bar and toolbar follow the menu font.
void ApplyMenuFontToWindow(HWND window);
// The loaded settings at the creation step.
void ApplyFontsAtStart(HWND mainWindow);
// Deletes the font objects at the end of the cleanup.
void ReleaseFonts();

// Limits of the menu and status font sizes, in points.
inline constexpr int kMaxMenuFontPoints = 200;
inline constexpr int kMaxStatusFontPoints = 72;
bool MenuFontSizeAllowed(int points);
bool StatusFontSizeAllowed(int points);

}  // namespace velmo
