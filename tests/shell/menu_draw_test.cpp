// Owner-drawn menus: the mnemonic rules of WM_MENUCHAR, and records following item texts.
#include "shell/menu_draw.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace velmo {
namespace {

// Checks three parts of the owner-drawn menu code. The first two tests call pure functions: one
// takes the mnemonic out of an item text, the other picks an item for a typed character from an
// array. The last test needs real menus and a window, because it switches a menu bar to owner
// drawing and back and changes an item's text in both states. The draw font is shared state, so it
// is set before the switch and given up before the font is deleted.
TEST(MenuDraw, MnemonicIsTheCharacterAfterTheFirstSingleAmpersand) {
  EXPECT_EQ(MenuMnemonic(L"開く(&O)"), L'O');
  // A lower-case n in the text comes back as N, so callers can compare against capitals.
  EXPECT_EQ(MenuMnemonic(L"新着チェック(&n)\tCtrl+N"), L'N');
  // The pair && stands for a literal ampersand and is skipped as a unit; the search goes on to &C.
  EXPECT_EQ(MenuMnemonic(L"A && B (&C)"), L'C');
  EXPECT_EQ(MenuMnemonic(L"アイコンのみ"), L'\0');
  EXPECT_EQ(MenuMnemonic(L"trailing &"), L'\0');
  EXPECT_EQ(MenuMnemonic(L"only\t&K"), L'\0');  // the key text has no mnemonic
}

TEST(MenuDraw, MenuCharExecutesAUniqueItemAndCyclesBetweenDuplicates) {
  const MenuCharItem items[] = {
      {L'N', true, false},   // 0
      {L'R', true, false},   // 1
      {L'N', true, false},   // 2
      {L'D', false, false},  // 3 disabled
      {L'T', true, true},    // 4 sub-menu
  };
  // With N at 0 and 2, a highlight on 0 moves to 2 and one on 2 wraps to 0. Duplicates are only
  // selected, never run.
  const struct {
    const char* name;
    int highlighted;
    wchar_t typed;
    int index;
    bool execute;
  } rows[] = {
      {"unique item runs", -1, L'r', 1, true},
      {"duplicates select the first", -1, L'n', 0, false},
      {"duplicates move past the highlight", 0, L'N', 2, false},
      {"duplicates wrap around", 2, L'n', 0, false},
      {"disabled items do not match", -1, L'd', -1, false},
      {"a sub-menu is selected, not run", -1, L't', 4, false},
      {"no match", -1, L'z', -1, false},
  };
  for (const auto& row : rows) {
    const MenuCharChoice choice = ChooseMenuChar(items, 5, row.highlighted, row.typed);
    EXPECT_EQ(choice.Index, row.index) << row.name;
    EXPECT_EQ(choice.Execute, row.execute) << row.name;
  }
}

TEST(MenuDraw, AHighlightedDisabledItemStaysReadable) {
  const struct {
    bool selected, disabled, inBar;
    int background, text;
    bool frame;
  } rows[] = {
      {false, false, false, COLOR_MENU, COLOR_MENUTEXT, false},
      {true, false, false, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, false},
      {false, true, false, COLOR_MENU, COLOR_GRAYTEXT, false},
      {true, true, false, COLOR_MENU, COLOR_GRAYTEXT, true},
      {true, true, true, COLOR_MENUBAR, COLOR_GRAYTEXT, true},
      {false, false, true, COLOR_MENUBAR, COLOR_MENUTEXT, false},
  };
  for (const auto& row : rows) {
    const MenuColours c = MenuItemColours(row.selected, row.disabled, row.inBar);
    EXPECT_EQ(c.Background, row.background) << row.selected << row.disabled << row.inBar;
    EXPECT_EQ(c.Text, row.text) << row.selected << row.disabled << row.inBar;
    EXPECT_EQ(c.Frame, row.frame) << row.selected << row.disabled << row.inBar;
  }
}

TEST(MenuDraw, ItemTextsChangeWithAndWithoutOwnerDrawing) {
  HMENU bar = CreateMenu();
  HMENU mail = CreatePopupMenu();
  AppendMenuW(mail, MF_STRING, 40005, L"開く(&O)");
  AppendMenuW(mail, MF_STRING, 40028, L"返信(&R)...");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(mail), L"メール(&M)");
  EXPECT_TRUE(SetMenuItemText(bar, 40028, L"送信情報(&R)..."));
  wchar_t text[64] = {};
  GetMenuStringW(bar, 40028, text, 64, MF_BYCOMMAND);
  EXPECT_STREQ(text, L"送信情報(&R)...");
  EXPECT_FALSE(SetMenuItemText(bar, 49999, L"x"));

  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                bar, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  HFONT font =
      CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS UI Gothic");
  SetMenuDrawFont(font);
  MakeMenuBarOwnerDrawn(window);
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  // TRUE makes 1 a position, which is the item with id 40028.
  GetMenuItemInfoW(mail, 1, TRUE, &info);
  EXPECT_TRUE(info.fType & MFT_OWNERDRAW);
  // While owner-drawn, the record carries the text; giving the font up restores it.
  EXPECT_TRUE(SetMenuItemText(bar, 40028, L"返信(&R)..."));
  SetMenuDrawFont(nullptr);
  GetMenuItemInfoW(mail, 1, TRUE, &info);
  EXPECT_FALSE(info.fType & MFT_OWNERDRAW);
  GetMenuStringW(bar, 40028, text, 64, MF_BYCOMMAND);
  EXPECT_STREQ(text, L"返信(&R)...");
  // Destroying the window also destroys the bar set on it and its sub-menu, so neither menu is
  // freed by hand.
  DestroyWindow(window);
  DeleteObject(font);
}

}  // namespace
}  // namespace velmo
