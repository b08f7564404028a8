// "メールの保存形式..." (42017): the storage switch, with the main window's state as its peers.
#include "config/options.h"
#include "shell/app_wiring.h"
#include "shell/command_handlers.h"
#include "shell/main_window.h"
#include "shell/push_ticks.h"

namespace velmo {
namespace {

class WindowMigrationPeers final : public MigrationPeers {
 public:
  explicit WindowMigrationPeers(MainWindow& w) : w_(w) {}
  BoxList& Boxes() override { return w_.Boxes(); }
  // A run, a body fetch or push folder check (IMAP transfers), the exit, or a run's error box.
  bool Busy() override { return IsBusyForReorganising(w_.State(), w_.RunState()); }
  bool DataFolderChangePending() override {
    return CurrentOptions().DataFileDir != w_.DataFileDirAtStart();
  }
  void StopPushWorkers() override { StopPushWatchers(); }
  int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  }

 private:
  MainWindow& w_;
};

}  // namespace

void ChooseStorageForm(MainWindow& w, const CommandCall&) {
  WindowMigrationPeers peers(w);
  AppWiring wiring;
  RunStorageKindCommand(w.Handle(), peers, wiring);
  w.RefreshCommandStates();
}

}  // namespace velmo
