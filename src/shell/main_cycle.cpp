#include "shell/main_cycle.h"

#include <commctrl.h>

#include <algorithm>

#include "config/options.h"
#include "net/socket_wait.h"
#include "shell/command_handlers.h"
#include "shell/foreground.h"
#include "shell/main_window.h"
#include "shell/push_folder_check.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"
#include "shell/viewer_host.h"
#include "shell/window_seams.h"

namespace velmo {
namespace {

constexpr int kMainRequester = 0;

MainCycle* CycleOf(MainWindow& w) { return w.CycleRuns(); }

// The box the list was filled from and the box selected in the state must both match, so rows are
// not touched while the two disagree. Negative boxes are refused first, so -1 cannot match a list
// or selection that also holds -1.
bool ShowsBox(MainWindow& w, int box) {
  return box >= 0 && w.List() && w.List()->ShownBox() == box && w.State().SelectedBox == box;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The host.

MainCycleHost::MainCycleHost(MainWindow& main) : WindowCycleHost(main.Handle()), main_(main) {}

void MainCycleHost::ShowStatus(const std::wstring& text) {
  status_ = text;
  statusPending_ = true;
  ShowAtTick();
}

// A fast server sends hundreds of messages a second; the window is brought up to date once
// per tick, and at once when the last update is older than a tick.
void MainCycleHost::ShowAtTick() {
  if (GetTickCount64() - shownAt_ >= kReceiveTickInterval) return ShowReceived();
  if (tickSet_) return;
  tickSet_ = ::SetTimer(main_.Handle(), kTimerReceiveTick, kReceiveTickInterval, nullptr) != 0;
  if (!tickSet_) ShowReceived();
}

void MainCycleHost::ShowReceived() {
  if (tickSet_) ::KillTimer(main_.Handle(), kTimerReceiveTick);
  tickSet_ = false;
  shownAt_ = GetTickCount64();
  if (statusPending_) {
    statusPending_ = false;
    if (HWND status = main_.Children().StatusBar)
      SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(status_.c_str()));
  }
  if (pending_.box < 0 && !countsPending_) return;
  const PendingRows rows = pending_;
  pending_ = PendingRows{};
  countsPending_ = false;
  if (rows.box >= 0) ShowRows(rows);
  RefreshStatusCounts(main_);
}

// Rows from `from` on wait for the tick; rows of another box are shown first.
void MainCycleHost::QueueRows(int box, int from) {
  if (pending_.box >= 0 && pending_.box != box) ShowReceived();
  if (pending_.box == box) {
    pending_.from = std::min(pending_.from, from);
    return;
  }
  pending_.box = box;
  pending_.from = from;
}

void MainCycleHost::ShowRows(const PendingRows& rows) {
  MailList* list = main_.List();
  if (!list || !ShowsBox(main_, rows.box)) return;  // another box's fill took them in
  if (!list->AppendListRows(rows.box, rows.from)) FillMailList(main_);
  if (rows.redraw) InvalidateRect(list->Window(), nullptr, FALSE);
  if (rows.first) {
    const int row = list->FindRowOfItem(rows.first);
    if (row >= 0) list->SelectOnly(row, true);
  }
  // One line per received message, as if each had scrolled on its own.
  if (CurrentOptions().RecvScroll == 1) list->ScrollLines(rows.count);
}

void MainCycleHost::ReportError(const CycleError& error) {
  // The state is copied on both sides of the base call: first so that code reading ShellState
  // during the report sees the run as it stands, then again because the run may have changed
  // meanwhile.
  MirrorCycleState(main_);
  WindowCycleHost::ReportError(error);
  MirrorCycleState(main_);
}

void MainCycleHost::SessionStarted(int, SessionKind) {
  MirrorCycleState(main_);
  main_.SetTrayIcon(TrayFace::kBusy);
  main_.RefreshCommandStates();
}

void MainCycleHost::SessionEnded(int box, SessionKind, const SessionEnd&) {
  ShowReceived();
  MirrorCycleState(main_);
  // Rows the session added without telling (or out of step) are brought in now.
  if (ShowsBox(main_, box) && main_.List()->RowCount() != main_.Boxes().Box(box)->ItemCount())
    FillMailList(main_);
  RefreshStatusCounts(main_);
  main_.RefreshCommandStates();
}

void MainCycleHost::ShowFirstDeleteMarked(int box) {
  main_.ShowBoxAt(box);
  MailList* list = main_.List();
  const MailBox* shown = main_.Boxes().Box(box);
  // Checked again after the switch, since asking for the box does not prove that the list now
  // shows it.
  if (!list || !shown || !ShowsBox(main_, box)) return;
  for (const ItemPtr& item : shown->Items) {
    // The search follows the order of the box's items, not of the sorted rows, so the row selected
    // need not be the topmost marked one. A marked item without a row is passed over.
    if (!item || item->Mark != kItemDeleteMark) continue;
    const int row = list->FindRowOfItem(item.get());
    if (row < 0) continue;
    list->SelectOnly(row, true);
    SetFocus(list->Window());
    return;
  }
}

void MainCycleHost::Pop3EventFor(int box, const Pop3Event& event) {
  if (event.kind == Pop3EventKind::kItemsRemoving) {
    AnnounceRemoving(box, event.items);
    return;
  }
  MailList* list = main_.List();
  if (!list || !ShowsBox(main_, box)) return;
  switch (event.kind) {
    case Pop3EventKind::kItemAdded:
      rowsAdded_ = true;
      QueueRows(box, list->RowCount());
      ++pending_.count;
      if (event.first) pending_.first = event.item;
      ShowAtTick();
      break;
    case Pop3EventKind::kItemRefreshed:
      RedrawItem(event.item);
      break;
    default:
      break;
  }
}

void MainCycleHost::ImapEventFor(int box, const ImapEvent& event) {
  // A push folder check's box is not on display: only its holders hear of it.
  if (MailBox* temp = PushFolderTemp(); temp && main_.State().PushFolderBox == box) {
    if (event.kind == ImapEventKind::kItemsRemoving) {
      BoxChange change;
      change.Kind = BoxChangeKind::kRemoving;
      change.Box = temp;
      change.Items = event.items;
      main_.Changes().Raise(change);
    }
    return;
  }
  MailList* list = main_.List();
  const bool shown = list && ShowsBox(main_, box);
  switch (event.kind) {
    case ImapEventKind::kListUpdate:
      // Rows of the items already listed point at the same items (taken-over messages changed
      // in place and are redrawn); removals came as kItemsRemoving and left the list then.
      if (shown) {
        const int from = event.count >= 0 ? event.count : list->RowCount();
        if (main_.Boxes().Box(box)->ItemCount() > from) rowsAdded_ = true;
        QueueRows(box, from);
        pending_.redraw = true;
      }
      countsPending_ = true;
      ShowAtTick();
      break;
    case ImapEventKind::kItemUpdated:
      if (HWND viewer = ViewerWindowHandle())
        SendMessageW(viewer, WM_VIEW_ITEM_UPDATED, 0, reinterpret_cast<LPARAM>(event.item));
      // The row's dimming follows the item: redrawn, it is no longer drawn header-only.
      if (shown) RedrawItem(event.item);
      RefreshStatusCounts(main_);
      PostMessageW(main_.Handle(), WM_PREVIEW_REFRESH, 0, 0);
      break;
    case ImapEventKind::kItemsRemoving:
      AnnounceRemoving(box, event.items);
      break;
    case ImapEventKind::kCloseViewer:
      if (HWND viewer = ViewerWindowHandle()) SendMessageW(viewer, WM_CLOSE_FOR_EXIT, 0, 0);
      break;
    case ImapEventKind::kLargeSaved:
      RefreshStatusCounts(main_);
      PostMessageW(main_.Handle(), WM_PREVIEW_REFRESH, 0, 0);
      break;
    case ImapEventKind::kCatalogChanged:
      // The tree compares the catalog's generation when the preview refresh comes.
      PostMessageW(main_.Handle(), WM_PREVIEW_REFRESH, 0, 0);
      break;
    default:
      break;
  }
}

void MainCycleHost::SmtpEventFor(int, const SmtpEvent& event) {
  if (event.kind == SmtpEventKind::kItemChanged && ShowsBox(main_, kSendBoxIndex)) {
    RedrawItem(event.item);
    main_.SchedulePreviewRefresh();  // a sent item now has its date
  }
}

namespace {

// The requester learns how its fetch went: on success the follow-up's message, on failure
// the main window's failure message of that follow-up.
void PostFetchFollowUp(MainWindow& main, const FetchRequest& request, bool fetched) {
  const auto followUp = static_cast<FetchFollowUp>(request.followUp);
  const LPARAM item = reinterpret_cast<LPARAM>(request.item);
  const auto box = static_cast<WPARAM>(request.box);
  // The HTML view and attachment follow-ups carry this in wParam where the others carry the box,
  // so their receivers must not read it as a box index.
  const auto generation = static_cast<WPARAM>(request.generation);
  // Looked up when the fetch ends, not when it was asked for: a viewer closed in between gives
  // null, and the main window becomes the target.
  HWND viewer = request.fromViewer ? ViewerWindowHandle() : nullptr;
  HWND target = viewer ? viewer : main.Handle();
  switch (followUp) {
    case FetchFollowUp::kOpenViewer:
      if (fetched)
        PostMessageW(main.Handle(), WM_FETCH_DONE_VIEWER, box, item);
      else if (!viewer)
        PostMessageW(main.Handle(), WM_FETCH_FAILED_VIEWER, box, item);
      break;
    case FetchFollowUp::kBrowser:
      // A failed fetch for the browser posts nothing.
      if (fetched) PostMessageW(target, WM_FETCH_DONE_BROWSER, box, item);
      break;
    case FetchFollowUp::kHtmlView:
      PostMessageW(main.Handle(), fetched ? WM_FETCH_DONE_HTMLVIEW : WM_FETCH_FAILED_HTMLVIEW,
                   generation, item);
      break;
    case FetchFollowUp::kAttachments:
      PostMessageW(main.Handle(), fetched ? WM_FETCH_DONE_ATTACH : WM_FETCH_FAILED_ATTACH,
                   generation, item);
      break;
    default:
      break;
  }
}

}  // namespace

bool MainCycleHost::NewMailPromptOpen() const { return main_.State().PromptShowing; }

void MainCycleHost::FetchDone(const FetchRequest& request, bool fetched) {
  ShellState& state = main_.State();
  const bool itemGone = state.Fetch && !state.Fetch->item;
  state.Fetch.reset();
  main_.SchedulePreviewRefresh();
  if (itemGone) return;
  if (fetched && ShowsBox(main_, request.box)) RedrawItem(request.item);
  PostFetchFollowUp(main_, request, fetched);
}

void MainCycleHost::RunEnded(const RunEnd& end) {
  ShowReceived();
  WindowCycleHost::RunEnded(end);
  const bool autoRun = main_.State().AutoRun;
  MirrorCycleState(main_);
  TrayAfterRun(main_);
  if (MailList* list = main_.List(); list && list->ShownBox() == main_.State().SelectedBox) {
    const MailBox* shown = main_.Boxes().Box(list->ShownBox());
    if (shown && list->RowCount() != shown->ItemCount())
      FillMailList(main_);
    else if (rowsAdded_)
      list->ResortAfterRun();  // only new rows move the selection (a fetch keeps it)
  }
  rowsAdded_ = false;
  RefreshStatusCounts(main_);
  main_.RefreshCommandStates();
  main_.RefreshTitle();
  NotifyNewMail(main_, end.newMailCount, autoRun);
}

void MainCycleHost::PushRunEnded(int box, bool succeeded, int newMailCount) {
  ShowReceived();
  velmo::PushRunEnded(main_, box, succeeded, newMailCount);
}

// The items are freed right after the session's event: every holder lets go of them now.
void MainCycleHost::AnnounceRemoving(int box, const std::vector<const MailItem*>& items) {
  ShowReceived();  // no pending row may point at them
  if (const MailBox* account = main_.Boxes().Box(box)) {
    BoxChange change;
    change.Kind = BoxChangeKind::kRemoving;
    change.Box = account;
    change.Items = items;
    main_.Changes().Raise(change);
  }
  RefreshStatusCounts(main_);
}

void MainCycleHost::RedrawItem(const MailItem* item) {
  MailList* list = main_.List();
  if (!list || !item) return;
  const int row = list->FindRowOfItem(item);
  if (row >= 0) ListView_RedrawItems(list->Window(), row, row);
}

// ---------------------------------------------------------------------------------------
// The cycle and its routes.

void MainCycleDeleter::operator()(MainCycle* cycle) const { delete cycle; }

namespace {

std::unique_ptr<CycleSessions> OrRunners(MainWindow& main, std::unique_ptr<CycleSessions> given) {
  if (given) return given;
  auto runners = std::make_unique<RunnerSessions>(main.Handle(), CurrentOptions());
  runners->isShown = [&main](int box) { return ShowsBox(main, box); };
  return runners;
}

}  // namespace

// Members are built in their declared order: the cycle keeps company with the sessions and host it
// is given, so it comes last and is destroyed first. The runners pointer owns nothing and is null
// when the sessions are of another type.
MainCycle::MainCycle(MainWindow& main, std::unique_ptr<CycleSessions> sessions)
    : sessions_(OrRunners(main, std::move(sessions))),
      runners_(dynamic_cast<RunnerSessions*>(sessions_.get())),
      host_(main),
      cycle_(main.Boxes(), CurrentOptions(), *sessions_, host_) {}

// The copy goes one way, so a run flag changed only in ShellState is lost at the next call. For a
// session on box 3 SessionBox becomes 3, and with no session it becomes -1.
void MirrorCycleState(MainWindow& w) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) return;
  const CycleState& c = cycle->Run().State();
  ShellState& s = w.State();
  // While a prompt of a starting session is open the session has no box yet; the send box
  // stands in so that the window counts the session as running.
  s.SessionBox = c.SessionRunning ? (c.SessionBox >= 0 ? c.SessionBox : kSendBoxIndex) : -1;
  s.CycleActive = c.CycleActive;
  s.ChainRun = c.ChainRun;
  s.ExecuteRun = c.ExecuteRun;
  s.AutoRun = c.AutoRun;
  s.KeepHeaderRun = c.KeepHeaderRun;
  s.StartupRun = c.StartupRun;
  s.NewMailCount = c.NewMailCount;
  s.CyclePosition = c.CyclePosition;
  s.WaitTicks = c.WaitTicks;
  s.SendNowItem = c.SendNowItem;
  s.ModalErrorOpen = c.ModalErrorOpen;
}

void RouteSocketEvent(MainWindow& w, WPARAM socket, LPARAM event) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle || !cycle->Runners()) return;
  cycle->Runners()->OnSocketEvent(static_cast<SOCKET>(socket), WSAGETSELECTEVENT(event),
                                  WSAGETSELECTERROR(event));
}

void DeliverSessionEnd(MainWindow& w) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle || !cycle->Runners()) return;
  cycle->Runners()->DeliverEnd();
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

void ShowReceivedNow(MainWindow& w) {
  if (MainCycle* cycle = CycleOf(w)) {
    cycle->Host().ShowReceived();
  } else {
    KillTimer(w.Handle(), kTimerReceiveTick);
  }
}

void CycleTimer(MainWindow& w, int id) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) {
    // Without a cycle nothing would ever answer this timer, and it would go on firing.
    KillTimer(w.Handle(), static_cast<UINT_PTR>(id));
    return;
  }
  if (w.State().ExitInProgress) return;
  cycle->Run().OnTimer(id);
  MirrorCycleState(w);
}

void StopCycle(MainWindow& w) {
  TakeCancel();
  if (MainCycle* cycle = CycleOf(w)) cycle->Run().Stop();
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

void StopCycleForExit(MainWindow& w) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) return;
  Cycle& run = cycle->Run();
  run.Stop();
  if (run.Busy()) {
    cycle->Sessions().Abort(std::wstring());
    if (cycle->Runners()) cycle->Runners()->DeliverEnd();
  }
  // The minute timer stays: its ticks wait while the exit runs, and an exit the user called
  // off must go on checking.
  for (int timer :
       {kSendCycleTimer, kSendNowTimer, kCheckCycleTimer, kExecuteCycleTimer, kTimeoutTimer})
    KillTimer(w.Handle(), static_cast<UINT_PTR>(timer));
  cycle->Host().ShowReceived();
  MirrorCycleState(w);
}

// ---------------------------------------------------------------------------------------
// The window's calls into the cycle.

void StepSendCycle(MainWindow& w) { CycleTimer(w, kSendCycleTimer); }
// A step takes the same path as a timer tick, so it is ignored during exit and mirrored
// afterwards.
void StepSendNow(MainWindow& w) { CycleTimer(w, kSendNowTimer); }
void StepCyclicCheck(MainWindow& w) { CycleTimer(w, kCheckCycleTimer); }
void StepCyclicExecute(MainWindow& w) { CycleTimer(w, kExecuteCycleTimer); }
void CountAutoCheckMinute(MainWindow& w) { CycleTimer(w, kAutoCheckTimer); }

void StartSendNow(MainWindow& w, MailItem* item) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle || !item) return;
  cycle->Run().SendNow(item);
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

bool RequestItemBody(MainWindow& w, int box, MailItem* item) {
  // With kNone no follow-up message is posted; the result shows through the redraw and preview
  // refresh in FetchDone.
  return RequestItemBodyFor(w, box, item, FetchFollowUp::kNone, false, false);
}

bool RequestItemBodyFor(MainWindow& w, int box, MailItem* item, FetchFollowUp followUp,
                        bool fromViewer, bool allowsPartial, int generation) {
  MainCycle* cycle = CycleOf(w);
  // State().Fetch doubles as the lock that keeps on-demand fetches to one at a time.
  if (!cycle || !item || w.State().Fetch) return false;
  FetchRequest request;
  request.requester = kMainRequester;
  request.fromViewer = fromViewer;
  request.box = box;
  request.item = item;
  request.followUp = static_cast<int>(followUp);
  request.allowsPartial = allowsPartial;
  request.generation = generation;
  // Set before the call because the fetch may finish, and FetchDone clear it, before FetchBody
  // returns.
  w.State().Fetch = request;
  const bool started = cycle->Run().FetchBody(request);
  // Cleared only if it still names this item, so a request that took its place meanwhile is kept.
  if (!started && w.State().Fetch && w.State().Fetch->item == item) w.State().Fetch.reset();
  MirrorCycleState(w);
  w.RefreshCommandStates();
  return started;
}

void CloseSessionConnection(MainWindow& w) {
  MarkSessionEnded(w.State());
  KillTimer(w.Handle(), kTimerSessionTimeout);
}

// ---------------------------------------------------------------------------------------
// The commands.

void CheckSelectedAccount(MainWindow& w, const CommandCall&) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) return;
  cycle->Run().CheckOne(w.State().SelectedBox);
  // The mirror comes before the refresh; the other way round the commands would show the state
  // from before the check.
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

void ExecuteSelectedBox(MainWindow& w, const CommandCall&) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) return;
  // GetKeyState sets the top bit while the key is down, which makes the SHORT negative.
  const bool keepHeader = GetKeyState(VK_SHIFT) < 0;
  cycle->Run().ExecuteOne(w.State().SelectedBox, keepHeader);
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

void StartCyclicCheck(MainWindow& w, const CommandCall& call) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) return;
  // The start-up posts the command with 1.
  cycle->Run().CyclicCheck(call.LParam == 1);
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

void StartCyclicExecute(MainWindow& w, const CommandCall&) {
  MainCycle* cycle = CycleOf(w);
  if (!cycle) return;
  // Read once and handed over, so releasing Shift later does not alter the choice.
  const bool keepHeader = GetKeyState(VK_SHIFT) < 0;
  cycle->Run().CyclicExecute(keepHeader);
  MirrorCycleState(w);
  w.RefreshCommandStates();
}

}  // namespace velmo
