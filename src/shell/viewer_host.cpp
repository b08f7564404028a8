// The viewer object lives here for the life of the process; its window comes and goes.
#include "shell/viewer_host.h"

#include <memory>

#include "config/options.h"
#include "res/resource_ids.h"
#include "shell/app_wiring.h"
#include "shell/composer_host.h"
#include "shell/fonts.h"
#include "shell/main_cycle.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/main_window_children.h"
#include "shell/shell_messages.h"
#include "ui/viewer_window.h"

namespace velmo {
namespace {

class MainViewerHost : public ViewerHost {
 public:
  explicit MainViewerHost(velmo::MainWindow& w) : w_(w) {}
  MailList* List() override { return w_.List(); }
  HWND MainWindow() override { return w_.Handle(); }
  void ItemStateChanged() override {
    RefreshStatusCounts(w_);
    w_.RefreshCommandStates();
    w_.SchedulePreviewRefresh();
  }
  bool SessionRunsFor(int box) override {
    const CycleState& run = w_.RunState();
    return SessionRuns(run) && run.ExecuteRun && RunningSessionBox(run) == box;
  }
  void ShowBox(int index) override { w_.ShowBoxAt(index); }
  // Opening a header-only item may take the first part only; the browser needs it whole.
  bool FetchBody(int box, MailItem& item, bool forBrowser) override {
    return RequestItemBodyFor(w_, box, &item,
                              forBrowser ? FetchFollowUp::kBrowser : FetchFollowUp::kOpenViewer,
                              false, !forBrowser);
  }
  bool Reply(int box, MailItem& item, bool all, const std::wstring& target) override {
    return ReplyFromViewer(w_, box, item, all, target);
  }
  bool ComposeTo(int box, const std::wstring& address) override {
    return ComposeToAddress(w_, box, address);
  }
  bool ChooseBodyFont() override {
    const HFONT before = velmo::BodyFont();
    ChooseListOrBodyFont(w_.Handle(), false);
    return velmo::BodyFont() != before;
  }
  HFONT ListFont() override { return velmo::ListFont(); }
  HFONT BodyFont() override { return velmo::BodyFont(); }
  AttachmentPrompts& Prompts() override { return prompts_; }

 private:
  velmo::MainWindow& w_;
  DialogStoreUi store_;
  WindowsAttachmentPrompts prompts_{store_, &velmo::ListFont};
};

struct Viewer {
  explicit Viewer(MainWindow& w) : host(w), window(w.Boxes(), CurrentOptions(), host) {
    window.ListenTo(w.Changes());
  }
  MainViewerHost host;
  ViewerWindow window;
};

std::unique_ptr<Viewer>& TheViewer() {
  static std::unique_ptr<Viewer> viewer;
  return viewer;
}

// The first call builds the viewer with w, its boxes and the current options. Later calls return
// the same object and ignore w.
ViewerWindow& ViewerOf(MainWindow& w) {
  std::unique_ptr<Viewer>& viewer = TheViewer();
  if (!viewer) viewer = std::make_unique<Viewer>(w);
  return viewer->window;
}

}  // namespace

void OpenViewerFor(MainWindow& w, int, MailItem& item) {
  ViewerWindow& viewer = ViewerOf(w);
  const bool existed = viewer.Window() != nullptr;
  viewer.OpenMessage(item, false, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
  if (!existed && viewer.Window()) {
    ApplyMenuFontToWindow(viewer.Window());
    ApplyCaptionsToCompanion(viewer.Window());
  }
}

void OpenHtmlPageFor(MainWindow& w, int box, MailItem& item) {
  ViewerOf(w).OpenHtmlInBrowser(box, item);
}

void OpenItemInViewer(MainWindow& w, int box, MailItem* item) {
  if (item) OpenViewerFor(w, box, *item);
}

void OpenHtmlPartInBrowser(MainWindow& w, int box, MailItem* item) {
  if (item) OpenHtmlPageFor(w, box, *item);
}

void OpenFocusedInViewer(MainWindow& w, bool warnWithoutBody) {
  if (MailList* list = w.List()) list->OpenFocused(warnWithoutBody);
}

void SearchFocusedInViewer(MainWindow& w, bool again) {
  if (w.Boxes().Selected == kSendBoxIndex) return;
  MailItem* item = FocusedListItem(w);
  // An item without a body is left alone here; no fetch is started for it.
  if (!item || !item->Body) return;
  ViewerWindow& viewer = ViewerOf(w);
  if (!viewer.Show(*item)) return;
  viewer.ExecuteCommand(again ? IDM_FIND_NEXT : IDM_FIND);
}

HWND ViewerWindowHandle() {
  const std::unique_ptr<Viewer>& viewer = TheViewer();
  // Does not go through ViewerOf, so asking for the handle never creates the viewer.
  return viewer ? viewer->window.Window() : nullptr;
}

MailItem* ViewerShownItem() {
  const std::unique_ptr<Viewer>& viewer = TheViewer();
  return viewer && viewer->window.Window() ? viewer->window.ShownItem() : nullptr;
}

}  // namespace velmo
