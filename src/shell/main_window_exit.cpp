// The exit save and the cleanup of the main window.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "base/unique_handle.h"
#include "config/options.h"
#include "oauth/sign_in.h"
#include "shell/cycle_steps.h"
#include "shell/engine_bridge.h"
#include "shell/fonts.h"
#include "shell/frame_messages.h"
#include "shell/main_cycle.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/main_window_children.h"
#include "shell/new_mail_prompt.h"
#include "shell/push_folder_check.h"
#include "shell/push_ticks.h"
#include "shell/shell_messages.h"
#include "ui/message_box_owner.h"

namespace velmo {
namespace {

constexpr wchar_t kViewFilePrefix[] = L"$velmo_view.";
constexpr size_t kMaxViewFileSuffix = 16;
// A composer that does not close on request must not hold the exit forever.
constexpr int kMaxComposerRounds = 1000;

struct WindowSearch {
  const wchar_t* name;
  const std::vector<HWND>* skipped;
  HWND found;
};

BOOL CALLBACK MatchClass(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (lstrcmpW(name, search->name) != 0) return TRUE;
  if (search->skipped &&
      std::find(search->skipped->begin(), search->skipped->end(), window) != search->skipped->end())
    return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindThreadWindow(const wchar_t* className, const std::vector<HWND>& skipped = {}) {
  WindowSearch search{className, &skipped, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), MatchClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void SetWaitCursor(bool wait) {
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(wait ? IDC_WAIT : IDC_ARROW)));
}

}  // namespace

bool MainWindow::AskContinueAfterFailedSave() {
  SetWaitCursor(false);
  const int answer = CentredMessageBox(FrontOwner(window_), frame_msg::kSaveFailedQuestion,
                                       frame_msg::kErrorCaption, MB_YESNO | MB_ICONERROR);
  SetWaitCursor(true);
  return answer == IDYES;
}

void MainWindow::StopRunningSessionForExit() { StopCycleForExit(*this); }

bool MainWindow::CloseViewerAndComposersForExit() {
  if (HWND viewer = FindThreadWindow(kViewWindowClass))
    SendMessageW(viewer, WM_CLOSE_FOR_EXIT, 0, 0);
  // Each composer is asked once; one that could not store its text stays open and must not
  // keep the ones after it from storing theirs.
  std::vector<HWND> stayed;
  for (int round = 0; round < kMaxComposerRounds; ++round) {
    HWND composer = FindThreadWindow(kEditWindowClass, stayed);
    if (!composer) break;
    SendMessageW(composer, WM_CLOSE_FOR_EXIT, 1, 0);
    if (IsWindow(composer)) stayed.push_back(composer);
  }
  return stayed.empty();
}

bool MainWindow::ExitSave() {
  state_.ExitInProgress = true;
  StopPushWatchers();
  SetWaitCursor(true);
  StopRunningSessionForExit();
  if (state_.PushFolderBox >= 0) FinishPushFolderCheck(*this, false, -1);
  auto stop = [this] {
    SetWaitCursor(false);
    state_.ExitInProgress = false;
    return false;
  };
  if (!CloseViewerAndComposersForExit() && !AskContinueAfterFailedSave()) return stop();
  // The column widths go into the settings before anything is written.
  StoreListColumnWidths(*this);
  if (!SaveDataAtExit(window_, boxes_, [this] { return AskContinueAfterFailedSave(); }))
    return stop();
  SetWaitCursor(false);
  state_.ExitInProgress = false;
  return true;
}

void MainWindow::RemoveAttachmentFolder() {
  const Options& options = CurrentOptions();
  // An empty path must stop here, because the folder would then be the data folder itself.
  if (!options.AttachDelete || options.AttachPath.empty()) return;
  std::wstring folder = options.DataFolder + options.AttachPath;
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  WIN32_FIND_DATAW found = {};
  FindHandle search(FindFirstFileW((folder + L"_attach_*").c_str(), &found));
  if (search) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search.Get(), &found));
  }
  // An open search handle keeps the folder in use, so it is closed before the removal.
  search.Close();
  RemoveDirectoryW(folder.c_str());  // fails harmlessly when something else is left
}

void MainWindow::Cleanup() {
  // The timers go first, so that neither fires while the parts they work on are being released.
  KillTimer(window_, kTimerDailyUpdate);
  KillTimer(window_, kTimerPush);
  StopPushWatchers();
  ReleaseSignInHandles();
  RemovePushIcon();
  TearDownPreviewPane(*this);
  SetWaitCursor(true);
  // The list holds no rows of its own, so its count is set to 0 before ReleaseDataAtExit; a
  // repaint could otherwise ask for items that are gone.
  if (children_.MailList) ListView_SetItemCountEx(children_.MailList, 0, 0);
  if (HWND prompt = NewMailPromptWindow()) SendMessageW(prompt, WM_NEWMAIL_RESET, 0, 0);
  const Options& options = CurrentOptions();
  // Only the first 16 characters of the suffix count: "html" gives "$velmo_view.html" in the data
  // folder. A file that does not exist just makes the call fail.
  DeleteFileW(
      (options.DataFolder + kViewFilePrefix + options.ViewFileSuffix.substr(0, kMaxViewFileSuffix))
          .c_str());
  RemoveAttachmentFolder();
  ReleaseDataAtExit(boxes_);
  RemoveTrayIcons();
  // Changes only the options in memory; ExitSave has run before, so the user's stored choice is
  // not affected.
  CurrentOptions().ShowTrayIcon = 0;
  for (HWND* child :
       {&children_.Toolbar, &children_.AccountBox, &children_.MailList, &children_.StatusBar}) {
    if (*child) DestroyWindow(*child);
    *child = nullptr;
  }
  // Destroyed after the toolbar, which draws from this list as long as it exists.
  if (children_.ToolbarImages) ImageList_Destroy(children_.ToolbarImages);
  children_.ToolbarImages = nullptr;
  ReleaseFonts();
  SetWaitCursor(false);
  // Comes last, because the steps above still need window_ and its children.
  DestroyWindow(window_);
}

}  // namespace velmo
