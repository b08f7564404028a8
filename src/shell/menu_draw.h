#pragma once
// Owner-drawn menus in the user's menu font: one record per item (menu, position) holding
// its text, sub-menu and type; measured, drawn and keyed here.
#include <windows.h>

#include <string>

namespace velmo {

// The font the menus are drawn in; null turns owner drawing off (records are freed and the
// items get their normal string type back).
void SetMenuDrawFont(HFONT font);
bool MenuDrawingActive();

// Marks every item of the window's menu bar (and its pop-ups) owner-drawn.
void MakeMenuBarOwnerDrawn(HWND window);

// Every window procedure of the main window, viewer and composer offers WM_MEASUREITEM,
// WM_DRAWITEM, WM_INITMENU, WM_INITMENUPOPUP and WM_MENUCHAR here first. True when handled.
bool MenuMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

// Changes an item's text and its record together.
bool SetMenuItemText(HMENU menu, int command, const std::wstring& text);

// Frees every record (window destruction).
void FreeMenuRecords();

// The item's mnemonic: the upper-cased character after the first single "&", or 0.
wchar_t MenuMnemonic(const std::wstring& text);
// What WM_MENUCHAR chooses among the items' mnemonics: the index and whether to execute
// (one match without sub-menu) or select; index -1 when nothing matches.
struct MenuCharChoice {
  int Index = -1;
  bool Execute = false;
};
struct MenuCharItem {
  wchar_t Mnemonic;
  bool Enabled;
  bool HasSubMenu;
};
// The system colour indexes an item is drawn with; Frame outlines a highlighted disabled item.
struct MenuColours {
  int Background;
  int Text;
  bool Frame;
};
MenuColours MenuItemColours(bool selected, bool disabled, bool inBar);

MenuCharChoice ChooseMenuChar(const MenuCharItem* items, int count, int highlighted, wchar_t typed);

}  // namespace velmo
