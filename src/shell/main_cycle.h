#pragma once
// The receive and send cycle of the main window: the cycle, its sessions and the host that
// shows the run in the window (status bar, list, menus, tray, new-mail notification).
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <memory>
#include <string>

#include "shell/cycle.h"
#include "shell/runner_sessions.h"
#include "shell/window_cycle_host.h"

namespace velmo {

class MainWindow;

class MainCycleHost : public WindowCycleHost {
 public:
  explicit MainCycleHost(MainWindow& main);

  void ShowStatus(const std::wstring& text) override;
  void ReportError(const CycleError& error) override;
  void SessionStarted(int box, SessionKind kind) override;
  void SessionEnded(int box, SessionKind kind, const SessionEnd& end) override;
  void ShowFirstDeleteMarked(int box) override;
  void Pop3EventFor(int box, const Pop3Event& event) override;
  void SmtpEventFor(int account, const SmtpEvent& event) override;
  void ImapEventFor(int box, const ImapEvent& event) override;
  bool NewMailPromptOpen() const override;
  void FetchDone(const FetchRequest& request, bool fetched) override;
  void RunEnded(const RunEnd& end) override;
  void PushRunEnded(int box, bool succeeded, int newMailCount) override;

  // What the session received since the last tick goes to the window: the rows in one
  // append, the first new row selected, the counts and the latest status text once.
  void ShowReceived();

 private:
  struct PendingRows {
    int box = -1;
    int from = 0;  // the list's row count before the first of them
    int count = 0;
    const MailItem* first = nullptr;  // the check's first new item, when among them
    bool redraw = false;              // items already listed changed in place
  };

  void RedrawItem(const MailItem* item);
  void AnnounceRemoving(int box, const std::vector<const MailItem*>& items);
  void ShowAtTick();
  void ShowRows(const PendingRows& rows);
  void QueueRows(int box, int from);

  MainWindow& main_;
  bool rowsAdded_ = false;  // the run inserted rows into the shown list: re-sort at its end
  PendingRows pending_;
  std::wstring status_;
  bool statusPending_ = false;
  bool countsPending_ = false;
  bool tickSet_ = false;
  unsigned long long shownAt_ = 0;
};

// The cycle with its sessions and host, made by the creation step. Tests hand in other
// sessions; the window's own are the POP3 and SMTP runners on its connection.
class MainCycle {
 public:
  MainCycle(MainWindow& main, std::unique_ptr<CycleSessions> sessions);
  MainCycle(const MainCycle&) = delete;
  MainCycle& operator=(const MainCycle&) = delete;

  Cycle& Run() { return cycle_; }
  MainCycleHost& Host() { return host_; }
  CycleSessions& Sessions() { return *sessions_; }
  // Null when other sessions were handed in.
  RunnerSessions* Runners() { return runners_; }

 private:
  std::unique_ptr<CycleSessions> sessions_;
  RunnerSessions* runners_ = nullptr;
  MainCycleHost host_;
  Cycle cycle_;
};

// The cycle's run state copied into the shell state that the command table reads.
void MirrorCycleState(MainWindow& w);
// WM_SOCKET_EVENT and the runners' session-ended message.
void RouteSocketEvent(MainWindow& w, WPARAM socket, LPARAM event);
void DeliverSessionEnd(MainWindow& w);
// Timers 2 to 7.
void CycleTimer(MainWindow& w, int id);
// The stop command (40016).
void StopCycle(MainWindow& w);
// At exit: the session ends at once.
void StopCycleForExit(MainWindow& w);

// What a requester does once a body fetched on demand arrived (or failed).
enum class FetchFollowUp { kNone, kOpenViewer, kBrowser, kHtmlView, kAttachments };
// The on-demand fetch of one item's body with its follow-up; fromViewer: asked by the viewer
// window (no busy message); allowsPartial: the partial limit may apply. False when it could
// not start (the failure follow-up is posted then).
bool RequestItemBodyFor(MainWindow& w, int box, MailItem* item, FetchFollowUp followUp,
                        bool fromViewer, bool allowsPartial, int generation = 0);

// 40019 on an IMAP account: backup of the cache, a new empty one, then a check (40001).
void RebuildImapList(MainWindow& w);
// Its menu text follows the selected account's kind.
void ApplyResetItemText(MainWindow& w);
// The success text with the data folder (ending in "\") and the backup file name.
std::wstring FormatRebuilt(const std::wstring& folder, const std::wstring& backup);

}  // namespace velmo
