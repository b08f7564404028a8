// The commands of the work area: the view toggles, focus cycling, the toolbar captions, the
// preview's buttons, and deleting and moving accounts.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "config/options.h"
#include "core/box_list.h"
#include "res/resource_ids.h"
#include "shell/command_handlers.h"
#include "shell/engine_bridge.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/main_window_children.h"

namespace velmo {
namespace {

// Names the window property in which each toolbar remembers its button size from before any
// captions were applied.
constexpr wchar_t kToolbarBaseSize[] = L"Velmo_toolbar_base_size";

struct ToolbarCaption {
  int command;
  const wchar_t* caption;
};
constexpr ToolbarCaption kCaptions[] = {
    {40001, L"新着チェック"},   {40006, L"受信マーク"},   {40007, L"削除マーク"},
    {40008, L"マーク実行"},     {40009, L"マーク解除"},   {40010, L"全選択"},
    {40013, L"次へ"},           {40014, L"次の未開封"},   {40015, L"前へ"},
    {40016, L"中止"},           {40025, L"保存箱"},       {40028, L"返信"},
    {40031, L"作成"},           {40032, L"送信"},         {40033, L"送信箱へ"},
    {40034, L"宛先・送信設定"}, {40050, L"巡回チェック"}, {40068, L"全員に返信"},
    {40071, L"既読"},           {40075, L"巡回実行"},
};

// Returns an empty string, not null, for a command without a caption, so the result can go
// straight into a button's text.
const wchar_t* CaptionOf(int command) {
  for (const ToolbarCaption& c : kCaptions) {
    if (c.command == command) return c.caption;
  }
  return L"";
}

// Shared end of the tree and preview toggles, run after the option has changed because the layout
// and the preview read the new values. It does not save; the toolbar commands do that through
// SaveViewSettings.
void AfterViewChange(MainWindow& w) {
  w.RefreshCommandStates();
  LayOutChildren(w);
  RefreshPreviewPane(w);
}

// Saves only when AutoSave is 1. A failure is reported, but the view stays as changed.
void SaveViewSettings(MainWindow& w) {
  if (CurrentOptions().AutoSave != 1) return;
  if (!SaveSettingsNow(w.Handle(), w.Boxes())) {
    MessageBoxW(w.Handle(), L"表示は変更しましたが、設定ファイルへの保存に失敗しました。",
                L"エラー", MB_OK | MB_ICONERROR);
  }
}

// Fills the box in account-list order, starting from box 0. CB_RESETCONTENT drops the selection
// too, so a caller has to select a box again, as DeleteSelectedAccount does with ShowBoxAt.
void RebuildAccountBox(MainWindow& w) {
  HWND combo = w.Children().AccountBox;
  if (!combo) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < w.Boxes().Count(); ++i) {
    const std::wstring label = AccountEntryLabel(*w.Boxes().Box(i));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
  }
}

// The viewer's and the composers' toolbars follow the main window's captions.
BOOL CALLBACK ApplyCompanionCaptions(HWND window, LPARAM withText) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (lstrcmpW(name, L"VelmoCustomViewWndClass") == 0 ||
      lstrcmpW(name, L"VelmoCustomEditWndClass") == 0) {
    ApplyToolbarText(GetDlgItem(window, 2001), withText != 0);
    RECT client{};
    GetClientRect(window, &client);
    // The window's size has not changed, so the system would send no WM_SIZE; sending one by hand
    // makes the window lay itself out around the new toolbar height.
    SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  }
  // TRUE keeps the enumeration going, so several open composers are all reached.
  return TRUE;
}

void ApplyCaptionsToCompanions(bool withText) {
  EnumThreadWindows(GetCurrentThreadId(), ApplyCompanionCaptions, withText ? 1 : 0);
}

}  // namespace

void ApplyCaptionsToCompanion(HWND window) {
  if (CurrentOptions().QToolbarText != 0) ApplyCompanionCaptions(window, 1);
}

void ReapplyToolbarCaptions(MainWindow& w) {
  if (CurrentOptions().QToolbarText == 0) return;
  // The captions' height follows the toolbar's font.
  ApplyToolbarText(w.Children().Toolbar, true);
  ApplyCaptionsToCompanions(true);
  LayOutChildren(w);
}

// Switches a toolbar between icons and icons with captions, and can be repeated in either
// direction because every height is computed from the remembered base size. A null toolbar is
// ignored.
void ApplyToolbarText(HWND toolbar, bool withText) {
  if (!toolbar) return;
  auto* base = static_cast<DWORD*>(GetPropW(toolbar, kToolbarBaseSize));
  // The size is read only on the first call. Reading it again after captions were applied would
  // take the enlarged button as the base and let the bar grow with each switch.
  if (!base) {
    DWORD size = static_cast<DWORD>(SendMessageW(toolbar, TB_GETBUTTONSIZE, 0, 0));
    // A zero size cannot serve as a base, and stored as a property it would look the same as no
    // property at all.
    if (LOWORD(size) == 0 || HIWORD(size) == 0) size = MAKELONG(23, 22);
    // The property holds the size itself, not a pointer to it.
    SetPropW(toolbar, kToolbarBaseSize, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(size)));
  }
  const auto baseSize =
      static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(GetPropW(toolbar, kToolbarBaseSize)));
  LONG_PTR style = GetWindowLongPtrW(toolbar, GWL_STYLE);
  // TBSTYLE_LIST would put captions to the right of the icons; without it they go below, which is
  // what the added height is for.
  style = (style & ~static_cast<LONG_PTR>(TBSTYLE_LIST)) | TBSTYLE_WRAPABLE;
  SetWindowLongPtrW(toolbar, GWL_STYLE, style);
  const int count = static_cast<int>(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
  SendMessageW(toolbar, TB_SETMAXTEXTROWS, 0, 0);
  for (int i = 0; i < count; ++i) {
    TBBUTTON button{};
    SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
    if (button.fsStyle & BTNS_SEP) continue;
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT | TBIF_STYLE;
    // BTNS_AUTOSIZE lets each button take the width of its own caption.
    info.fsStyle = static_cast<BYTE>(button.fsStyle | BTNS_AUTOSIZE);
    // The cast only satisfies the structure's type, as the toolbar copies the text when it is set.
    // Without captions the empty string removes the old one.
    info.pszText = const_cast<wchar_t*>(withText ? CaptionOf(button.idCommand) : L"");
    SendMessageW(toolbar, TB_SETBUTTONINFOW, static_cast<WPARAM>(button.idCommand),
                 reinterpret_cast<LPARAM>(&info));
  }
  // One line of text in the toolbar's own font is added to the base: 22 and a text height of 15
  // give 37. Without text the base height returns.
  int height = HIWORD(baseSize);
  if (withText) {
    HDC dc = GetDC(toolbar);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(toolbar, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(toolbar, dc);
    height += metrics.tmHeight;
  }
  // The row count is set before the button size, and TB_AUTOSIZE comes last so that the bar fits
  // itself to both.
  SendMessageW(toolbar, TB_SETMAXTEXTROWS, withText ? 1 : 0, 0);
  SendMessageW(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(LOWORD(baseSize), height));
  SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
  InvalidateRect(toolbar, nullptr, TRUE);
}

// Copies the view options into the menu's check marks; it changes no option itself. A window
// without a menu is skipped.
void ApplyViewMenuState(HWND window) {
  HMENU menu = GetMenu(window);
  if (!menu) return;
  const Options& o = CurrentOptions();
  auto check = [menu](UINT id, bool on) {
    CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  };
  check(IDM_VIEW_TREE, o.QTree != 0);
  check(IDM_VIEW_PREVIEW, o.QPreview != 0);
  check(IDM_VIEW_PREVIEW_RIGHT, o.QPreviewRight == 1);
  // The side of the preview can be chosen only while the preview is on, and TogglePreviewRight
  // holds to the same rule.
  EnableMenuItem(menu, IDM_VIEW_PREVIEW_RIGHT,
                 MF_BYCOMMAND | (o.QPreview ? MF_ENABLED : MF_GRAYED));
  // Checks one item and unchecks the rest of the command range between the two ids.
  CheckMenuRadioItem(menu, IDM_TOOLBAR_ICONS, IDM_TOOLBAR_TEXT,
                     o.QToolbarText ? IDM_TOOLBAR_TEXT : IDM_TOOLBAR_ICONS, MF_BYCOMMAND);
}

void ToggleTree(MainWindow& w, const CommandCall&) {
  CurrentOptions().QTree = CurrentOptions().QTree ? 0 : 1;
  AfterViewChange(w);
}

void TogglePreview(MainWindow& w, const CommandCall&) {
  CurrentOptions().QPreview = CurrentOptions().QPreview ? 0 : 1;
  AfterViewChange(w);
}

// While the preview is off, the stored side is kept for when it returns.
void TogglePreviewRight(MainWindow& w, const CommandCall&) {
  if (!CurrentOptions().QPreview) return;
  CurrentOptions().QPreviewRight = CurrentOptions().QPreviewRight ? 0 : 1;
  AfterViewChange(w);
}

// The option is stored first, then the main toolbar and the open viewers and composers follow. The
// layout comes after the toolbar, since its height has just changed, and saving comes last.
void ShowToolbarIconsOnly(MainWindow& w, const CommandCall&) {
  CurrentOptions().QToolbarText = 0;
  ApplyToolbarText(w.Children().Toolbar, false);
  ApplyCaptionsToCompanions(false);
  w.RefreshCommandStates();
  LayOutChildren(w);
  SaveViewSettings(w);
}

void ShowToolbarWithText(MainWindow& w, const CommandCall&) {
  CurrentOptions().QToolbarText = 1;
  ApplyToolbarText(w.Children().Toolbar, true);
  ApplyCaptionsToCompanions(true);
  w.RefreshCommandStates();
  LayOutChildren(w);
  SaveViewSettings(w);
}

void CycleFocus(MainWindow& w, const CommandCall&) {
  // GetKeyState sets the high bit while the key is down, which makes the value negative.
  const bool backward = GetKeyState(VK_SHIFT) < 0;
  const Options& o = CurrentOptions();
  if (o.QTree || o.QPreview) {
    if (MainPanes* panes = w.Panes()) panes->CycleFocus(backward);
    return;
  }
  // Without tree and preview: between the list and the account box.
  HWND list = w.Children().MailList, combo = w.Children().AccountBox;
  // Focus on anything other than the list goes to the list.
  SetFocus(GetFocus() == list ? combo : list);
}

void ShowHtmlPreview(MainWindow& w, const CommandCall&) {
  if (MainPanes* panes = w.Panes()) panes->Preview().OnHtmlButton();
}

void SavePreviewAttachment(MainWindow& w, const CommandCall&) {
  // False saves through the preview's single-attachment path, true below through the one for all;
  // both commands then schedule a preview refresh.
  if (MainPanes* panes = w.Panes()) panes->Preview().OnSaveButton(false);
  w.SchedulePreviewRefresh();
}

void SaveAllPreviewAttachments(MainWindow& w, const CommandCall&) {
  if (MainPanes* panes = w.Panes()) panes->Preview().OnSaveButton(true);
  w.SchedulePreviewRefresh();
}

void MoveAccountUp(MainWindow& w, const CommandCall&) {
  const int at = w.Boxes().Selected;
  if (MainPanes* panes = w.Panes()) panes->MoveAccountInTree(at, at - 1);
}

void MoveAccountDown(MainWindow& w, const CommandCall&) {
  const int at = w.Boxes().Selected;
  if (MainPanes* panes = w.Panes()) panes->MoveAccountInTree(at, at + 1);
}

void DeleteSelectedAccount(MainWindow& w, const CommandCall&) {
  const int index = w.Boxes().Selected;
  if (index < kFirstAccountIndex) return;
  if (MessageBoxW(w.Handle(), L"現在表示されているアカウントを削除してよろしいですか？", L"削除",
                  MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  w.Changes().BoxGoing(*w.Boxes().Box(index));
  const int shown = DeleteAccount(w.Boxes(), index);
  if (shown < 0) return;
  RebuildAccountBox(w);
  if (MainPanes* panes = w.Panes()) panes->Tree().Invalidate();
  w.ShowBoxAt(shown);
  w.SchedulePreviewRefresh();
}

}  // namespace velmo
