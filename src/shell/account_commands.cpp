// The account commands that open the account sheet: "設定(&O)..." (40048), "追加(&N)..."
// (40022) and the first start.
#include "imap/imap_folders.h"
#include "shell/account_pages.h"
#include "shell/command_handlers.h"
#include "shell/engine_bridge.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "store/box_file.h"
#include "ui/account_sheet_model.h"
#include "ui/dialogs/account_messages.h"
#include "ui/dialogs/account_sheet.h"

namespace velmo {
namespace {

ProtocolSwitchPorts SwitchPorts(MainWindow& w, int index) {
  ProtocolSwitchPorts ports;
  ports.message = [&w](const std::wstring& text, const std::wstring& caption, UINT type) {
    if (type & MB_ICONERROR) {
      w.ShowError(text);
      return IDOK;
    }
    return MessageBoxW(w.Handle(), text.c_str(), caption.c_str(), type);
  };
  ports.save = [](MailBox& box, const std::wstring& name) {
    return SaveBox(name, box, kSaveBodies);
  };
  ports.load = [](MailBox& box, const std::wstring& name) { return LoadBox(name, box); };
  // No holder may keep the items that are about to be freed.
  ports.releaseViews = [&w, index] {
    if (const MailBox* box = w.Boxes().Box(index)) w.Changes().RemovingAll(*box, false);
  };
  ports.refresh = [&w] { InvalidateRect(w.Handle(), nullptr, FALSE); };
  return ports;
}

FolderDisplayPorts FolderPorts(MainWindow& w, int index) {
  FolderDisplayPorts ports;
  ports.switchFolder = [&w, index](const std::wstring& folder) {
    return w.Panes() && w.Panes()->SwitchFolder(index, folder);
  };
  ports.isHidden = [&w, index](const std::wstring& folder) {
    const MailBox* box = w.Boxes().Box(index);
    return box && IsHiddenFolder(*box, folder);
  };
  return ports;
}

// The account's folder display after the sheet: a hidden folder gives way to INBOX, and the
// tree follows at the next refresh. False when that switch failed.
bool RefreshFolderDisplay(MainWindow& w, int index) {
  const MailBox* box = w.Boxes().Box(index);
  const bool switched = !box || ReturnToInboxIfHidden(*box, FolderPorts(w, index));
  w.SchedulePreviewRefresh();
  return switched;
}

// The sheet for one account; true when it was confirmed (the account is then updated, shown
// and the settings saved).
bool EditAccount(MainWindow& w, int index) {
  MailBox* box = w.Boxes().Box(index);
  if (!box || index < kFirstAccountIndex) return false;
  // The sheet edits the configured folder: the account shows that one while it is open.
  if (!ShowConfiguredFolder(*box, FolderPorts(w, index))) {
    MessageBoxW(w.Handle(), account_msg::kFolderSwitchFailed, L"Velmo Plus",
                MB_OK | MB_ICONWARNING);
    return false;
  }
  AccountSheetFields fields = FieldsFromBox(*box);
  if (!ShowAccountSheet(w.Handle(), *box, fields)) {
    RefreshFolderDisplay(w, index);
    return false;
  }
  ConfirmSheet(fields, *box, index, SwitchPorts(w, index));
  w.Changes().Rebuilt(*box);
  if (w.Boxes().Hooks.ReplaceEntry) w.Boxes().Hooks.ReplaceEntry(index, AccountEntryLabel(*box));
  // A failed folder switch leaves the selection as it is.
  if (RefreshFolderDisplay(w, index)) w.ShowBoxAt(index);
  if (!SaveSettingsNow(w.Handle(), w.Boxes())) w.ShowError(account_msg::kSettingsSaveFailed);
  return true;
}

// A new account that the sheet did not confirm goes again.
void RemoveNewAccount(MainWindow& w, int index, int previous) {
  if (const MailBox* box = w.Boxes().Box(index)) w.Changes().BoxGoing(*box);
  DeleteAccount(w.Boxes(), index);
  w.ShowBoxAt(w.Boxes().Box(previous) ? previous : kSaveBoxIndex);
}

}  // namespace

void OpenAccountSettings(MainWindow& w, const CommandCall&) {
  EditAccount(w, w.State().SelectedBox);
  w.RefreshCommandStates();
}

void AddAccountCommand(MainWindow& w, const CommandCall&) {
  const int previous = w.State().SelectedBox;
  const int index = AddAccount(w.Boxes(), true);
  if (index < 0) return;
  w.ShowBoxAt(index);
  if (!EditAccount(w, index)) RemoveNewAccount(w, index, previous);
  w.RefreshCommandStates();
}

bool OpenFirstAccountSettings(MainWindow& w, int index) {
  w.ShowBoxAt(index);
  // The first account stays when the sheet is cancelled: the program needs one.
  return EditAccount(w, index);
}

}  // namespace velmo
