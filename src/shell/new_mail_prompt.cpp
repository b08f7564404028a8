#include "shell/new_mail_prompt.h"

#include <commctrl.h>

#include "config/options.h"
#include "core/box_list.h"
#include "res/resource_ids.h"
#include "shell/foreground.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"

namespace velmo {
namespace {

// One prompt per process, like the main window it answers to.
HWND g_prompt = nullptr;
// Only a handle is kept, and AttachedMain checks it at each use, so a destroyed main window reads
// as none.
HWND g_main = nullptr;

MainWindow* AttachedMain() {
  return g_main && IsWindow(g_main) ? MainWindow::From(g_main) : nullptr;
}

void CentreOnScreenOnTop(HWND dialog) {
  RECT rect = {};
  GetWindowRect(dialog, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Centres on the primary screen: a dialog 400 wide on a screen of 1920 starts at 760.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

// A request that arrives while the prompt is showing is dropped and the earlier target stays. Only
// kind 0 looks for an account; other kinds store -1, so that yes merely restores the main window.
void OnShow(HWND dialog, WPARAM kind) {
  const Options& options = CurrentOptions();
  MainWindow* main = AttachedMain();
  if (options.ShowNewMailMessgae != 1 || (main && main->State().PromptShowing)) return;
  if (main) main->State().PromptShowing = true;
  CentreOnScreenOnTop(dialog);
  ShowWindow(dialog, SW_SHOWNOACTIVATE);
  if (options.ActiveNewMailMessgae == 1) BringToFront(dialog);
  if (main) main->State().PromptTarget = kind == 0 ? FirstNewMailAccount(*main) : -1;
}

// The prompt stays until exit: closing only hides it, ready with "はい" for the next time.
void HidePrompt(HWND dialog) {
  ShowWindow(dialog, SW_HIDE);
  if (MainWindow* main = AttachedMain()) main->State().PromptShowing = false;
  // The TRUE says that wParam is a window handle. This way the dialog manager moves the default
  // button along with the focus.
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDOK)), TRUE);
}

// The first new item of the account, selected alone near the top of the list.
void ShowFirstNewItem(MainWindow& main, int account) {
  if (main.State().SelectedBox != account) main.ShowBoxAt(account);
  MailList* list = main.List();
  const MailBox* box = main.Boxes().Box(account);
  // ShowBoxAt may not have led to this box being listed, so the list is checked before its rows
  // are used.
  if (!list || !box || list->ShownBox() != account || list->RowCount() == 0) return;
  int row = -1;
  for (const ItemPtr& item : box->Items) {
    if (!item || !item->New) continue;
    row = list->FindRowOfItem(item.get());
    break;
  }
  if (row < 0) return;
  HWND control = list->Window();
  // Scrolling to the last row first makes the later call scroll upwards, which puts its row at the
  // top. For row 10 that is row 9, with the new item just below it.
  ListView_EnsureVisible(control, list->RowCount() - 1, FALSE);
  list->SelectOnly(row, false);
  ListView_EnsureVisible(control, row > 0 ? row - 1 : 0, FALSE);
}

void OnYes(HWND dialog) {
  if (MainWindow* main = AttachedMain()) {
    // Posted, so the restore runs after this handler has finished.
    PostMessageW(main->Handle(), WM_COMMAND, IDM_RESTORE, 0);
    const int target = main->State().PromptTarget;
    // The boxes may have changed while the prompt was up, so the stored index is checked again.
    if (target >= kFirstAccountIndex && target < main->Boxes().Count())
      ShowFirstNewItem(*main, target);
    main->State().PromptTarget = -1;
  }
  HidePrompt(dialog);
}

void OnNo(HWND dialog) {
  if (MainWindow* main = AttachedMain()) main->State().PromptTarget = -1;
  HidePrompt(dialog);
}

void OnReset(HWND dialog) {
  if (MainWindow* main = AttachedMain()) main->State().PromptShowing = false;
  // Cleared before the window goes, so that CreateNewMailPrompt makes a new one next time.
  if (g_prompt == dialog) g_prompt = nullptr;
  DestroyWindow(dialog);
}

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextW(dialog, kNewMailPromptTitle);
      return TRUE;
    case WM_NEWMAIL_SHOW:
      OnShow(dialog, wParam);
      return TRUE;
    case WM_NEWMAIL_RESET:
      OnReset(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) OnYes(dialog);
      if (LOWORD(wParam) == IDCANCEL) OnNo(dialog);
      return TRUE;
    case WM_CLOSE:
      // Unlike the no button this leaves PromptTarget alone; the next showing sets it anew.
      HidePrompt(dialog);
      return TRUE;
    case WM_DESTROY:
      if (g_prompt == dialog) g_prompt = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

HWND CreateNewMailPrompt(HINSTANCE instance) {
  if (g_prompt && IsWindow(g_prompt)) return g_prompt;
  g_prompt =
      CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_NEWMAIL_PROMPT), nullptr, PromptProc, 0);
  return g_prompt;
}

void AttachNewMailPrompt(HWND mainWindow) { g_main = mainWindow; }

HWND NewMailPromptWindow() { return g_prompt; }

}  // namespace velmo
