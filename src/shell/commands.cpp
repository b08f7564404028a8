#include "shell/commands.h"

#include <commctrl.h>

#include <algorithm>
#include <array>

#include "res/resource_ids.h"
#include "res/viewer_ids.h"
#include "shell/command_handlers.h"

namespace velmo {
namespace {

// False only while an execute run is working on the selected box. Marks may still be changed in
// other boxes, and in this one during a plain check, because ExecuteRun is then false.
bool NotInExecutedBox(const CommandContext& c) {
  return !(c.SelectedBox == c.SessionBox && c.ExecuteRun);
}

// Boxes 0 and 1 are the save box and the send box, so accounts start at 2. SessionBox is -1 by
// default, which matches no selected account.
bool AccountNotInSession(const CommandContext& c) {
  return c.SelectedBox >= 2 && c.SelectedBox != c.SessionBox;
}
bool IdleAccount(const CommandContext& c) { return c.Idle && c.SelectedBox >= 2; }
bool IdleImapAccount(const CommandContext& c) {
  return c.Idle && c.SelectedBox >= 2 && c.SelectedIsImap;
}
// The IMAP rebuild comes with the IMAP window side; until then only POP3 accounts reset.
bool IdleAccountOfSeveral(const CommandContext& c) { return IdleAccount(c) && c.AccountCount >= 2; }
bool AnySelected(const CommandContext& c) { return c.SelectedCount > 0; }
// Replying needs the text, so a focused item with headers only turns the command off, even when
// other selected items have a body.
bool SelectedWithBody(const CommandContext& c) {
  return c.SelectedCount > 0 && !c.FocusedHeaderOnly;
}
bool ReceivedWithBody(const CommandContext& c) { return SelectedWithBody(c) && c.SelectedBox != 1; }
bool Idle(const CommandContext& c) { return c.Idle; }
bool IdleNotSaveBox(const CommandContext& c) { return c.Idle && c.SelectedBox != 0; }
// The menu rule of the stop command. Its toolbar rule, Busy, leaves out the box test, so the
// button stays usable while the save box is shown.
bool BusyNotSaveBox(const CommandContext& c) { return !c.Idle && c.SelectedBox != 0; }
bool Busy(const CommandContext& c) { return !c.Idle; }
bool MarkableSelection(const CommandContext& c) {
  return c.SelectedCount > 0 && c.SelectedBox != 0 && NotInExecutedBox(c);
}
// Stricter than MarkableSelection: the send box is left out too, since a delete mark is offered
// only for account boxes.
bool DeletableSelection(const CommandContext& c) {
  return c.SelectedCount > 0 && c.SelectedBox >= 2 && NotInExecutedBox(c);
}
bool SelectionOutsideSendBox(const CommandContext& c) {
  return c.SelectedCount > 0 && c.SelectedBox != 1;
}
bool CopyableSelection(const CommandContext& c) {
  return c.SelectedCount > 0 && c.SelectedBox != 0 && !c.FocusedHeaderOnly;
}
bool ListHasItems(const CommandContext& c) { return c.ListItemCount > 0; }


const CommandEntry kTable[] = {
    {IDM_ACCOUNT_BOX, OnAccountBoxCommand, nullptr, nullptr, nullptr},
    {IDM_HELP_MANUAL, OpenManualPage, nullptr, nullptr, nullptr},
    {IDM_HELP_HISTORY, OpenHistoryPage, nullptr, nullptr, nullptr},
    {IDM_UPDATE_CHECK, CheckForUpdateNow, nullptr, nullptr, nullptr},
    {IDM_UPDATE_ON_STARTUP, ToggleUpdateCheckOnStartup, nullptr, nullptr, nullptr},
    {IDM_IMAP_FOLDER_DISPLAY, ImapFolderDisplaySettings, IdleImapAccount, nullptr, nullptr},
    {IDM_IMAP_FOLDER_NOTIFY, ImapFolderNotifySettings, IdleImapAccount, nullptr, nullptr},
    {IDM_LIST_RCLICK, ShowListContextMenuAtCursor, nullptr, nullptr, nullptr},
    {IDM_LIST_DBLCLK, OpenFocusedItemQuietly, nullptr, nullptr, nullptr},
    {IDM_CHECK, CheckSelectedAccount, IdleAccount, nullptr, nullptr},
    {IDM_EXIT, ExitProgram, nullptr, nullptr, nullptr},
    {IDM_ESCAPE, OnEscapeOrMenuKey, nullptr, nullptr, nullptr},
    {IDM_OPEN, OpenFocusedItem, AnySelected, nullptr, nullptr},
    {IDM_MARK_RECEIVE, MarkForReceive, MarkableSelection, nullptr, nullptr},
    {IDM_MARK_DELETE, MarkForDelete, DeletableSelection, nullptr, nullptr},
    {IDM_EXECUTE, ExecuteSelectedBox, IdleNotSaveBox, nullptr, nullptr},
    {IDM_UNMARK, RemoveMarks, MarkableSelection, nullptr, nullptr},
    {IDM_SELECT_ALL, SelectAllItems, nullptr, ListHasItems, nullptr},
    {IDM_ENTER, OnEnterKey, nullptr, nullptr, nullptr},
    {IDM_STOP, StopRun, BusyNotSaveBox, Busy, nullptr},
    {IDM_TOGGLE_MARK, ToggleReceiveMark, MarkableSelection, nullptr, nullptr},
    {IDM_REMOVE_FROM_LIST, RemoveFromList, AnySelected, nullptr, nullptr},
    {IDM_RESET_POSITION, ResetReceivePosition, IdleAccount, nullptr, nullptr},
    {IDM_ABOUT, ShowAboutBox, nullptr, nullptr, nullptr},
    {IDM_SORT_BY_ICON, SortByIcon, nullptr, nullptr, nullptr},
    {IDM_ACCOUNT_ADD, AddAccountCommand, nullptr, nullptr, nullptr},
    {IDM_ACCOUNT_DELETE, DeleteSelectedAccount, AccountNotInSession, nullptr, nullptr},
    {IDM_COPY_TO_SAVEBOX, CopyToSaveBox, CopyableSelection, nullptr, nullptr},
    {IDM_OPTIONS, OpenOptionPages, nullptr, nullptr, nullptr},
    {IDM_REPLY, ReplyToFocusedItem, SelectedWithBody, nullptr, nullptr},
    {IDM_FOCUS_CYCLE, CycleFocus, nullptr, nullptr, nullptr},
    {IDM_COMPOSE, ComposeNewMessage, nullptr, nullptr, nullptr},
    {IDM_PREV_BOX, ShowPreviousBox, nullptr, nullptr, nullptr},
    {IDM_NEXT_BOX, ShowNextBox, nullptr, nullptr, nullptr},
    {IDM_ACCOUNT_SETTINGS, OpenAccountSettings, AccountNotInSession, nullptr, nullptr},
    {IDM_CYCLIC_CHECK, StartCyclicCheck, Idle, nullptr, nullptr},
    {IDM_ADDRESS_BOOK, OpenAddressBook, nullptr, nullptr, nullptr},
    {IDM_RESTORE, RestoreMainWindow, nullptr, nullptr, nullptr},
    {IDM_CONTEXT_KEY, OnEscapeOrMenuKey, nullptr, nullptr, nullptr},
    {IDM_VIEW_REPLY_ALL, ReplyAllToFocusedItem, ReceivedWithBody, nullptr, nullptr},
    {IDM_ACCOUNT_UP, MoveAccountUp, IdleAccountOfSeveral, nullptr, nullptr},
    {IDM_ACCOUNT_DOWN, MoveAccountDown, IdleAccountOfSeveral, nullptr, nullptr},
    {IDM_MARK_READ, MarkRead, SelectionOutsideSendBox, nullptr, nullptr},
    {IDM_MARK_UNREAD, MarkUnread, SelectionOutsideSendBox, nullptr, nullptr},
    {IDM_THREAD_VIEW, ToggleThreadView, nullptr, nullptr, nullptr},
    {IDM_CYCLIC_EXECUTE, StartCyclicExecute, Idle, nullptr, nullptr},
    {IDM_FIND, FindInViewer, nullptr, nullptr, nullptr},
    {IDM_FIND_NEXT, FindNextInViewer, nullptr, nullptr, nullptr},
    {IDM_HTML_VIEW, ShowHtmlPreview, nullptr, nullptr, nullptr},
    {IDM_VIEW_TREE, ToggleTree, nullptr, nullptr, nullptr},
    {IDM_VIEW_PREVIEW, TogglePreview, nullptr, nullptr, nullptr},
    {IDM_VIEW_PREVIEW_RIGHT, TogglePreviewRight, nullptr, nullptr, nullptr},
    {IDM_FONT_LIST, ChooseListFontCommand, nullptr, nullptr, nullptr},
    {IDM_FONT_BODY, ChooseBodyFontCommand, nullptr, nullptr, nullptr},
    {IDM_TOOLBAR_ICONS, ShowToolbarIconsOnly, nullptr, nullptr, nullptr},
    {IDM_TOOLBAR_TEXT, ShowToolbarWithText, nullptr, nullptr, nullptr},
    {IDM_FONT_MENU, ChooseMenuFontCommand, nullptr, nullptr, nullptr},
    {IDM_FONT_STATUS, ChooseStatusFontCommand, nullptr, nullptr, nullptr},
    {IDM_SAVE_ATTACHMENT, SavePreviewAttachment, nullptr, nullptr, nullptr},
    {IDM_SAVE_ALL_ATTACHMENTS, SaveAllPreviewAttachments, nullptr, nullptr, nullptr},
    {IDM_SORT_BY_DATE, SortByArrival, nullptr, nullptr, nullptr},
    {IDM_STORAGE_FORM, ChooseStorageForm, nullptr, nullptr, nullptr},
    {IDM_IMPORT_MAIL, ImportMailCommand, Idle, nullptr, nullptr},
    {IDM_EXPORT_MAIL, ExportMailCommand, Idle, nullptr, nullptr},
};

// The command ids must have an entry in kTable, or ApplyCommandStates leaves the button as it is.
// The pair {0, 0} is a separator, and its image index has no meaning beside the real image 0 of
// the first button.
constexpr ToolbarButton kToolbar[] = {
    {0, IDM_CHECK},
    {1, IDM_CYCLIC_CHECK},
    {2, IDM_EXECUTE},
    {3, IDM_CYCLIC_EXECUTE},
    {4, IDM_STOP},
    {0, 0},
    {5, IDM_COMPOSE},
    {6, IDM_REPLY},
    {0, 0},
    {7, IDM_MARK_RECEIVE},
    {8, IDM_MARK_DELETE},
    {9, IDM_UNMARK},
    {0, 0},
    {10, IDM_SELECT_ALL},
    {0, 0},
    {11, IDM_MARK_READ},
    {12, IDM_COPY_TO_SAVEBOX},
};

// Recurses through the pop-ups. For an invalid menu GetMenuItemCount returns -1, so the loop does
// not run.
void ApplyToMenu(HMENU menu, const CommandContext& context) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    // An item that opens a pop-up has no command id of its own, so it is entered and never greyed.
    if (HMENU sub = GetSubMenu(menu, i)) {
      ApplyToMenu(sub, context);
      continue;
    }
    const UINT id = GetMenuItemID(menu, i);
    const CommandEntry* entry = FindCommand(static_cast<int>(id));
    // Separators and ids outside the table keep the state they have.
    if (!entry) continue;
    // The item is addressed by position because the loop index is at hand; MF_BYPOSITION must
    // stay, or the index would be taken for a command id.
    EnableMenuItem(menu, static_cast<UINT>(i),
                   MF_BYPOSITION | (MenuEnabled(*entry, context) ? MF_ENABLED : MF_GRAYED));
  }
}

}  // namespace

std::span<const CommandEntry> CommandTable() { return kTable; }

// A linear search that returns null for an unknown id. The pointer refers to the static table and
// stays valid for the whole run of the program.
const CommandEntry* FindCommand(int id) {
  for (const CommandEntry& entry : kTable)
    if (entry.Id == id) return &entry;
  return nullptr;
}

bool MenuEnabled(const CommandEntry& entry, const CommandContext& context) {
  if (entry.WaitsFor) return false;
  return !entry.Menu || entry.Menu(context);
}

// A toolbar rule replaces the menu rule and is not added to it. Without one, the button follows
// the menu.
bool ToolbarEnabled(const CommandEntry& entry, const CommandContext& context) {
  if (entry.WaitsFor) return false;
  if (entry.Toolbar) return entry.Toolbar(context);
  return !entry.Menu || entry.Menu(context);
}

// The two forms can differ. With an empty list the select-all button is grey, but its menu rule is
// null, so the command still runs. With the save box shown during a session, the stop command runs
// through its toolbar rule alone.
bool CommandMayRun(const CommandEntry& entry, const CommandContext& context) {
  return MenuEnabled(entry, context) || ToolbarEnabled(entry, context);
}

void ApplyCommandStates(HMENU menu, HWND toolbar, const CommandContext& context) {
  if (menu) ApplyToMenu(menu, context);
  if (!toolbar) return;
  for (const ToolbarButton& button : kToolbar) {
    // Separators carry command 0 and are skipped without a lookup.
    const CommandEntry* entry = button.Command ? FindCommand(button.Command) : nullptr;
    if (!entry) continue;
    SendMessageW(toolbar, TB_ENABLEBUTTON, static_cast<WPARAM>(button.Command),
                 MAKELPARAM(ToolbarEnabled(*entry, context) ? TRUE : FALSE, 0));
  }
}

std::span<const ToolbarButton> ToolbarButtons() { return kToolbar; }

// Works in a fixed order: key text, dots, bracketed access key, then single ampersands.
// "Delete(&D)...\tDel" becomes "Delete(&D)...", then "Delete(&D)", then "Delete".
std::wstring ToolTipText(const std::wstring& menuText) {
  // Without a tab find gives npos, and substr then keeps the whole text.
  std::wstring text = menuText.substr(0, menuText.find(L'\t'));
  while (text.ends_with(L"...")) text.erase(text.size() - 3);
  // Must follow the removal of the dots, since the closing bracket is looked for at the very end.
  // The test reads the fourth and third characters from the end, hence the size check first.
  if (text.size() >= 4 && text.ends_with(L")") && text[text.size() - 4] == L'(' &&
      text[text.size() - 3] == L'&')
    text.erase(text.size() - 4);
  std::wstring clean;
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled ampersand stands for a literal one in menu texts: "A && B" gives "A & B", while
    // "&Open" gives "Open".
    if (text[i] == L'&' && i + 1 < text.size() && text[i + 1] == L'&') {
      clean += L'&';
      ++i;
    } else if (text[i] != L'&') {
      clean += text[i];
    }
  }
  return clean;
}

}  // namespace velmo
