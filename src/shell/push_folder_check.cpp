#include "shell/push_folder_check.h"

#include <memory>

#include "config/options.h"
#include "core/box_change.h"
#include "imap/imap_folders.h"
#include "imap/imap_identity.h"
#include "imap/push/preview_program.h"
#include "imap/push/push_accounts.h"
#include "imap/push/push_scheduler.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/new_mail_prompt.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"
#include "store/box_file.h"
#include "store/paths.h"

namespace velmo {
namespace {

// The run in progress: its append state, and for a push folder check the account it
// belongs to (by identity) and the temporary box of another folder.
class PushRun final : public BoxChangeHolder {
 public:
  void Hold(BoxChanges& changes, const MailBox& account) {
    if (changes_) changes_->Unsubscribe(*this);
    changes_ = &changes;
    account_ = &account;
    changes.Subscribe(*this);
  }
  void Release() {
    if (changes_) changes_->Unsubscribe(*this);
    changes_ = nullptr;
    account_ = nullptr;
    temp.reset();
  }
  const MailBox* Account() const { return account_; }

  void OnBoxChange(const BoxChange& change) override {
    if (change.Kind == BoxChangeKind::kRemoving && change.BoxGoes && change.Box == account_)
      account_ = nullptr;
  }

  std::unique_ptr<MailBox> temp;  // `PushFolderTemp`
  AppendState append;

 private:
  BoxChanges* changes_ = nullptr;
  const MailBox* account_ = nullptr;
};

PushRun& Run() {
  static PushRun run;
  return run;
}

PushScheduler& Scheduler(MainWindow& w) {
  return ProgramPushScheduler(w.Handle(), WM_IMAP_PUSH_NEWMAIL);
}

bool HasUsablePassword(const MailBox& account) {
  return account.GoogleOAuth == 1 || !account.Pass.view().empty() ||
         !account.TmpPass.view().empty();
}

// The folder's key as the account names it: the 64 hex digits of server, port, user and
// folder, so that another server or user never compares equal.
bool FolderKeyOf(const MailBox& account, const std::wstring& folder, std::wstring& key) {
  MailBox probe;
  static_cast<MailBoxRecord&>(probe) = account;
  probe.CurrentFolder = folder;
  return ImapFolderKey(probe, key);
}

int IndexOf(MainWindow& w, const MailBox* box) {
  if (!box) return -1;
  for (int i = kFirstAccountIndex; i < w.Boxes().Count(); ++i)
    if (w.Boxes().Box(i) == box) return i;
  return -1;
}

// Push connections make room for the check; with one connection the preview channel closes.
bool StartThroughCycle(MainWindow& w, int account, const PushStart& start) {
  MainCycle* cycle = w.CycleRuns();
  if (!cycle) return false;
  const int maxConnections = CurrentOptions().ImapMaxConnections;
  const bool preview = PreviewAccount() == account;
  if (preview && EffectiveMaxConnections(maxConnections) == 1) PreviewClose();
  Scheduler(w).BeforeReceive(account, maxConnections, preview && PreviewAccount() == account);
  const bool started = cycle->Run().PushCheck(account, start);
  w.RefreshCommandStates();
  return started;
}

// The fast-check record follows the save of the box it describes.
void TellFastCheck(MainWindow& w, bool saved) {
  MainCycle* cycle = w.CycleRuns();
  if (cycle && cycle->Runners()) cycle->Runners()->ImapBoxSaved(saved);
}

bool SaveFolderBox(MailBox& box, int index, const AppendState& append) {
  const std::wstring file = BoxFileName(box, index);
  return append.Valid ? StoreSaveAppending(file, box, append) : SaveBox(file, box, kSaveBodies);
}

// Take-up of a reported folder: the shown one is checked on the account's own box, another
// through PushFolderTemp with that folder's cache.
bool TakeUp(MainWindow& w, int index, const std::wstring& folder) {
  ShellState& s = w.State();
  PushRun& run = Run();
  if (index < kFirstAccountIndex || index >= w.Boxes().Count()) return false;
  const MailBox& account = *w.Boxes().Box(index);
  if (folder.empty() || folder.size() >= kImapFolderSize || account.ReceiveProtocol != 1 ||
      !ListedForNotification(account, folder))
    return false;
  const bool other = folder != ShownImapFolder(account);
  std::wstring key;
  if (!FolderKeyOf(account, folder, key)) return false;
  run.Release();
  run.append = AppendState{};
  const Options& options = CurrentOptions();
  if (other) {
    auto temp = std::make_unique<MailBox>();
    static_cast<MailBoxRecord&>(*temp) = account;
    temp->CurrentFolder = folder == ConfiguredImapFolder(account) ? std::wstring() : folder;
    temp->FolderKey.clear();
    temp->SaveState = BoxSaveState{};
    temp->RepairedOnLoad = temp->MailCnt = temp->MailSize = temp->NewMail = temp->Unread = 0;
    if (!ImapFolderKeyForShown(*temp, temp->FolderKey)) return false;
    const std::wstring file = BoxFileName(*temp, index);
    const bool loaded =
        options.MaildirMode != 0 ? StoreLoadHeaders(file, *temp, run.append) : LoadBox(file, *temp);
    if (!loaded) {
      run.append = AppendState{};
      return false;
    }
    run.temp = std::move(temp);
  } else if (options.MaildirMode != 0) {
    run.append = StoreCaptureAppendState(BoxFileName(account, index), account);
  }
  run.Hold(w.Changes(), account);
  s.PushFolderBox = index;
  s.PushFolder = folder;
  s.PushFolderOther = other;
  s.PushFolderKey = key;
  return true;
}

// The finish step's guards: the same account, cache, folder and (for the shown folder) the
// same folder still on display.
bool StillTheSameFolder(MainWindow& w, int index) {
  const ShellState& s = w.State();
  const MailBox* account = w.Boxes().Box(index);
  if (!account || account->ReceiveProtocol != 1) return false;
  PushRun& run = Run();
  if (run.temp && account->ReceiveCacheId != run.temp->ReceiveCacheId) return false;
  std::wstring key;
  if (!FolderKeyOf(*account, s.PushFolder, key) || key != s.PushFolderKey) return false;
  return s.PushFolderOther || ShownImapFolder(*account) == s.PushFolder;
}

void NotifyFolderMail(MainWindow& w, int index, const std::wstring& folder) {
  const ShellState& s = w.State();
  PushNotification(w, index, folder);
  HWND prompt = NewMailPromptWindow();
  if (prompt && CurrentOptions().ShowNewMailMessgae == 1 && !w.RunState().ModalErrorOpen && !s.PromptShowing)
    PostMessageW(prompt, WM_NEWMAIL_SHOW, 1, 0);
}

}  // namespace

bool ListedForNotification(const MailBox& account, const std::wstring& folder) {
  if (account.ImapNotifyFolders.empty()) return false;
  if (folder == kInboxName) return true;
  for (const std::wstring& name : FolderListNames(account.ImapNotifyFolders))
    if (name == folder) return true;
  return false;
}

MailBox* PushFolderTemp() { return Run().temp.get(); }

bool StartPushCheck(MainWindow& w, int account) {
  const MailBox* box = w.Boxes().Box(account);
  if (!box || account < kFirstAccountIndex) return false;
  PushRun& run = Run();
  run.Release();
  PushStart start;
  start.fastCheckFile = BoxFileName(*box, account);
  start.incrementalList = CurrentOptions().MaildirMode != 0;
  start.hasCatalog = CurrentImapCatalog().Names(*box) != nullptr;
  run.append =
      start.incrementalList ? StoreCaptureAppendState(start.fastCheckFile, *box) : AppendState{};
  return StartThroughCycle(w, account, start);
}

bool StartPushFolderCheck(MainWindow& w, int account, const std::wstring& folder) {
  const MailBox* box = w.Boxes().Box(account);
  if (!box || !HasUsablePassword(*box) || !TakeUp(w, account, folder)) {
    Scheduler(w).FolderChecked(account, folder, false);
    return false;
  }
  PushStart start;
  start.folderCheck = true;
  start.folderBox = Run().temp.get();
  start.fastCheckFile = BoxFileName(start.folderBox ? *start.folderBox : *box, account);
  // Every way the check ends, a failed start included, comes back through PushRunEnded.
  return StartThroughCycle(w, account, start);
}

void PushRunEnded(MainWindow& w, int account, bool succeeded, int newMailCount) {
  if (w.State().PushFolderBox >= kFirstAccountIndex)
    return FinishPushFolderCheck(w, succeeded, newMailCount);
  const Options& options = CurrentOptions();
  MailBox* box = w.Boxes().Box(account);
  bool saved = false;
  if (succeeded && box && account >= kFirstAccountIndex &&
      (options.MaildirMode != 0 || options.ListSaveMode != 0)) {
    const std::wstring file = BoxFileName(*box, account);
    saved = options.MaildirMode != 0 ? StoreSaveAppending(file, *box, Run().append)
                                     : SaveBoxIfChanged(file, *box, options.ListSaveMode);
  }
  Run().append = AppendState{};
  TellFastCheck(w, saved);
  Scheduler(w).CheckDone(account, succeeded);
  if (succeeded && newMailCount > 0) PushNotification(w, account, std::nullopt);
}

void FinishPushFolderCheck(MainWindow& w, bool succeeded, int newMailCount) {
  ShellState& s = w.State();
  if (s.PushFolderBox < kFirstAccountIndex) return;
  PushRun& run = Run();
  const int index = IndexOf(w, run.Account());
  const std::wstring folder = s.PushFolder;
  if (succeeded) {
    succeeded = index >= kFirstAccountIndex && StillTheSameFolder(w, index);
    if (succeeded) {
      MailBox& box = run.temp ? *run.temp : *w.Boxes().Box(index);
      succeeded = SaveFolderBox(box, index, run.append);
      if (succeeded) CurrentImapCatalog().FolderMarkSet(box, index, BoxHasNewMail(box));
    }
  }
  const int reported = index >= kFirstAccountIndex ? index : s.PushFolderBox;
  run.Release();
  run.append = AppendState{};
  s.PushFolderBox = -1;
  s.PushFolderOther = false;
  s.PushFolderKey.clear();
  TellFastCheck(w, succeeded);
  Scheduler(w).FolderChecked(reported, folder, succeeded);
  if (succeeded && newMailCount > 0) NotifyFolderMail(w, index, folder);
  s.PushFolder.clear();
  w.SchedulePreviewRefresh();
}

}  // namespace velmo
