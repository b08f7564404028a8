// The commands the main window carries out itself, and the context menus.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <string>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "net/socket_wait.h"
#include "res/resource_ids.h"
#include "shell/command_handlers.h"
#include "shell/command_line.h"
#include "shell/composer_host.h"
#include "shell/engine_bridge.h"
#include "shell/fonts.h"
#include "shell/frame_messages.h"
#include "shell/main_cycle.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "ui/about_dialog.h"
#include "ui/dialogs/reset_position_dialog.h"
#include "ui/web_pages.h"

namespace velmo {
namespace {

// Says nothing when the page opened. Otherwise the message holds the failure text and, on the next
// line, the address, so the user can still open the page by hand.
void OpenPageOrTell(HWND window, const wchar_t* url, const wchar_t* failure) {
  if (OpenWebPage(window, url)) return;
  const std::wstring text = std::wstring(failure) + L"\n" + url + frame_msg::kOpenInBrowserTail;
  MessageBoxW(window, text.c_str(), L"Velmo Plus", MB_OK | MB_ICONERROR);
}

bool WindowInFront(HWND window) {
  return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Context menus and the command line.

void MainWindow::ShowMailContextMenu(POINT screen) {
  // This is the menu bar's own pop-up and not a copy, so it already carries the texts of the shown
  // box and must not be destroyed here.
  HMENU mail = GetSubMenu(GetMenu(window_), state_.MailMenuIndex);
  if (!mail) return;
  // The enabled states are renewed first, because TrackPopupMenu returns only after the menu has
  // closed. The choice reaches window_ as an ordinary WM_COMMAND.
  RefreshCommandStates();
  TrackPopupMenu(mail, TPM_RIGHTBUTTON, screen.x, screen.y, 0, window_, nullptr);
}

void MainWindow::ShowMailContextMenuAtFocus() {
  HWND list = children_.MailList;
  if (!list) return;
  RECT bounds = {};
  GetClientRect(list, &bounds);
  // The top left corner of the list serves when no row has the focus or its rectangle cannot be
  // read.
  POINT at = {bounds.left, bounds.top};
  const int focused = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
  RECT icon = {};
  if (focused >= 0 && ListView_GetItemRect(list, focused, &icon, LVIR_ICON)) {
    // Aims at the middle of the row's icon: 8 pixels in at 100 %, 12 at 150 %. A focused row may
    // be scrolled out of view, so the point is held inside the list; an icon top of -40 gives -32,
    // which becomes 0.
    const int half = ScaleForDpi(16) / 2;
    at.x = std::clamp<LONG>(icon.left + half, bounds.left, bounds.right);
    at.y = std::clamp<LONG>(icon.top + half, bounds.top, bounds.bottom);
  }
  // The point is relative to the list up to here, while the menu needs screen coordinates.
  ClientToScreen(list, &at);
  ShowMailContextMenu(at);
}

void MainWindow::ProcessCommandLine(const std::wstring& text) {
  // One request at a time; another arriving meanwhile (a nested message loop) is dropped.
  if (flags_.CommandLineBusy) return;
  flags_.CommandLineBusy = true;
  const ParsedCommandLine parsed = ParseCommandLine(text);
  if (parsed.Account) {
    // An account that is not found leaves the shown box as it is. The switch comes before the
    // composer opens, so SelectedBox is already the named account by then.
    const int index = FindAccount(boxes_, std::wstring_view(*parsed.Account));
    if (index >= kFirstAccountIndex) ShowBoxAt(index);
  }
  if (!parsed.Rest.empty()) OpenComposerFromCommandLine(*this, parsed.Rest);
  flags_.CommandLineBusy = false;
}

// ---------------------------------------------------------------------------------------
// Commands carried out here.

void OnAccountBoxCommand(MainWindow& w, const CommandCall& call) {
  // Waits until the drop-down closes, so that moving through the open list with the arrow keys
  // does not fill the mail list for each account passed.
  if (call.Code != CBN_CLOSEUP) return;
  const int chosen = static_cast<int>(SendMessageW(w.Children().AccountBox, CB_GETCURSEL, 0, 0));
  // A negative value means that nothing is selected. Choosing the box already shown is ignored,
  // which saves a refill.
  if (chosen < 0 || chosen == w.State().SelectedBox) return;
  SetFocus(w.Children().MailList);
  w.ShowBoxAt(chosen);
}

void OpenManualPage(MainWindow& w, const CommandCall&) {
  OpenPageOrTell(w.Handle(), kManualPageUrl, frame_msg::kManualFailed);
}

void OpenHistoryPage(MainWindow& w, const CommandCall&) {
  OpenPageOrTell(w.Handle(), kHistoryPageUrl, frame_msg::kHistoryFailed);
}

void ToggleUpdateCheckOnStartup(MainWindow& w, const CommandCall&) {
  // A reference into the live options, so the assignment changes the setting itself. Any value
  // other than 0 counts as on and turns into 0.
  int& setting = CurrentOptions().UpdateCheckOnStartup;
  setting = setting ? 0 : 1;
  CheckMenuItem(GetMenu(w.Handle()), IDM_UPDATE_ON_STARTUP,
                MF_BYCOMMAND | (setting ? MF_CHECKED : MF_UNCHECKED));
}

void ShowListContextMenuAtCursor(MainWindow& w, const CommandCall&) {
  POINT at = {};
  GetCursorPos(&at);
  w.ShowMailContextMenu(at);
}

void ExitProgram(MainWindow& w, const CommandCall&) {
  // False means that the user wants to keep running after a failed save, so nothing has been torn
  // down yet and the window stays.
  if (!w.ExitSave()) return;
  // Set before Cleanup, because Cleanup destroys the window and the handlers that run meanwhile
  // must already see that the program is quitting.
  w.Flags().Quitting = true;
  w.Cleanup();
}

void OnEscapeOrMenuKey(MainWindow& w, const CommandCall& call) {
  if (!WindowInFront(w.Handle())) return;
  HWND tree = w.Children().Tree;
  if (call.Id == IDM_CONTEXT_KEY && tree && GetFocus() == tree) {
    // The menu key in the tree is the tree's own context menu, as WM_CONTEXTMENU would be.
    PostMessageW(w.Handle(), WM_TREE_CONTEXTMENU, 0, MAKELPARAM(-1, -1));
    return;
  }
  HWND combo = w.Children().AccountBox;
  if (combo && GetFocus() == combo) {
    if (SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0))
      SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    else
      SetFocus(w.Children().MailList);
    return;
  }
  SetFocus(w.Children().MailList);
  w.ShowMailContextMenuAtFocus();
}

void OnEnterKey(MainWindow& w, const CommandCall& call) {
  HWND combo = w.Children().AccountBox;
  if (combo && GetFocus() == combo) {
    // In the account box Enter opens or closes the drop-down. Everywhere else it does the same as
    // a double click in the list.
    const BOOL dropped = SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0;
    SendMessageW(combo, CB_SHOWDROPDOWN, dropped ? FALSE : TRUE, 0);
    return;
  }
  w.ExecuteCommand(IDM_LIST_DBLCLK, call.Code, nullptr, 0);
}

void StopRun(MainWindow& w, const CommandCall&) { StopCycle(w); }

void ResetReceivePosition(MainWindow& w, const CommandCall&) {
  MailBox* box = w.Boxes().Box(w.State().SelectedBox);
  if (!box || w.State().SelectedBox < kFirstAccountIndex) return;
  // Boxes with ReceiveProtocol 1 have their list rebuilt and never reach the dialog; the position
  // by number below is for the others.
  if (box->ReceiveProtocol == 1) return RebuildImapList(w);
  const std::optional<int> position =
      ShowResetPositionDialog(w.Handle(), box->MailCnt, box->MailSize);
  // No value means that no position was chosen, so the box keeps its old one.
  if (!position) return;
  box->LastNo = *position;
  // Cleared along with the number, so that no message id remembered from the old position stays
  // beside the new one.
  box->LastMessageId.reset();
}

void ShowAboutBox(MainWindow& w, const CommandCall&) {
  if (!ShowAboutDialog(w.Handle()))
    MessageBoxW(w.Handle(), frame_msg::kInitFailed, L"Velmo Plus", MB_OK | MB_ICONERROR);
}

void ShowPreviousBox(MainWindow& w, const CommandCall&) {
  // Stops at box 0 instead of wrapping round to the last.
  if (w.State().SelectedBox > 0) w.ShowBoxAt(w.State().SelectedBox - 1);
}

void ShowNextBox(MainWindow& w, const CommandCall&) {
  // Stops at the last box: with 5 boxes and index 4 shown, 4 + 1 < 5 is false and nothing happens.
  if (w.State().SelectedBox + 1 < w.Boxes().Count()) w.ShowBoxAt(w.State().SelectedBox + 1);
}

void RestoreMainWindow(MainWindow& w, const CommandCall&) { w.Restore(); }

// ---------------------------------------------------------------------------------------
// The mail list's commands.

namespace {
// Shared by the six mark commands below. They do nothing while there is no list; the list works
// out which items are meant.
void Mark(MainWindow& w, MarkCommand command) {
  if (MailList* list = w.List()) list->ApplyMark(command);
}
}  // namespace

void MarkForReceive(MainWindow& w, const CommandCall&) { Mark(w, MarkCommand::kReceive); }
void MarkForDelete(MainWindow& w, const CommandCall&) { Mark(w, MarkCommand::kDelete); }
void RemoveMarks(MainWindow& w, const CommandCall&) { Mark(w, MarkCommand::kUnmark); }
void ToggleReceiveMark(MainWindow& w, const CommandCall&) { Mark(w, MarkCommand::kToggleReceive); }
void MarkRead(MainWindow& w, const CommandCall&) { Mark(w, MarkCommand::kRead); }
void MarkUnread(MainWindow& w, const CommandCall&) { Mark(w, MarkCommand::kUnread); }

void SelectAllItems(MainWindow& w, const CommandCall&) {
  MailList* list = w.List();
  if (!list) return;
  // The list gets the focus first, so the keys pressed next act on the rows just selected.
  SetFocus(list->Window());
  list->SelectAll();
}

void RemoveFromList(MainWindow& w, const CommandCall&) {
  if (MailList* list = w.List()) list->RemoveSelection();
  // Removing rows changes what is selected, and with it the commands that can be used.
  w.RefreshCommandStates();
}

void CopyToSaveBox(MainWindow& w, const CommandCall&) {
  if (MailList* list = w.List()) list->CopySelection();
}

void SortByIcon(MainWindow& w, const CommandCall&) {
  if (MailList* list = w.List()) list->SortByIcon();
}

void SortByArrival(MainWindow& w, const CommandCall&) {
  if (MailList* list = w.List()) list->SortByArrival();
}

void ToggleThreadView(MainWindow& w, const CommandCall&) {
  // Only asks the list. The check mark in the menu is set in ThreadViewChanged, through which the
  // list reports the new state.
  if (MailList* list = w.List()) list->ToggleThreadView();
}

void ChooseListFontCommand(MainWindow& w, const CommandCall&) {
  ChooseListOrBodyFont(w.Handle(), true);
}
void ChooseBodyFontCommand(MainWindow& w, const CommandCall&) {
  ChooseListOrBodyFont(w.Handle(), false);
}
void ChooseMenuFontCommand(MainWindow& w, const CommandCall&) {
  ChooseMenuFont(w.Handle());
  ReapplyToolbarCaptions(w);
}
void ChooseStatusFontCommand(MainWindow& w, const CommandCall&) { ChooseStatusFont(w.Handle()); }

}  // namespace velmo
