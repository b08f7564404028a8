#include "shell/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "net/socket_wait.h"
#include "res/resource_ids.h"
#include "shell/account_pages.h"
#include "shell/app_wiring.h"
#include "shell/colours.h"
#include "shell/command_line.h"
#include "shell/cycle_steps.h"
#include "shell/engine_bridge.h"
#include "shell/fonts.h"
#include "shell/foreground.h"
#include "shell/frame_messages.h"
#include "shell/html_view.h"
#include "shell/import_export_commands.h"
#include "shell/main_cycle.h"
#include "shell/main_panes.h"
#include "shell/main_window_children.h"
#include "shell/menu_draw.h"
#include "shell/preview_requests.h"
#include "shell/push_ticks.h"
#include "shell/shell_messages.h"
#include "shell/update_check.h"
#include "shell/viewer_host.h"
#include "ui/message_box_owner.h"
#include "ui/preview_pane.h"
#include "ui/preview_text.h"
#include "ui/work_area.h"

namespace velmo {
namespace {

// Set by OnCreate once it has reported a failed start, so that Create does not report the same
// failure again when CreateWindowExW then returns null.
bool g_initFailureShown = false;

// The high word of WM_COMMAND's wParam is 0 for a menu and 1 for an accelerator. A button click
// (BN_CLICKED) is 0 as well, so toolbar buttons are treated like menu items.
bool FromMenuOrAccelerator(int code) { return code == 0 || code == 1; }

bool IsHiddenOrMinimised(HWND window) { return !IsWindowVisible(window) || IsIconic(window); }

// The prompt is due when the option is on, a password is stored and the window is out of sight. A
// window already on screen is not asked for again.
bool WindowPasswordApplies(HWND window) {
  return CurrentOptions().ShowPass == 1 && ProgramPasswordStored() && IsHiddenOrMinimised(window);
}

HICON LoadSizedIcon(HINSTANCE instance, int id, int size) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Class, creation and routing.

bool MainWindow::RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAIN));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // Win32 takes a system colour index plus one in place of a brush handle here; without the 1 the
  // class would get the neighbouring colour.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAIN_MENU);
  wc.lpszClassName = kMainWindowClass;
  return RegisterClassExW(&wc) != 0;
}

// Returns the window handle, or null when memory, the window or the loading of its data failed.
// OnCreate runs inside the CreateWindowExW call, so on success the start is already complete when
// this returns.
HWND MainWindow::Create(HINSTANCE instance, std::wstring startupCommandLine) {
  // The object passes to the window at WM_NCCREATE and ends with it at WM_NCDESTROY; when
  // the window never came to be, it ends here.
  std::unique_ptr<MainWindow> self(new (std::nothrow) MainWindow);
  if (!self) return nullptr;
  self->instance_ = instance;
  self->startupCommandLine_ = std::move(startupCommandLine);
  g_initFailureShown = false;
  // The address of the unique_ptr travels as the creation parameter, not the object itself, so
  // that Proc can release it at WM_NCCREATE. If no such message comes, self still owns the object
  // and frees it. The 240 by 320 size holds until ApplySavedRectangle finds a stored one.
  HWND window = CreateWindowExW(0, kMainWindowClass, kProgramTitle, WS_OVERLAPPEDWINDOW, 0, 0, 240,
                                320, nullptr, nullptr, instance, &self);
  if (!window && !g_initFailureShown)
    MessageBoxW(nullptr, frame_msg::kInitFailed, frame_msg::kErrorCaption, MB_OK | MB_ICONERROR);
  return window;
}

// Null for a null handle, for messages that arrive before WM_NCCREATE has stored the object, and
// again after WM_NCDESTROY has cleared it. Callers must test the result.
MainWindow* MainWindow::From(HWND window) {
  if (!window) return nullptr;
  return reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK MainWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* pending = static_cast<std::unique_ptr<MainWindow>*>(
        reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // From here the window owns the object. The handle is stored in it before anything is routed,
    // because the methods use window_ and not a parameter.
    MainWindow* adopted = pending->release();
    adopted->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(adopted));
  }
  MainWindow* self = From(window);
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // Takes ownership back for the last message. OnNcDestroy still has a live object and handle;
    // the user data is then cleared, so that a later message finds no object, and the object is
    // deleted when this block returns.
    std::unique_ptr<MainWindow> ending(self);
    ending->OnNcDestroy();
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return DefWindowProcW(window, message, wParam, lParam);
  }
  LRESULT menuResult = 0;
  // Menu messages get their turn before the window's own routing; a true return means menuResult
  // is the answer and Route does not see the message.
  if (MenuMessage(window, message, wParam, lParam, menuResult)) return menuResult;
  return self->Route(message, wParam, lParam);
}

LRESULT MainWindow::Route(UINT message, WPARAM wParam, LPARAM lParam) {
  // What the children say while they are built must not reach the boxes the worker fills.
  if (flags_.ReadingMail && (message == WM_NOTIFY || message == WM_COMMAND))
    return DefWindowProcW(window_, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_QUERYENDSESSION:
      return OnQueryEndSession();
    case WM_ENDSESSION:
      OnEndSession(wParam);
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SIZE:
      OnSize(wParam, lParam);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const LRESULT result = DefWindowProcW(window_, message, wParam, lParam);
      const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (list_ && list_->HasPendingRow() && position && (position->flags & SWP_SHOWWINDOW)) {
        // A first show sends its WM_SIZE only after this: the children get their final
        // sizes here, so that the list scrolls for the height it will have.
        LayOutChildren(*this);
        list_->ShowPendingRow();
      }
      return result;
    }
    case WM_ACTIVATE:
      OnActivate(wParam);
      break;
    case WM_SETFOCUS:
      OnSetFocus();
      return 0;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam, lParam);
    case WM_EXITSIZEMOVE:
      OnExitSizeMove();
      return 0;
    case WM_SYSCOLORCHANGE:
    case WM_WININICHANGE:
      OnSystemColoursChanged();
      break;
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_DROPFILES:
      ImportDroppedFiles(*this, wParam);
      return 0;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lParam));
    case WM_CONTEXTMENU:
      return OnContextMenu(wParam, lParam);
    case WM_KEYDOWN:
      return OnKeyDown(wParam, lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      if (TreeDragMessage(*this, message, wParam, lParam)) return 0;
      break;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_COMMAND:
      OnCommand(wParam, lParam);
      return 0;

    case WM_SOCKET_EVENT:
      OnSocketEvent(wParam, lParam);
      return 0;
    case WM_SESSION_ENDED:
      DeliverSessionEnd(*this);
      return 0;
    case WM_LIST_NOTIFY:
      OnListNotify(wParam, lParam);
      return 0;
    case WM_ACTIVATE_INSTANCE:
      OnActivateInstance();
      return 0;
    case WM_SEND_NOW:
      OnSendNow(lParam);
      return 0;
    case WM_NEWMAIL_SEEN:
      OnNewMailSeen();
      return 0;
    case WM_FETCH_DONE_BROWSER:
      OnFetchDoneBrowser(wParam, lParam);
      return 0;
    case WM_PREVIEW_REFRESH:
      SchedulePreviewRefresh();
      return 0;
    case WM_TREE_CONTEXTMENU:
      OnTreeContextMenu(lParam);
      return 0;
    case WM_HTML_PREVIEW_FAILED:
      OnHtmlPreviewFailed(wParam);
      return 0;
    case WM_FETCH_DONE_HTMLVIEW:
      OnFetchDoneHtmlView(wParam, lParam);
      return 0;
    case WM_FETCH_FAILED_HTMLVIEW:
      OnFetchFailedHtmlView(wParam, lParam);
      return 0;
    case WM_FETCH_DONE_ATTACH:
      OnFetchDoneAttach(wParam, lParam);
      return 0;
    case WM_FETCH_FAILED_ATTACH:
      OnFetchFailedAttach(wParam, lParam);
      return 0;
    case WM_IMAP_PUSH_NEWMAIL:
      OnImapPushNewMail(wParam);
      return 0;
    case WM_FETCH_FAILED_VIEWER:
      OnFetchFailedViewer(wParam, lParam);
      return 0;
    case WM_FETCH_DONE_VIEWER:
      OnFetchDoneViewer(wParam, lParam);
      return 0;
    case WM_IMAP_PREVIEW_READY:
      OnImapPreviewReady();
      return 0;
    case WM_UPDATE_CHECK_DONE:
      OnUpdateCheckDone(wParam, lParam);
      return 0;
    case WM_TRAY_NOTIFY:
      OnTrayNotify(wParam, lParam);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------
// Creation step.

LRESULT MainWindow::OnCreate() {
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  flags_.Creating = true;
  flags_.Ready = false;
  // The children are built while a worker reads the mail; only then are the boxes touched.
  DataLoadAtStart load;
  bool loaded = load.Begin(window_, boxes_);
  if (loaded) ApplySavedRectangle();
  flags_.ReadingMail = loaded;
  const bool built = loaded && CreateChildren();
  loaded = load.Finish();
  flags_.ReadingMail = false;
  if (built && loaded) FillAccountEntries();
  if (!loaded || !built) {
    SetCursor(previous ? previous : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    g_initFailureShown = true;
    MessageBoxW(nullptr, frame_msg::kInitFailed, frame_msg::kErrorCaption, MB_OK | MB_ICONERROR);
    return -1;  // the window is destroyed without saving (the creating flag is still set)
  }
  flags_.Creating = false;
  dataFileDirAtStart_ = CurrentOptions().DataFileDir;
  InstallBoxListHooks();
  ShowBoxAt(boxes_.Count() > kFirstAccountIndex ? kFirstAccountIndex : kSaveBoxIndex);
  StartNewRunLog();
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  cycle_.reset(new MainCycle(*this, nullptr));
  FinishStart();
  DragAcceptFiles(window_, TRUE);  // .eml files dropped on the mail list
  return 0;
}

void MainWindow::ApplySavedRectangle() {
  const Options& options = CurrentOptions();
  if (options.right <= 0 || options.bottom <= 0) return;
  const WindowPlace place =
      FitIntoWorkArea({options.left, options.top, options.right, options.bottom});
  SetWindowPos(window_, nullptr, place.x, place.y, place.width, place.height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

void MainWindow::FinishStart() {
  const int iconSize = GetSystemMetrics(SM_CXSMICON);
  // The system's small icon size is used when both its width and height lie within 16 to 64. A
  // metric of 24 by 24 loads a 24 pixel icon; 72, or a failed query giving 0, falls back to 16
  // scaled for the DPI.
  const bool systemSize = iconSize >= 16 && iconSize <= 64 && GetSystemMetrics(SM_CYSMICON) >= 16 &&
                          GetSystemMetrics(SM_CYSMICON) <= 64;
  smallIcon_ = LoadSizedIcon(instance_, IDI_MAIN, systemSize ? iconSize : ScaleForDpi(16));
  busyIcon_ = LoadSizedIcon(instance_, IDI_BUSY, ScaleForDpi(16));
  if (smallIcon_)
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  const Options& options = CurrentOptions();
  if (options.ShowTrayIcon == 1) AddTrayIcon();
  if (options.AutoCheck == 1) SetTimer(window_, kTimerAutoCheck, kAutoCheckInterval, nullptr);
  SetTimer(window_, kTimerPush, kPushInterval, nullptr);
  ApplyWindowColours(window_);
  ApplyFontsAtStart(window_);
  RefreshCommandStates();
  // On a first start the window is shown at once, to stand behind the account settings. Ready is
  // set after they close and the settings are saved, so the window cannot be closed underneath
  // them. This path does not start the command line timer.
  if (FirstStart()) {
    ShowWindow(window_, SW_SHOW);
    OpenFirstAccountSettings(*this, kFirstAccountIndex);
    SaveSettingsNow(window_, boxes_);  // also when the user cancelled the account pages
    flags_.Ready = true;
    return;
  }
  flags_.Ready = true;
  // The command line is carried out from a timer, after OnCreate has returned and messages are
  // being dispatched, and not in the middle of window creation.
  if (!startupCommandLine_.empty()) SetTimer(window_, kTimerCommandLine, 1, nullptr);
}

// Without the tray icon the answer is false, as a hidden window would leave the user nothing to
// click. With it, StartHide hides on its own, while MinsizeHide counts only if the program was
// launched minimised.
bool MainWindow::StartsHidden(int showCommand) {
  const Options& options = CurrentOptions();
  if (options.ShowTrayIcon != 1) return false;
  if (options.StartHide == 1) return true;
  return options.MinsizeHide == 1 &&
         (showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE);
}

// ---------------------------------------------------------------------------------------
// Closing roads.

void MainWindow::OnClose() {
  if (!flags_.Ready) return;
  const Options& options = CurrentOptions();
  if (options.ShowTrayIcon == 1 && options.CloseHide == 1) {
    ShowWindow(window_, SW_HIDE);
    return;
  }
  // A false result from ExitSave keeps the program running with its window open.
  if (!ExitSave()) return;
  // Set before Cleanup, so that OnDestroy, if it follows from there, does not save a second time.
  flags_.Quitting = true;
  Cleanup();
}

// Saving is done at the query because only here can the program still refuse the session end, by
// returning FALSE. The cleanup waits for WM_ENDSESSION, which tells whether the session really
// ends.
LRESULT MainWindow::OnQueryEndSession() {
  if (!flags_.Ready || flags_.Quitting) return TRUE;
  if (!ExitSave()) return FALSE;
  flags_.Quitting = true;
  return TRUE;
}

void MainWindow::OnEndSession(WPARAM ending) {
  if (ending && flags_.Ready && flags_.Quitting) Cleanup();
}

void MainWindow::OnDestroy() {
  // The children still exist at WM_DESTROY, so the pane can be taken down while its windows are
  // valid.
  TearDownPreviewPane(*this);
  // Saves when the window is destroyed by a road other than OnClose or the session end. A failed
  // creation is left out, as its boxes may be incomplete. The result is ignored, since the window
  // can no longer be kept.
  if (!flags_.Quitting && !flags_.Creating && flags_.Ready) ExitSave();
  flags_.Quitting = true;
  PostQuitMessage(0);
}

void MainWindow::OnNcDestroy() {
  cycle_.reset();  // its connection closes while the window exists
  FreeMenuRecords();
  // At WM_NCDESTROY the child windows are already gone, so no control can still be painting with
  // this brush.
  if (previewBrush_) DeleteObject(previewBrush_);
  previewBrush_ = nullptr;
  if (smallIcon_) DestroyIcon(smallIcon_);
  if (busyIcon_) DestroyIcon(busyIcon_);
  if (newMailIcon_) DestroyIcon(newMailIcon_);
  if (pushIcon_) DestroyIcon(pushIcon_);
  smallIcon_ = busyIcon_ = newMailIcon_ = pushIcon_ = nullptr;
}

// ---------------------------------------------------------------------------------------
// Window states.

void MainWindow::OnSize(WPARAM kind, LPARAM) {
  const Options& options = CurrentOptions();
  // A minimised window has no useful client area, so the children keep their sizes. The flag lets
  // the next WM_SIZE tell a restore from a plain resize.
  if (kind == SIZE_MINIMIZED) {
    flags_.Minimised = true;
    if (options.ShowTrayIcon == 1 && options.MinsizeHide == 1) ShowWindow(window_, SW_HIDE);
    return;
  }
  // Catches restores that did not pass through OnSysCommand or Restore. Those two ask for the
  // password first and set PasswordJustEntered, which lets this one restore through; it is cleared
  // below, so the next restore has to ask again.
  if ((kind == SIZE_RESTORED || kind == SIZE_MAXIMIZED) && flags_.Minimised &&
      options.ShowPass == 1 && ProgramPasswordStored() && !flags_.PasswordJustEntered) {
    // The restore has to go through the password prompt.
    ShowWindow(window_, SW_MINIMIZE);
    return;
  }
  LayOutChildren(*this);
  flags_.Minimised = false;
  flags_.PasswordJustEntered = false;
}

void MainWindow::OnActivate(WPARAM state) {
  if (LOWORD(state) != WA_INACTIVE) SchedulePreviewRefresh();
}

void MainWindow::OnSetFocus() {
  SchedulePreviewRefresh();
  // The frame has no use for the keyboard itself and passes the focus to the mail list as soon as
  // that exists.
  if (children_.MailList) SetFocus(children_.MailList);
  OnNewMailSeen();
}

LRESULT MainWindow::OnSysCommand(WPARAM command, LPARAM position) {
  const WPARAM kind = command & 0xFFF0;
  if ((kind == SC_RESTORE || kind == SC_MAXIMIZE) && WindowPasswordApplies(window_)) {
    if (!AskWindowPassword(window_)) return 0;
    flags_.PasswordJustEntered = true;
  }
  return DefWindowProcW(window_, WM_SYSCOMMAND, command, position);
}

void MainWindow::OnExitSizeMove() {
  // Only the normal rectangle is remembered. Storing a maximised or minimised one would open the
  // next start with a size the user did not choose.
  if (!IsWindowVisible(window_) || IsIconic(window_) || IsZoomed(window_)) return;
  RECT rect = {};
  if (!GetWindowRect(window_, &rect)) return;
  Options& options = CurrentOptions();
  options.left = rect.left;
  options.top = rect.top;
  // Stored as a width: a window reaching from x 100 to x 900 gives left = 100 and right = 800. The
  // height goes into bottom in the same way, and ApplySavedRectangle depends on it.
  options.right = rect.right - rect.left;
  options.bottom = rect.bottom - rect.top;
}

void MainWindow::OnSystemColoursChanged() {
  if (children_.Tree) ApplyWindowColours(window_);
}

LRESULT MainWindow::OnCopyData(const COPYDATASTRUCT* data) {
  if (!data) return FALSE;
  std::optional<std::wstring> text = CommandLineFromCopyData(data->lpData, data->cbData);
  if (!text) return FALSE;
  if (WindowPasswordApplies(window_) && !AskWindowPassword(window_)) return FALSE;
  // Carried out after the sender is answered: a composer or a question opened here would hold
  // the second instance until it closed.
  startupCommandLine_ = std::move(*text);
  SetTimer(window_, kTimerCommandLine, 1, nullptr);
  return TRUE;
}

LRESULT MainWindow::OnNotify(NMHDR* header) {
  if (!header) return 0;
  // Looked at before anyone handles the notification, so the new mail icon is reset even if a
  // child takes the message.
  if (UserTurnsToProgram(*header)) ResetNewMailIcon(*this);
  // A separate flag is needed because 0 is a valid answer to many notifications and cannot stand
  // for "not handled".
  bool handled = false;
  LRESULT result = OnChildNotify(*this, header, handled);
  if (handled) return result;
  if (list_ && list_->OnNotify(header, &result)) return result;
  if (header->code == TTN_GETDISPINFOW) {
    // Tool tips of the toolbar: the command's menu text without its key.
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    wchar_t text[128] = {};
    // For a toolbar tip idFrom is the button's command id, which is also the id of the menu item,
    // so the text is looked up there. The copy is cut to the size of szText and ends with a null;
    // an id without menu text leaves the tip as it was.
    if (GetMenuStringW(GetMenu(window_), static_cast<UINT>(header->idFrom), text, 128,
                       MF_BYCOMMAND) > 0)
      lstrcpynW(info->szText, ToolTipText(text).c_str(), ARRAYSIZE(info->szText));
    return 0;
  }
  return DefWindowProcW(window_, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

LRESULT MainWindow::OnContextMenu(WPARAM source, LPARAM position) {
  // A position of -1, -1 means that the menu was asked for by keyboard. Just that case, with the
  // tree as source, is taken here.
  if (children_.Tree && reinterpret_cast<HWND>(source) == children_.Tree &&
      GET_X_LPARAM(position) == -1 && GET_Y_LPARAM(position) == -1) {
    OnTreeContextMenu(position);
    return 0;
  }
  return DefWindowProcW(window_, WM_CONTEXTMENU, source, position);
}

LRESULT MainWindow::OnKeyDown(WPARAM key, LPARAM flags) {
  // Escape is offered to the drag only while an account is being dragged, shown by DragAccount
  // being 0 or more; otherwise it keeps its default meaning.
  if (key == VK_ESCAPE && state_.DragAccount >= 0 && TreeDragMessage(*this, WM_KEYDOWN, key, flags))
    return 0;
  return DefWindowProcW(window_, WM_KEYDOWN, key, flags);
}

LRESULT MainWindow::OnCtlColorStatic(HDC dc, HWND control) {
  // A read-only edit control asks for its colours with WM_CTLCOLORSTATIC, like a label. The id and
  // the style together pick out the preview text, and other controls keep the default colours.
  const bool previewText = control && GetDlgCtrlID(control) == kPreviewTextId &&
                           (GetWindowLongPtrW(control, GWL_STYLE) & ES_READONLY);
  if (!previewText)
    return DefWindowProcW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                          reinterpret_cast<LPARAM>(control));
  COLORREF background = 0, text = 0;
  PreviewColours(window_, background, text);
  SetBkColor(dc, background);
  SetTextColor(dc, text);
  // The system paints with the returned brush after this method ends, so it must outlive the call.
  // One is kept in the member, replaced at the next request and freed for the last time in
  // OnNcDestroy.
  if (previewBrush_) DeleteObject(previewBrush_);
  previewBrush_ = CreateSolidBrush(background);
  return reinterpret_cast<LRESULT>(previewBrush_);
}

// ---------------------------------------------------------------------------------------
// Timers.

void MainWindow::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimerSendCycle:
      StepSendCycle(*this);
      break;
    case kTimerSendNow:
      StepSendNow(*this);
      break;
    case kTimerCyclicCheck:
      StepCyclicCheck(*this);
      break;
    case kTimerCyclicExecute:
      StepCyclicExecute(*this);
      break;
    case kTimerAutoCheck:
      CountAutoCheckMinute(*this);
      break;
    case kTimerSessionTimeout:
      CycleTimer(*this, kTimeoutTimer);
      break;
    case kTimerCommandLine:
      OnCommandLineTimer();
      break;
    case kTimerReceiveTick:
      ShowReceivedNow(*this);
      break;
    case kTimerPreview:
      KillTimer(window_, kTimerPreview);
      RefreshPreviewPane(*this);
      break;
    case kTimerPush:
      OnPushTimer();
      break;
    case kTimerDailyUpdate:
      OnDailyUpdateTimer();
      break;
    default:
      break;
  }
}

void MainWindow::OnCommandLineTimer() {
  // Stopped first, as the timer has a period of 1 ms and would fire again if the command line
  // opened a dialog that runs its own message loop.
  KillTimer(window_, kTimerCommandLine);
  // The text is moved out and the member emptied before processing, which leaves the member free
  // for a command line that another instance sends meanwhile.
  std::wstring text = std::move(startupCommandLine_);
  startupCommandLine_.clear();
  ProcessCommandLine(text);
}

void MainWindow::OnPushTimer() {
  if (state_.ExitInProgress) return;
  PushPoll(*this);
}

void MainWindow::OnDailyUpdateTimer() {
  if (state_.ExitInProgress || CurrentOptions().UpdateCheckDaily != 1) return;
  StartSilentUpdateCheck(*this);
}

// ---------------------------------------------------------------------------------------
// Commands.

void MainWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int code = HIWORD(wParam);
  // For a menu or accelerator there is no sending control, so handlers get null; lParam is still
  // handed on unchanged.
  HWND control = FromMenuOrAccelerator(code) ? nullptr : reinterpret_cast<HWND>(lParam);
  ExecuteCommand(LOWORD(wParam), code, control, lParam);
}

void MainWindow::ExecuteCommand(int id, int code, HWND control, LPARAM lParam) {
  // Messages can be dispatched while the socket layer waits, so commands may arrive in the middle
  // of it. They are dropped here, because a handler would otherwise run inside the unfinished
  // network call.
  if (IsWaiting()) {
    // A blocking wait of the socket layer runs: only the stop request gets through.
    if (id == IDM_STOP) RequestCancel();
    return;
  }
  if (!PreprocessCommand(id, code, control)) return;
  const CommandEntry* entry = FindCommand(id);
  // An unknown id is ignored. The state is gathered anew at this moment, so a command is refused
  // even if its menu item or button has not yet been greyed.
  if (!entry || !CommandMayRun(*entry, BuildCommandContext())) return;
  entry->Handler(*this, CommandCall{id, code, control, lParam});
}

// True lets the command go on to its handler. False means that it was either dealt with here, as
// with the view commands, or must not run now.
bool MainWindow::PreprocessCommand(int id, int code, HWND) {
  // A box picked in the tree may not be in effect yet. It is applied first, so that the command
  // works on the box the user sees selected; if that fails the command is dropped. Stop is exempt,
  // as it must not wait for a selection.
  if (FromMenuOrAccelerator(code) && id != IDM_STOP && state_.TreeSelectionPending &&
      !ApplyPendingTreeSelection(*this)) {
    SchedulePreviewRefresh();
    return false;
  }
  if (FromMenuOrAccelerator(code) || id == IDM_ACCOUNT_BOX) SchedulePreviewRefresh();
  if (HandleViewCommand(*this, id)) return false;
  // Box positions are kept as plain indexes. While PushFolderBox holds one, the sort and account
  // commands are refused, since a changed order could leave the index pointing at another box.
  if (state_.PushFolderBox >= 0) {
    switch (id) {
      case IDM_SORT_BY_ICON:
      case IDM_ACCOUNT_ADD:
      case IDM_ACCOUNT_DELETE:
      case IDM_ACCOUNT_SETTINGS:
      case IDM_ACCOUNT_UP:
      case IDM_ACCOUNT_DOWN:
        return false;
      default:
        break;
    }
  }
  return true;
}

CommandContext MainWindow::BuildCommandContext() const {
  CommandContext context;
  context.SelectedBox = state_.SelectedBox;
  const CycleState& run = RunState();
  context.SessionBox = RunningSessionBox(run);
  context.Idle = IsIdle(run);
  context.ExecuteRun = run.ExecuteRun;
  context.AccountCount =
      boxes_.Count() > kFirstAccountIndex ? boxes_.Count() - kFirstAccountIndex : 0;
  if (const MailBox* box = boxes_.Box(state_.SelectedBox))
    context.SelectedIsImap = state_.SelectedBox >= kFirstAccountIndex && box->ReceiveProtocol == 1;
  if (children_.MailList) {
    context.SelectedCount =
        static_cast<int>(SendMessageW(children_.MailList, LVM_GETSELECTEDCOUNT, 0, 0));
    context.ListItemCount =
        static_cast<int>(SendMessageW(children_.MailList, LVM_GETITEMCOUNT, 0, 0));
  }
  if (MailItem* focused = FocusedListItem(const_cast<MainWindow&>(*this)))
    context.FocusedHeaderOnly = focused->ImapHeadersOnly != 0;
  return context;
}

// Menu and toolbar are set from the same context that ExecuteCommand tests, so call this after a
// change to the selection or the session; otherwise they show an outdated state.
void MainWindow::RefreshCommandStates() {
  ApplyCommandStates(GetMenu(window_), children_.Toolbar, BuildCommandContext());
  ApplyViewMenuState(window_);
  ApplyResetItemText(*this);
  CheckMenuItem(GetMenu(window_), IDM_UPDATE_ON_STARTUP,
                MF_BYCOMMAND | (CurrentOptions().UpdateCheckOnStartup ? MF_CHECKED : MF_UNCHECKED));
  // FindWindowW searches the whole desktop, so the viewer found may belong to another process; the
  // process id is compared before it is told. The message is posted so as not to wait for the
  // viewer.
  if (HWND viewer = FindWindowW(kViewWindowClass, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(viewer, &process);
    if (process == GetCurrentProcessId()) PostMessageW(viewer, WM_VIEW_MARKS_CHANGED, 0, 0);
  }
}

// A request made while the timer runs starts the delay again, so a quick series of selections ends
// in one refresh of the preview, after the last of them.
void MainWindow::SchedulePreviewRefresh() {
  SetTimer(window_, kTimerPreview, kPreviewDelay, nullptr);
}

void MainWindow::RefreshTitle() {
  const int unread = UnreadAccountCount(boxes_);
  std::wstring title = kProgramTitle;
  // The number counts accounts with unread mail and not messages: three such accounts add " -
  // [未読アカウント: 3]". With none, the plain program title remains.
  if (unread > 0) title += L" - [未読アカウント: " + std::to_wstring(unread) + L"]";
  SetWindowTextW(window_, title.c_str());
}

void MainWindow::ShowError(const std::wstring& text, HWND owner) {
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  // The cycle's flag is the one its timers test and the window reads.
  Cycle* cycle = cycle_ ? &cycle_->Run() : nullptr;
  const bool wasOpen = cycle && cycle->SetModalErrorOpen(true);
  CentredMessageBox(owner ? MessageBoxOwner(owner) : FrontOwner(window_), text.c_str(),
                    frame_msg::kErrorCaption, MB_OK | MB_ICONERROR);
  if (cycle) cycle->SetModalErrorOpen(wasOpen);
}

void MainWindow::Restore() {
  if (IsHiddenOrMinimised(window_) && WindowPasswordApplies(window_)) {
    if (!AskWindowPassword(window_)) return;
    flags_.PasswordJustEntered = true;
  }
  ResetNewMailIcon(*this);
  ShowWindow(window_, SW_SHOW);
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  BringToFront(window_);
}

// ---------------------------------------------------------------------------------------
// Private messages.

void MainWindow::OnSocketEvent(WPARAM socket, LPARAM lParam) {
  RouteSocketEvent(*this, socket, lParam);
}

void MainWindow::OnListNotify(WPARAM code, LPARAM) {
  switch (static_cast<int>(code)) {
    case kListItemChanged:
      RefreshCommandStates();
      break;
    case kListRightClick:
      // The code 0 makes this count as a menu command, so a pending tree selection is applied
      // first and the usual checks hold.
      ExecuteCommand(IDM_LIST_RCLICK, 0, nullptr, 0);
      break;
    case kListDoubleClick:
      ExecuteCommand(IDM_LIST_DBLCLK, 0, nullptr, 0);
      break;
    default:
      break;
  }
  SchedulePreviewRefresh();
}

void MainWindow::OnActivateInstance() {
  ExecuteCommand(IDM_RESTORE, 0, nullptr, 0);
  if (CurrentOptions().StartCheck == 1) ExecuteCommand(IDM_CYCLIC_CHECK, 0, nullptr, 0);
}

void MainWindow::OnSendNow(LPARAM item) {
  if (!IsIdle(RunState()) || !ItemStillInBox(kSendBoxIndex, item)) return;
  StartSendNow(*this, reinterpret_cast<MailItem*>(item));
}

void MainWindow::OnNewMailSeen() { NewMailSeen(*this); }

// A click, double click or key press in the mail list or the tree.
bool MainWindow::UserTurnsToProgram(const NMHDR& header) const {
  if (!header.hwndFrom ||
      (header.hwndFrom != children_.MailList && header.hwndFrom != children_.Tree))
    return false;
  switch (header.code) {
    case NM_CLICK:
    case NM_DBLCLK:
    case NM_RCLICK:
    case LVN_KEYDOWN:
    case TVN_KEYDOWN:
      return true;
    default:
      return false;
  }
}

// Compares addresses without reading through item, so a pointer to a deleted mail can be tested. A
// null item or a box index that does not exist gives false.
bool MainWindow::ItemStillInBox(int box, LPARAM item) const {
  const MailBox* target = boxes_.Box(box);
  if (!target || !item) return false;
  for (const auto& candidate : target->Items)
    if (reinterpret_cast<LPARAM>(candidate.get()) == item) return true;
  return false;
}

void MainWindow::OnFetchDoneBrowser(WPARAM box, LPARAM item) {
  const int index = static_cast<int>(box);
  // The account index and the item are checked before the cast below, since the box may have
  // changed while the mail was being fetched.
  if (index < kFirstAccountIndex || !ItemStillInBox(index, item)) return;
  auto* found = reinterpret_cast<MailItem*>(item);
  if (found->Download) OpenHtmlPartInBrowser(*this, index, found);
}

void MainWindow::OnTreeContextMenu(LPARAM position) {
  const POINT screen = {GET_X_LPARAM(position), GET_Y_LPARAM(position)};
  HMENU menu = TreeContextMenuAt(*this, screen);
  if (!menu) return;
  POINT at = screen;
  // Asked for by keyboard there is no mouse position, so the menu opens at the cursor.
  // TreeContextMenuAt has already received the original -1, -1.
  if (at.x == -1 && at.y == -1) GetCursorPos(&at);
  const int command =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
  // The choice is posted and not run here, so it starts after this method has returned. It arrives
  // with code 0, as from a menu; a result of 0 means that the menu was closed without a choice.
  if (command) PostMessageW(window_, WM_COMMAND, static_cast<WPARAM>(command), 0);
}

void MainWindow::OnHtmlPreviewFailed(WPARAM generation) {
  // A failure from an earlier preview carries an old generation and is ignored, so it cannot close
  // the view of the mail shown now.
  if (!IsPreviewGenerationCurrent(*this, generation) || !HtmlViewOpen(*this)) return;
  CloseHtmlView(*this);
  MessageBoxW(window_, frame_msg::kHtmlPreviewFailed, kProgramTitle, MB_OK | MB_ICONINFORMATION);
}

void MainWindow::OnFetchDoneHtmlView(WPARAM generation, LPARAM item) {
  if (!IsPreviewGenerationCurrent(*this, generation)) return;
  MailItem* focused = FocusedListItem(*this);
  // The item from the message is only compared with the focused one and not read. If the user has
  // moved to another mail during the fetch, nothing opens.
  if (focused && reinterpret_cast<LPARAM>(focused) == item && focused->Download)
    OpenInternalHtmlView(*this, focused);
}

void MainWindow::OnFetchFailedHtmlView(WPARAM generation, LPARAM) {
  if (IsPreviewGenerationCurrent(*this, generation)) CloseHtmlView(*this);
}

void MainWindow::OnFetchDoneAttach(WPARAM generation, LPARAM item) {
  SaveFetchedAttachments(*this, generation, reinterpret_cast<const MailItem*>(item));
}

void MainWindow::OnFetchFailedAttach(WPARAM generation, LPARAM) {
  ForgetAttachmentFetch(*this, generation);
  SchedulePreviewRefresh();
}

void MainWindow::OnImapPushNewMail(WPARAM sequence) { PushNewMailArrived(*this, sequence); }

void MainWindow::OnFetchFailedViewer(WPARAM, LPARAM) { SchedulePreviewRefresh(); }

void MainWindow::OnFetchDoneViewer(WPARAM box, LPARAM item) {
  if (static_cast<int>(box) != state_.SelectedBox) return;
  MailItem* focused = FocusedListItem(*this);
  // A large message stays header-only: its fetch filled its file instead.
  if (focused && reinterpret_cast<LPARAM>(focused) == item &&
      (!focused->ImapHeadersOnly ||
       LargeStateOf(CurrentOptions().DataFolder, *focused, state_.SelectedBox).ready))
    OpenItemInViewer(*this, state_.SelectedBox, focused);
}

void MainWindow::OnImapPreviewReady() {
  TakePreviewResults(*this);
  SchedulePreviewRefresh();
}

void MainWindow::OnUpdateCheckDone(WPARAM result, LPARAM detail) {
  UpdateCheckFinished(*this, result, detail);
}

void MainWindow::OnTrayNotify(WPARAM, LPARAM mouse) {
  if (mouse == WM_LBUTTONDOWN) {
    if (CurrentOptions().TrayIconToggle == 1 && IsWindowVisible(window_) && !IsIconic(window_))
      ShowWindow(window_, SW_MINIMIZE);
    else
      ExecuteCommand(IDM_RESTORE, 0, nullptr, 0);
    return;
  }
  if (mouse != WM_RBUTTONUP || !trayMenu_) return;
  HMENU popup = GetSubMenu(trayMenu_, 0);
  if (!popup) return;
  const CommandContext context = BuildCommandContext();
  ApplyCommandStates(popup, nullptr, context);
  SetMenuDefaultItem(popup, IDM_RESTORE, FALSE);
  const bool running = SessionRuns(RunState());
  if (running) EnableMenuItem(popup, IDM_CYCLIC_CHECK, MF_BYCOMMAND | MF_GRAYED);
  // The stop item follows only whether a session runs, as the tray has no shown box.
  const CommandEntry* stop = FindCommand(IDM_STOP);
  EnableMenuItem(popup, IDM_STOP,
                 MF_BYCOMMAND | (running && stop && !stop->WaitsFor ? MF_ENABLED : MF_GRAYED));
  POINT at = {};
  GetCursorPos(&at);
  SetForegroundWindow(window_);
  TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

const CycleState& MainWindow::RunState() const {
  static const CycleState idle;
  return cycle_ ? cycle_->Run().State() : idle;
}

void MainWindow::UseCycleSessions(std::unique_ptr<CycleSessions> sessions) {
  // The old cycle is destroyed first. The reset below constructs its new object before it deletes
  // the one it holds, so without this line two cycles would exist on one window for a moment.
  cycle_.reset();
  cycle_.reset(new MainCycle(*this, std::move(sessions)));
}

}  // namespace velmo
