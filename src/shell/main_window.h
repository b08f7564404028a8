#pragma once
// The main window: owns the shell state and the box list; its procedure only routes each
// message to one named handler.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <memory>
#include <string>

#include "core/box_change.h"
#include "core/box_list.h"
#include "shell/commands.h"
#include "shell/shell_state.h"
#include "shell/tray.h"
#include "ui/mail_list.h"

namespace velmo {

class MainPanes;
class MainCycle;
class CycleSessions;
// Lets the window own its cycle without every user of this header seeing it.
struct MainCycleDeleter {
  void operator()(MainCycle* cycle) const;
};

// The child windows the creation step makes; the mail list, tree and layout work replaces
// the simple controls behind these handles.
struct MainChildren {
  HWND Toolbar = nullptr;
  HWND AccountBox = nullptr;
  HWND MailList = nullptr;
  HWND StatusBar = nullptr;
  HWND Tree = nullptr;
  HIMAGELIST ToolbarImages = nullptr;
};

// Where the process stands (start, running, exit).
struct LifeFlags {
  bool Creating = false;
  bool ReadingMail = false;  // a worker fills the boxes: the children are being built
  bool Ready = false;
  bool Quitting = false;
  bool Minimised = false;
  bool PasswordJustEntered = false;
  bool CommandLineBusy = false;
};

class MainWindow : private MailListHost, private BoxChangeHolder {
 public:
  static bool RegisterWindowClass(HINSTANCE instance);
  // Creates the window hidden; its creation step loads the settings and the mail. Null when
  // start-up failed (the user has been told).
  static HWND Create(HINSTANCE instance, std::wstring startupCommandLine);
  MainWindow();
  ~MainWindow();
  static MainWindow* From(HWND window);

  HWND Handle() const { return window_; }
  // The mail list of the shown box; null before the creation step made it.
  MailList* List() { return list_.get(); }
  // The tree, splitters and preview pane; null before the creation step made them.
  MainPanes* Panes() { return panes_.get(); }
  ShellState& State() { return state_; }
  const ShellState& State() const { return state_; }
  // The cycle's run state, read where the cycle keeps it (an idle one before the cycle exists).
  const CycleState& RunState() const;
  BoxList& Boxes() { return boxes_; }
  // The one road of every change to the boxes' items; the holders (list, viewer, preview,
  // the pending fetch) hear it before anything is freed.
  BoxChanges& Changes() { return changes_; }
  // The data folder setting as this run read it; a different one is for the next start.
  const std::wstring& DataFileDirAtStart() const { return dataFileDirAtStart_; }
  MainChildren& Children() { return children_; }
  LifeFlags& Flags() { return flags_; }

  // Stays hidden at start: tray on and StartHide, or tray on, MinsizeHide and a minimised
  // start.
  static bool StartsHidden(int showCommand);

  CommandContext BuildCommandContext() const;
  void RefreshCommandStates();
  void SchedulePreviewRefresh();
  void RefreshTitle();
  // Shows a box of the box list in the window (the account box, list, menu texts follow).
  void ShowBoxAt(int index);
  // "/a:" and the mailto: text, from timer 8 or WM_COPYDATA.
  void ProcessCommandLine(const std::wstring& text);
  void ShowMailContextMenu(POINT screen);
  void ShowMailContextMenuAtFocus();
  // The error box of the shell: arrow cursor, caption "エラー", modal-error flag while open.
  // Owned by `owner` (a viewer or composer asking), else by the window the user works in.
  void ShowError(const std::wstring& text, HWND owner = nullptr);
  // Exit save; false when the user chose to keep running after a failed save.
  bool ExitSave();
  // The cleanup after a successful exit save; destroys the window.
  void Cleanup();
  // Restores and fronts the window; the window password applies when hidden or minimised.
  void Restore();
  void ExecuteCommand(int id, int code, HWND control, LPARAM lParam);
  // The tray pop-up (menu 148), loaded by the start-up once the window exists.
  void SetTrayMenu(HMENU menu) { trayMenu_ = menu; }
  void AddTrayIcon();
  void RemoveMainTrayIcon();
  void RemoveTrayIcons();
  // Puts a face on the main tray icon (added when missing); while the new-mail state is in
  // force it wins over every face but the busy one. Nothing while the tray is off.
  void SetTrayIcon(TrayFace face);
  // The face the main tray icon last got; kNone before any.
  TrayFace ShownTrayFace() const { return trayFace_; }
  // The push balloon's own icon (101), for when the main icon is off.
  void AddPushIcon();
  void RemovePushIcon();
  void ShowTrayBalloon(UINT icon, const std::wstring& title, const std::wstring& text);
  // The receive and send cycle; null before the creation step made it.
  MainCycle* CycleRuns() { return cycle_.get(); }
  // Tests run the cycle on other sessions.
  void UseCycleSessions(std::unique_ptr<CycleSessions> sessions);

 private:
  // What the mail list asks of the window.
  void OpenInViewer(MailItem& item) override;
  void OpenInComposer(MailItem& item) override;
  void MarksChanged() override;
  void ShowBox(int index) override { ShowBoxAt(index); }
  void SaveBoxChanged() override;
  void ThreadViewChanged(bool on) override;

  // The pending fetch lets go of an item that leaves its box.
  void OnBoxChange(const BoxChange& change) override;

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Route(UINT message, WPARAM wParam, LPARAM lParam);

  // System messages.
  LRESULT OnCreate();
  void OnClose();
  LRESULT OnQueryEndSession();
  void OnEndSession(WPARAM ending);
  void OnDestroy();
  void OnNcDestroy();
  void OnSize(WPARAM kind, LPARAM size);
  void OnActivate(WPARAM state);
  void OnSetFocus();
  LRESULT OnSysCommand(WPARAM command, LPARAM position);
  void OnExitSizeMove();
  void OnSystemColoursChanged();
  LRESULT OnCopyData(const COPYDATASTRUCT* data);
  LRESULT OnNotify(NMHDR* header);
  LRESULT OnContextMenu(WPARAM source, LPARAM position);
  LRESULT OnKeyDown(WPARAM key, LPARAM flags);
  LRESULT OnCtlColorStatic(HDC dc, HWND control);
  void OnTimer(UINT_PTR id);
  void OnCommand(WPARAM wParam, LPARAM lParam);

  // Private messages.
  void OnSocketEvent(WPARAM socket, LPARAM event);
  void OnListNotify(WPARAM code, LPARAM data);
  void OnActivateInstance();
  void OnSendNow(LPARAM item);
  void OnNewMailSeen();
  void OnFetchDoneBrowser(WPARAM box, LPARAM item);
  void OnTreeContextMenu(LPARAM position);
  void OnHtmlPreviewFailed(WPARAM generation);
  void OnFetchDoneHtmlView(WPARAM generation, LPARAM item);
  void OnFetchFailedHtmlView(WPARAM generation, LPARAM item);
  void OnFetchDoneAttach(WPARAM generation, LPARAM item);
  void OnFetchFailedAttach(WPARAM generation, LPARAM item);
  void OnImapPushNewMail(WPARAM sequence);
  void OnFetchFailedViewer(WPARAM box, LPARAM item);
  void OnFetchDoneViewer(WPARAM box, LPARAM item);
  void OnImapPreviewReady();
  void OnUpdateCheckDone(WPARAM result, LPARAM detail);
  void OnTrayNotify(WPARAM icon, LPARAM mouse);

  // Timers.
  void OnCommandLineTimer();
  void OnPushTimer();
  void OnDailyUpdateTimer();

  // Creation steps.
  bool CreateChildren();
  void FillAccountEntries();
  bool CreateMailListControl();
  void InstallBoxListHooks();
  void ApplySavedRectangle();
  void FinishStart();

  // Exit helpers.
  void StopRunningSessionForExit();
  // False when a composer stayed open because its text could not be stored.
  bool CloseViewerAndComposersForExit();
  bool AskContinueAfterFailedSave();
  void RemoveAttachmentFolder();

  bool PreprocessCommand(int id, int code, HWND control);
  bool ItemStillInBox(int box, LPARAM item) const;
  bool UserTurnsToProgram(const NMHDR& header) const;

  HWND window_ = nullptr;
  HINSTANCE instance_ = nullptr;
  ShellState state_;
  BoxList boxes_;
  // Before every holder below, so that it outlives them.
  BoxChanges changes_;
  std::wstring dataFileDirAtStart_;
  MainChildren children_;
  std::unique_ptr<MailList> list_;
  std::unique_ptr<MainPanes> panes_;
  LifeFlags flags_;
  std::wstring startupCommandLine_;
  HICON smallIcon_ = nullptr;
  HICON busyIcon_ = nullptr;
  HICON newMailIcon_ = nullptr;  // drawn when first needed
  HICON pushIcon_ = nullptr;     // loaded when first needed
  bool trayIconShown_ = false;
  TrayFace trayFace_ = TrayFace::kNone;
  HMENU trayMenu_ = nullptr;
  HBRUSH previewBrush_ = nullptr;
  std::unique_ptr<MainCycle, MainCycleDeleter> cycle_;
};

}  // namespace velmo
