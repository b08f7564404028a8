// The command table: the enabled-when rules, its agreement with the menus, toolbar and
// keys of the resources, and the menu and toolbar state computed from it.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <set>
#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "res/viewer_ids.h"
#include "shell/commands.h"

namespace velmo {
namespace {

// Looks up an entry and records a failure for an unknown id, but still returns something usable so
// that the test can go on.
const CommandEntry& Entry(int id) {
  const CommandEntry* entry = FindCommand(id);
  EXPECT_NE(entry, nullptr) << id;
  // Static because a reference to it is returned. Its null rules make RuleHolds answer true, so
  // for an unknown id only the expectation above is a reliable sign.
  static const CommandEntry none{0, nullptr, nullptr, nullptr, nullptr};
  return entry ? *entry : none;
}

// The rule the table states for a command, apart from whether its window part exists yet.
bool RuleHolds(int id, const CommandContext& context, bool toolbar) {
  const CommandEntry& entry = Entry(id);
  // A toolbar rule replaces the menu rule for the button; without one the menu rule serves both.
  // No rule at all means enabled in any state. Stop and select all are the commands whose two
  // answers differ in the rows below.
  EnabledRule rule = toolbar && entry.Toolbar ? entry.Toolbar : entry.Menu;
  return !rule || rule(context);
}

// Builds the window state a rule looks at. Box 0 is the save box, 1 the send box, and accounts
// start at 2; a session of -1 means none runs. `count` sets both the selected items and the items
// in the list, so a context with no selection also has an empty list. Two accounts are assumed,
// which lets the move commands pass unless a test lowers the number.
CommandContext Context(int selected, bool idle, int count, int session = -1) {
  CommandContext c;
  c.SelectedBox = selected;
  c.Idle = idle;
  c.SelectedCount = count;
  c.SessionBox = session;
  c.AccountCount = 2;
  c.ListItemCount = count;
  return c;
}

struct RuleRow {
  const char* name;
  CommandContext context;
  int id;
  bool menu;
  bool toolbar;
};

TEST(CommandTable, EnabledWhenRulesFollowBoxSelectionAndSessionState) {
  CommandContext executing = Context(3, false, 2, 3);
  executing.ExecuteRun = true;
  CommandContext headerOnly = Context(2, true, 1);
  headerOnly.FocusedHeaderOnly = true;
  CommandContext imap = Context(2, true, 0);
  imap.SelectedIsImap = true;
  CommandContext oneAccount = Context(2, true, 0);
  oneAccount.AccountCount = 1;
  const RuleRow rows[] = {
      {"check needs an idle account", Context(2, true, 0), IDM_CHECK, true, true},
      {"check not in the send box", Context(1, true, 0), IDM_CHECK, false, false},
      {"check not while busy", Context(2, false, 0, 2), IDM_CHECK, false, false},
      {"cyclic check idle in any box", Context(0, true, 0), IDM_CYCLIC_CHECK, true, true},
      {"cyclic execute not while busy", Context(0, false, 0, 2), IDM_CYCLIC_EXECUTE, false, false},
      {"execute not in the save box", Context(0, true, 0), IDM_EXECUTE, false, false},
      {"execute in the send box", Context(1, true, 0), IDM_EXECUTE, true, true},
      {"stop: save box menu off, toolbar on", Context(0, false, 0, 2), IDM_STOP, false, true},
      {"stop while busy elsewhere", Context(2, false, 0, 2), IDM_STOP, true, true},
      {"stop disabled when idle", Context(2, true, 0), IDM_STOP, false, false},
      {"settings of an account", Context(2, true, 0), IDM_ACCOUNT_SETTINGS, true, true},
      {"settings not of the session's account", Context(2, false, 0, 2), IDM_ACCOUNT_SETTINGS,
       false, false},
      {"settings of another account while busy", Context(3, false, 0, 2), IDM_ACCOUNT_SETTINGS,
       true, true},
      {"delete account not the save box", Context(0, true, 0), IDM_ACCOUNT_DELETE, false, false},
      {"reset needs idle", Context(2, false, 0, 3), IDM_RESET_POSITION, false, false},
      {"reset of a POP3 account", Context(2, true, 0), IDM_RESET_POSITION, true, true},
      {"IMAP folder settings need IMAP", Context(2, true, 0), IDM_IMAP_FOLDER_DISPLAY, false,
       false},
      {"IMAP folder settings of IMAP", imap, IDM_IMAP_FOLDER_NOTIFY, true, true},
      {"move needs two accounts", oneAccount, IDM_ACCOUNT_UP, false, false},
      {"move with two accounts", Context(3, true, 0), IDM_ACCOUNT_DOWN, true, true},
      {"open needs a selection", Context(2, true, 0), IDM_OPEN, false, false},
      {"remove with a selection", Context(0, true, 1), IDM_REMOVE_FROM_LIST, true, true},
      {"reply with a body", Context(2, true, 1), IDM_REPLY, true, true},
      {"reply not to a header-only item", headerOnly, IDM_REPLY, false, false},
      {"reply to all with a body", Context(2, true, 1), IDM_VIEW_REPLY_ALL, true, true},
      {"reply to all not in the send box", Context(1, true, 1), IDM_VIEW_REPLY_ALL, false, false},
      {"reply to all not to a header-only item", headerOnly, IDM_VIEW_REPLY_ALL, false, false},
      {"copy not from the save box", Context(0, true, 1), IDM_COPY_TO_SAVEBOX, false, false},
      {"copy not a header-only item", headerOnly, IDM_COPY_TO_SAVEBOX, false, false},
      {"copy in the send box", Context(1, true, 1), IDM_COPY_TO_SAVEBOX, true, true},
      {"receive mark not in the save box", Context(0, true, 1), IDM_MARK_RECEIVE, false, false},
      {"send mark in the send box", Context(1, true, 1), IDM_MARK_RECEIVE, true, true},
      {"no marks in the box being executed", executing, IDM_UNMARK, false, false},
      {"toggled mark not in the save box", Context(0, true, 1), IDM_TOGGLE_MARK, false, false},
      {"toggled mark not in the box being executed", executing, IDM_TOGGLE_MARK, false, false},
      {"toggled mark in an account", Context(2, true, 1), IDM_TOGGLE_MARK, true, true},
      {"marks in another box while executing", Context(2, false, 1, 3), IDM_UNMARK, true, true},
      {"delete mark only in accounts", Context(1, true, 1), IDM_MARK_DELETE, false, false},
      {"delete mark not in the box being executed", executing, IDM_MARK_DELETE, false, false},
      {"read marks not in the send box", Context(1, true, 1), IDM_MARK_READ, false, false},
      {"unread in the save box", Context(0, true, 1), IDM_MARK_UNREAD, true, true},
      {"select all: toolbar needs items", Context(2, true, 0), IDM_SELECT_ALL, true, false},
      {"select all: toolbar with items", Context(2, true, 3), IDM_SELECT_ALL, true, true},
  };
  for (const RuleRow& row : rows) {
    EXPECT_EQ(RuleHolds(row.id, row.context, false), row.menu) << row.name;
    EXPECT_EQ(RuleHolds(row.id, row.context, true), row.toolbar) << row.name;
  }
}

TEST(CommandTable, CommandsWaitingForTheirWindowsAreDisabledEverywhere) {
  const CommandContext anything = Context(2, true, 5);
  // Every command has its window now; one that waits again must stay disabled.
  for (const CommandEntry& entry : CommandTable()) {
    ASSERT_NE(entry.Handler, nullptr) << entry.Id;
    if (!entry.WaitsFor) continue;
    EXPECT_FALSE(MenuEnabled(entry, anything)) << entry.Id;
    EXPECT_FALSE(ToolbarEnabled(entry, anything)) << entry.Id;
    EXPECT_FALSE(CommandMayRun(entry, anything)) << entry.Id;
  }
  // Those the window carries out itself run whenever their rule holds.
  for (int id : {IDM_EXIT, IDM_ABOUT, IDM_RESTORE, IDM_FONT_LIST, IDM_FONT_BODY, IDM_FONT_MENU,
                 IDM_FONT_STATUS, IDM_HELP_MANUAL, IDM_HELP_HISTORY, IDM_UPDATE_ON_STARTUP})
    EXPECT_TRUE(CommandMayRun(Entry(id), anything)) << id;
  // The address book opens in any state.
  EXPECT_TRUE(CommandMayRun(Entry(IDM_ADDRESS_BOOK), anything));
  // The stop command runs from the toolbar even where its menu item is greyed.
  EXPECT_TRUE(CommandMayRun(Entry(IDM_STOP), Context(0, false, 0, 2)));
}

TEST(CommandTable, IdsAreUnique) {
  // FindCommand gives one entry for an id, so of two entries sharing an id one could not be
  // reached through it. insert reports a repeated id with false.
  std::set<int> seen;
  for (const CommandEntry& entry : CommandTable())
    EXPECT_TRUE(seen.insert(entry.Id).second) << entry.Id;
}

// Walks the menu depth first and appends to `ids`, so several menus can be gathered in one list.
// Repeated ids are kept, which does no harm to a lookup.
void CollectMenuIds(HMENU menu, std::vector<int>& ids) {
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    // An item that opens a pop-up has no command of its own; only its contents count.
    if (HMENU sub = GetSubMenu(menu, i)) {
      CollectMenuIds(sub, ids);
      continue;
    }
    const UINT id = GetMenuItemID(menu, i);
    // Separators give 0, and -1 is the answer for an item without an id; neither is a command.
    if (id != 0 && id != static_cast<UINT>(-1)) ids.push_back(static_cast<int>(id));
  }
}

TEST(CommandTable, EveryMenuToolbarAndKeyCommandHasAnEntry) {
  std::vector<int> ids;
  for (int menuId : {IDR_MAIN_MENU, IDR_TRAY_MENU}) {
    // The resources come from the test program itself, so they must be linked into it.
    HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(menuId));
    ASSERT_NE(menu, nullptr) << menuId;
    CollectMenuIds(menu, ids);
    // A loaded menu that belongs to no window has to be destroyed by its loader; the ids are
    // already copied.
    DestroyMenu(menu);
  }
  for (const ToolbarButton& button : ToolbarButtons())
    if (button.Command) ids.push_back(button.Command);
  HACCEL keys = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAIN_ACCEL));
  ASSERT_NE(keys, nullptr);
  ACCEL table[64];
  // Copies at most 64 keys and returns how many it copied. Keys beyond that would go unchecked, so
  // the array must grow with the resource.
  const int count = CopyAcceleratorTableW(keys, table, 64);
  for (int i = 0; i < count; ++i) ids.push_back(table[i].cmd);
  for (int id : ids) EXPECT_NE(FindCommand(id), nullptr) << id;
}

TEST(CommandTable, ToolbarHoldsThirteenImagesInTheirOrder) {
  std::vector<int> images;
  for (const ToolbarButton& button : ToolbarButtons())
    if (button.Command) images.push_back(button.Image);
  // ASSERT, because the loop below indexes 13 elements and would run past a shorter vector.
  ASSERT_EQ(images.size(), 13u);
  // The image numbers must run from 0 to 12 in button order, separators left out. A button
  // inserted in the middle therefore shifts the numbers of those after it.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(images[static_cast<size_t>(i)], i);
}

std::wstring MenuText(HMENU menu, int id) {
  wchar_t text[256] = {};
  // A lookup by command also searches the pop-ups. For an id the menu lacks, the zeroed buffer
  // stays empty, and the comparison shows an empty text against the expected one.
  GetMenuStringW(menu, static_cast<UINT>(id), text, 256, MF_BYCOMMAND);
  return text;
}

TEST(CommandTable, MainMenuCarriesTheCommandTexts) {
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAIN_MENU));
  ASSERT_NE(menu, nullptr);
  const struct {
    int id;
    const wchar_t* text;
  } rows[] = {
      {IDM_CHECK, L"新着チェック(&N)\tCtrl+N"},
      {IDM_EXIT, L"終了(&Q)"},
      {IDM_OPEN, L"開く(&O)"},
      {IDM_MARK_RECEIVE, L"受信用にマーク(&M)\tCtrl+D"},
      {IDM_MARK_DELETE, L"削除用にマーク(&D)\tCtrl+Del"},
      {IDM_EXECUTE, L"マークを実行(&E)\tCtrl+E"},
      {IDM_UNMARK, L"マーク解除(&U)\tCtrl+U"},
      {IDM_SELECT_ALL, L"すべて選択(&A)\tCtrl+A"},
      {IDM_STOP, L"中止(&S)\tCtrl+S"},
      {IDM_REMOVE_FROM_LIST, L"一覧から削除(&L)"},
      {IDM_RESET_POSITION, L"新着取得位置の初期化(&I)"},
      {IDM_ABOUT, L"バージョン情報(&A)..."},
      {IDM_SORT_BY_ICON, L"アイコン順にソート(&S)"},
      {IDM_ACCOUNT_ADD, L"追加(&N)..."},
      {IDM_ACCOUNT_DELETE, L"削除(&D)"},
      {IDM_COPY_TO_SAVEBOX, L"保存箱へコピー(&C)\tCtrl+C"},
      {IDM_OPTIONS, L"オプション(&O)..."},
      {IDM_REPLY, L"返信(&R)..."},
      {IDM_COMPOSE, L"メッセージの作成(&N)...\tCtrl+W"},
      {IDM_ACCOUNT_SETTINGS, L"設定(&O)..."},
      {IDM_CYCLIC_CHECK, L"巡回チェック(&J)\tCtrl+J"},
      {IDM_ADDRESS_BOOK, L"アドレス帳(&A)..."},
      {IDM_ACCOUNT_UP, L"上へ移動(&U)"},
      {IDM_ACCOUNT_DOWN, L"下へ移動(&W)"},
      {IDM_MARK_READ, L"開封済みにする(&K)\tCtrl+B"},
      {IDM_MARK_UNREAD, L"未開封にする(&N)\tShift+Ctrl+B"},
      {IDM_THREAD_VIEW, L"スレッド表示(&T)\tCtrl+T"},
      {IDM_CYCLIC_EXECUTE, L"巡回実行(&G)\tCtrl+G"},
      {IDM_HELP_MANUAL, L"使い方・オプション説明(&M)..."},
      {IDM_HELP_HISTORY, L"更新履歴(&R)..."},
      {IDM_UPDATE_CHECK, L"更新を確認(&U)..."},
      {IDM_UPDATE_ON_STARTUP, L"起動時に更新を確認(&T)"},
      {IDM_IMAP_FOLDER_DISPLAY, L"IMAPフォルダーの表示設定(&F)..."},
      {IDM_IMAP_FOLDER_NOTIFY, L"IMAPフォルダーの通知設定(&N)..."},
      {IDM_VIEW_TREE, L"アカウントツリー"},
      {IDM_VIEW_PREVIEW, L"本文プレビュー"},
      {IDM_VIEW_PREVIEW_RIGHT, L"プレビューを右側に配置"},
      {IDM_TOOLBAR_ICONS, L"アイコンのみ"},
      {IDM_TOOLBAR_TEXT, L"アイコン＋文字"},
      {IDM_FONT_LIST, L"一覧・ツリーのフォント..."},
      {IDM_FONT_BODY, L"本文のフォント..."},
      {IDM_FONT_MENU, L"メニュー・ツールバーのフォント..."},
      {IDM_FONT_STATUS, L"ステータスバーのフォント..."},
      {IDM_SORT_BY_DATE, L"受信日時順"},
      {IDM_STORAGE_FORM, L"メールの保存形式..."},
  };
  for (const auto& row : rows) EXPECT_EQ(MenuText(menu, row.id), row.text) << row.id;
  // The pop-ups the context menus use, at their places.
  wchar_t title[64] = {};
  GetMenuStringW(menu, 1, title, 64, MF_BYPOSITION);
  EXPECT_STREQ(title, L"アカウント(&T)");
  HMENU mail = GetSubMenu(menu, 3);
  EXPECT_EQ(GetMenuItemID(mail, 1), static_cast<UINT>(IDM_REPLY));
  GetMenuStringW(menu, 4, title, 64, MF_BYPOSITION);
  EXPECT_STREQ(title, L"表示(&V)");
  EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, 0), 0), static_cast<UINT>(IDM_STORAGE_FORM));
  DestroyMenu(menu);
}

TEST(CommandTable, StatesAreAppliedToMenuAndToolbar) {
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAIN_MENU));
  ASSERT_NE(menu, nullptr);
  // A real toolbar control without a parent, never shown: it is only there to hold button states.
  HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_POPUP, 0, 0, 100, 30, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(toolbar, nullptr);
  // The control has to learn the size of TBBUTTON before the first button is added.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  for (const ToolbarButton& button : ToolbarButtons()) {
    TBBUTTON add = {};
    // No image list is set, so the buttons are added without a picture.
    add.iBitmap = I_IMAGENONE;
    add.idCommand = button.Command;
    // Each button starts enabled, so one found disabled below was disabled by ApplyCommandStates.
    add.fsState = TBSTATE_ENABLED;
    add.fsStyle = button.Command ? BTNS_BUTTON : BTNS_SEP;
    SendMessageW(toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&add));
  }
  // The save box while another account's session runs.
  ApplyCommandStates(menu, toolbar, Context(0, false, 0, 2));
  // GetMenuState returns -1 for an id the menu lacks, which would read as greyed here. The menu
  // text test is what shows that the items exist.
  auto greyed = [&](int id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  auto pressable = [&](int id) { return SendMessageW(toolbar, TB_ISBUTTONENABLED, id, 0) != 0; };
  EXPECT_TRUE(greyed(IDM_STOP));
  // The two answers for stop differ in this state, which shows that menu and toolbar are each set
  // by their own rule.
  EXPECT_TRUE(pressable(IDM_STOP));
  EXPECT_FALSE(greyed(IDM_ABOUT));
  EXPECT_FALSE(greyed(IDM_EXIT));
  EXPECT_TRUE(greyed(IDM_CHECK));  // waits for the cycle's window side
  EXPECT_FALSE(pressable(IDM_CHECK));
  // Idle again in an account: stop goes grey everywhere.
  ApplyCommandStates(menu, toolbar, Context(2, true, 0));
  // The second call works on the same menu and toolbar, so it has to replace the earlier states in
  // both directions: the stop button goes from enabled to disabled, and the reset item is
  // available now that an idle account is selected.
  EXPECT_TRUE(greyed(IDM_STOP));
  EXPECT_FALSE(pressable(IDM_STOP));
  EXPECT_FALSE(greyed(IDM_RESET_POSITION));
  // Without a parent window, nothing else would destroy the toolbar.
  DestroyWindow(toolbar);
  DestroyMenu(menu);
}

TEST(CommandTable, ToolTipsAreMenuTextsWithoutKeysAndMnemonics) {
  // The second row loses three parts: the key after the tab, the dots and the mnemonic in
  // brackets. A doubled ampersand is a literal one and must survive as a single "&", and an empty
  // text stays empty.
  const struct {
    const wchar_t* menu;
    const wchar_t* tip;
  } rows[] = {
      {L"新着チェック(&N)\tCtrl+N", L"新着チェック"},
      {L"メッセージの作成(&N)...\tCtrl+W", L"メッセージの作成"},
      {L"返信(&R)...", L"返信"},
      {L"A && B", L"A & B"},
      {L"", L""},
  };
  for (const auto& row : rows) EXPECT_EQ(ToolTipText(row.menu), row.tip);
}

}  // namespace
}  // namespace velmo
