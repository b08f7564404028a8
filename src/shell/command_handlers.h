#pragma once
// The handler of every command of the main window, one named function each. Those in the
// second group belong to windows and dialogs that other work brings; they are disabled in
// the command table until their function is filled.
#include "shell/commands.h"

namespace velmo {

// Handled here.
void OnAccountBoxCommand(MainWindow& w, const CommandCall& call);          // 400
// A definition must repeat this parameter list exactly, the const reference included. With
// different parameters it would compile as a separate overload, and a use of the declared function
// would fail only at link time.
void OpenManualPage(MainWindow& w, const CommandCall& call);               // 4910
void OpenHistoryPage(MainWindow& w, const CommandCall& call);              // 4911
void ToggleUpdateCheckOnStartup(MainWindow& w, const CommandCall& call);   // 4913
// The numbers at the line ends are plain comments that the compiler does not check, so a changed
// command number has to be corrected here by hand. This first group is sorted by number across
// separate ranges, which is why 32870 stands between 4913 and 40002.
void ShowListContextMenuAtCursor(MainWindow& w, const CommandCall& call);  // 32870
void ExitProgram(MainWindow& w, const CommandCall& call);                  // 40002
// Two command numbers share this handler, so it can tell them apart only by what the call or the
// window's state provides.
void OnEscapeOrMenuKey(MainWindow& w, const CommandCall& call);            // 40004, 40067
void OnEnterKey(MainWindow& w, const CommandCall& call);                   // 40011
void StopRun(MainWindow& w, const CommandCall& call);                      // 40016
void ResetReceivePosition(MainWindow& w, const CommandCall& call);         // 40019
void ShowAboutBox(MainWindow& w, const CommandCall& call);                 // 40020
void ShowPreviousBox(MainWindow& w, const CommandCall& call);              // 40035
void ShowNextBox(MainWindow& w, const CommandCall& call);                  // 40036
void RestoreMainWindow(MainWindow& w, const CommandCall& call);            // 40054
void ChooseListFontCommand(MainWindow& w, const CommandCall& call);        // 42005
void ChooseBodyFontCommand(MainWindow& w, const CommandCall& call);        // 42006
void ChooseMenuFontCommand(MainWindow& w, const CommandCall& call);        // 42009
void ChooseStatusFontCommand(MainWindow& w, const CommandCall& call);      // 42010

// The receive and send cycle's window side.
void CheckSelectedAccount(MainWindow& w, const CommandCall& call);  // 40001
void ExecuteSelectedBox(MainWindow& w, const CommandCall& call);    // 40008
void StartCyclicCheck(MainWindow& w, const CommandCall& call);      // 40050
void StartCyclicExecute(MainWindow& w, const CommandCall& call);    // 40075
// The mail list, the tree and the layout with its preview pane.
void MarkForReceive(MainWindow& w, const CommandCall& call);             // 40006
void MarkForDelete(MainWindow& w, const CommandCall& call);              // 40007
void RemoveMarks(MainWindow& w, const CommandCall& call);                // 40009
void SelectAllItems(MainWindow& w, const CommandCall& call);             // 40010
void ToggleReceiveMark(MainWindow& w, const CommandCall& call);          // 40017
void RemoveFromList(MainWindow& w, const CommandCall& call);             // 40018
void SortByIcon(MainWindow& w, const CommandCall& call);                 // 40021
void DeleteSelectedAccount(MainWindow& w, const CommandCall& call);      // 40023
void CopyToSaveBox(MainWindow& w, const CommandCall& call);              // 40025
void CycleFocus(MainWindow& w, const CommandCall& call);                 // 40030
void MoveAccountUp(MainWindow& w, const CommandCall& call);              // 40069
void MoveAccountDown(MainWindow& w, const CommandCall& call);            // 40070
void MarkRead(MainWindow& w, const CommandCall& call);                   // 40071
void MarkUnread(MainWindow& w, const CommandCall& call);                 // 40072
void ToggleThreadView(MainWindow& w, const CommandCall& call);           // 40074
void ShowHtmlPreview(MainWindow& w, const CommandCall& call);            // 42001
void ToggleTree(MainWindow& w, const CommandCall& call);                 // 42002
void TogglePreview(MainWindow& w, const CommandCall& call);              // 42003
void TogglePreviewRight(MainWindow& w, const CommandCall& call);         // 42004
void ShowToolbarIconsOnly(MainWindow& w, const CommandCall& call);       // 42007
void ShowToolbarWithText(MainWindow& w, const CommandCall& call);        // 42008
void SavePreviewAttachment(MainWindow& w, const CommandCall& call);      // 42011
void SaveAllPreviewAttachments(MainWindow& w, const CommandCall& call);  // 42012
void SortByArrival(MainWindow& w, const CommandCall& call);              // 42016
// The viewer.
void OpenFocusedItem(MainWindow& w, const CommandCall& call);         // 40005
void OpenFocusedItemQuietly(MainWindow& w, const CommandCall& call);  // 33068
void FindInViewer(MainWindow& w, const CommandCall& call);            // 40088
void FindNextInViewer(MainWindow& w, const CommandCall& call);        // 40090
// The composer.
void ReplyToFocusedItem(MainWindow& w, const CommandCall& call);  // 40028
void ReplyAllToFocusedItem(MainWindow& w, const CommandCall& call);  // 40068
void ComposeNewMessage(MainWindow& w, const CommandCall& call);   // 40031
// The account settings pages.
void OpenAccountSettings(MainWindow& w, const CommandCall& call);  // 40048
void AddAccountCommand(MainWindow& w, const CommandCall& call);    // 40022
// The address book and the storage form.
void OpenAddressBook(MainWindow& w, const CommandCall& call);    // 40051
void ChooseStorageForm(MainWindow& w, const CommandCall& call);  // 42017
// Messages brought in from files and taken out to them.
void ImportMailCommand(MainWindow& w, const CommandCall& call);  // 42018
void ExportMailCommand(MainWindow& w, const CommandCall& call);  // 42019
// Option pages, update check, IMAP folder settings: waiting for their windows.
void OpenOptionPages(MainWindow& w, const CommandCall& call);            // 40027
void CheckForUpdateNow(MainWindow& w, const CommandCall& call);          // 4912
void ImapFolderDisplaySettings(MainWindow& w, const CommandCall& call);  // 4921
void ImapFolderNotifySettings(MainWindow& w, const CommandCall& call);   // 4932

}  // namespace velmo
