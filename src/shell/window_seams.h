#pragma once
// The main window's calls into its parts: the receive and send cycle, the mail list, tree,
// layout and preview pane, the viewer, the composer and the notifications. The parts not
// built yet are in pending_parts.h.
#include <windows.h>

#include <string>

#include "core/mail_item.h"
#include "shell/pending_parts.h"

namespace velmo {

class MainWindow;

// --- Receive and send cycle (window side, main_cycle.cpp). ---
void StepSendCycle(MainWindow& w);
void StepSendNow(MainWindow& w);
void StepCyclicCheck(MainWindow& w);
void StepCyclicExecute(MainWindow& w);
void CountAutoCheckMinute(MainWindow& w);
void StartSendNow(MainWindow& w, MailItem* item);
void FinishPushFolderCheckAsFailed(MainWindow& w);
void RefreshStatusCounts(MainWindow& w);
// The rows and status text a running check gathered go to the window now (its tick, and
// before items of a box are freed).
void ShowReceivedNow(MainWindow& w);

// --- IMAP push and preview channel. ---
void PushPoll(MainWindow& w);

// --- Notifications and tray. ---
// The new-mail prompt (dialog 146), or null before it was made and after exit.
HWND NewMailPromptWindow();

// --- Mail list, tree, layout and preview pane. ---
void LayOutChildren(MainWindow& w);
// The view menu's checks and the toolbar caption pair follow the settings.
void ApplyViewMenuState(HWND window);
void RefreshPreviewPane(MainWindow& w);
void TearDownPreviewPane(MainWindow& w);
// A tree selection not yet applied; false when applying it failed.
bool ApplyPendingTreeSelection(MainWindow& w);
// The view menu, focus cycling and the preview text's select-all and copy; true when taken.
bool HandleViewCommand(MainWindow& w, int id);
LRESULT OnChildNotify(MainWindow& w, NMHDR* header, bool& handled);
bool TreeDragMessage(MainWindow& w, UINT message, WPARAM wParam, LPARAM lParam);
// The account pop-up for the tree node at the point (screen; -1,-1 from the keyboard), or
// null when none applies.
HMENU TreeContextMenuAt(MainWindow& w, POINT screen);
// The list item with the focus, or null.
MailItem* FocusedListItem(MainWindow& w);
// Column widths of the list into the settings before the exit save.
void StoreListColumnWidths(MainWindow& w);
// Refills the list with the shown box.
void FillMailList(MainWindow& w);

// Asks for the body of an item shown without one (the single-item fetch of the cycle);
// false when it could not start.
bool RequestItemBody(MainWindow& w, int box, MailItem* item);

// --- Viewer, HTML view and attachments. ---
void OpenItemInViewer(MainWindow& w, int box, MailItem* item);
void OpenHtmlPartInBrowser(MainWindow& w, int box, MailItem* item);

// --- Composer. ---
// The text after the "/a:" switch of a command line: a mailto: URL or recipients, which the
// composer parses with the "mailbox" and "attach" fields allowed.
void OpenComposerFromCommandLine(MainWindow& w, const std::wstring& text);
// A send-box item opened from the list.
void OpenItemInComposer(MainWindow& w, MailItem* item);
// A new message to recipients (or a mailto: URL) from inside the program: no "mailbox" or
// "attach" fields.
void OpenComposerToRecipients(MainWindow& w, const std::wstring& text);
// The viewer's reply (40028), reply to all (40068) and the address information's reply to
// picked addresses (`target`, empty for the usual recipients); true when a composer opened.
bool ReplyFromViewer(MainWindow& w, int box, MailItem& item, bool all, const std::wstring& target);
// A mail address or mailto: text from a message (viewer links, address information): a new
// message without the command line's "mailbox" and "attach" fields; true when it opened.
bool ComposeToAddress(MainWindow& w, int box, const std::wstring& text);

// --- Account pages (first start). ---
// Opens the account settings of a new account; false when cancelled.
bool OpenFirstAccountSettings(MainWindow& w, int index);

}  // namespace velmo
