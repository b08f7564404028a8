// 4921 and 4932: which IMAP folders the tree shows and which ones push watches.
#include <windows.h>

#include "config/options.h"
#include "imap/imap_folders.h"
#include "imap/imap_identity.h"
#include "shell/command_handlers.h"
#include "shell/engine_bridge.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/main_window_children.h"
#include "ui/dialogs/imap_folders_dialog.h"
#include "ui/imap_folder_messages.h"

namespace velmo {
namespace {

bool MayEdit(const MainWindow& w, int index, const MailBox* account) {
  const ShellState& s = w.State();
  return account && index >= kFirstAccountIndex && account->ReceiveProtocol == 1 &&
         !IsBusyForReorganising(s, w.RunState()) && s.SelectedBox == index;
}

void Say(MainWindow& w, const wchar_t* text, UINT icon) {
  MessageBoxW(w.Handle(), text, imap_folder_msg::kCaption, MB_OK | icon);
}

// The shown folder was just hidden: the account shows INBOX again.
bool ShowInboxIfHidden(MainWindow& w, int index, MailBox& account) {
  if (!IsHiddenFolder(account, ShownImapFolder(account))) return true;
  for (const ItemPtr& item : account.Items)
    if (item && item->EditWindow) return false;  // a composer holds one of its items
  std::wstring error;
  if (!SwitchImapFolder(account, index, kInboxName, error)) return false;
  FillMailList(w);
  return true;
}

void EditImapFolders(MainWindow& w, bool notify) {
  const int index = w.State().SelectedBox;
  MailBox* account = w.Boxes().Box(index);
  if (!MayEdit(w, index, account)) return;
  const std::vector<std::wstring>* names = CurrentImapCatalog().Names(*account);
  if (!names || names->empty()) {
    Say(w, imap_folder_msg::kNoCatalog, MB_ICONINFORMATION);
    return;
  }
  Options& options = CurrentOptions();
  std::wstring& list = notify ? account->ImapNotifyFolders : account->ImapHiddenFolders;
  ImapFoldersDialogState state;
  state.notify = notify;
  state.rows = ImapFolderRows(*names, list, notify);
  state.oldList = list;
  state.fontName = options.DialogFont.name;
  state.fontSize = InitialImapFolderFontSize(options.ImapFolderFontSize, options.DialogFont.size);
  state.width = options.ImapFolderWidth;
  state.height = options.ImapFolderHeight;
  if (ShowImapFoldersDialog(w.Handle(), state) != IDOK) return;
  if (!MayEdit(w, index, w.Boxes().Box(index)) || w.Boxes().Box(index) != account) {
    Say(w, imap_folder_msg::kRunStarted, MB_ICONWARNING);
    return;
  }
  const std::wstring oldList = list;
  const int oldFont = options.ImapFolderFontSize;
  const int oldWidth = options.ImapFolderWidth, oldHeight = options.ImapFolderHeight;
  list = state.newList;
  options.ImapFolderFontSize = state.fontSize;
  options.ImapFolderWidth = state.width;
  options.ImapFolderHeight = state.height;
  bool ok = notify || ShowInboxIfHidden(w, index, *account);
  if (ok) ok = SaveSettingsNow(w.Handle(), w.Boxes());
  if (!ok) {
    list = oldList;
    options.ImapFolderFontSize = oldFont;
    options.ImapFolderWidth = oldWidth;
    options.ImapFolderHeight = oldHeight;
    Say(w, imap_folder_msg::kSaveFailed, MB_ICONWARNING);
  }
  if (MainPanes* panes = w.Panes()) panes->Tree().RefreshTree();
  w.ShowBoxAt(index);
}

}  // namespace

void ImapFolderDisplaySettings(MainWindow& w, const CommandCall&) { EditImapFolders(w, false); }
void ImapFolderNotifySettings(MainWindow& w, const CommandCall&) { EditImapFolders(w, true); }

}  // namespace velmo
