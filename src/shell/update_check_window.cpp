// The main window's side of the update check: one worker at a time, and the result told to
// the user (every outcome of a check asked for, only a newer build otherwise).
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <system_error>
#include <thread>

#include "config/options.h"
#include "shell/command_handlers.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/update_check.h"
#include "shell/update_messages.h"
#include "ui/open_in_browser.h"

namespace velmo {
namespace {

constexpr int kChangeLogButton = 101;
constexpr int kDownloadButton = 102;

void Inform(HWND owner, const wchar_t* text) {
  MessageBoxW(owner, text, update_msg::kAppCaption, MB_OK | MB_ICONINFORMATION);
}

void OpenPage(HWND owner, const wchar_t* path) {
  const Options& o = CurrentOptions();
  const std::wstring url = UpdatePageUrl(o.UpdateHost, o.UpdatePort, path);
  const DWORD error = OpenInBrowser(owner, url);
  if (error == 0) return;
  wchar_t head[128];
  std::swprintf(head, 128, update_msg::kBrowserFailedHead, static_cast<unsigned long>(error));
  MessageBoxW(owner, (head + url).c_str(), update_msg::kAppCaption, MB_OK | MB_ICONERROR);
}

HRESULT CALLBACK TaskCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM, LONG_PTR) {
  if (notification != TDN_BUTTON_CLICKED) return S_OK;
  if (wParam == kChangeLogButton || wParam == kDownloadButton) {
    OpenPage(dialog, wParam == kChangeLogButton ? kChangeLogPath : kDownloadPath);
    return S_FALSE;  // the dialog stays open
  }
  return S_OK;
}

void ShowNewerVersion(HWND window, const VersionNumber& remote) {
  wchar_t instruction[128];
  std::swprintf(instruction, 128, update_msg::kNewVersionFormat, remote.date / 10000,
                remote.date / 100 % 100, remote.date % 100, remote.build);
  const TASKDIALOG_BUTTON buttons[] = {{kChangeLogButton, update_msg::kOpenChangeLog},
                                       {kDownloadButton, update_msg::kOpenDownload}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = IsWindowVisible(window) ? window : nullptr;
  config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  config.pszWindowTitle = update_msg::kAppCaption;
  config.pszMainInstruction = instruction;
  config.pszContent = update_msg::kNewVersionContent;
  config.pButtons = buttons;
  config.cButtons = 2;
  config.nDefaultButton = IDCLOSE;
  config.pfCallback = TaskCallback;
  if (FAILED(TaskDialogIndirect(&config, nullptr, nullptr, nullptr)))
    Inform(config.hwndParent, update_msg::kNewVersionFallback);
}

void StartUpdateCheck(MainWindow& w, bool onDemand) {
  ShellState& state = w.State();
  if (onDemand) state.UpdateCheckReported = true;
  if (state.UpdateCheckRunning) return;
  state.UpdateCheckRunning = true;
  const HWND window = w.Handle();
  const std::wstring host = CurrentOptions().UpdateHost;
  const int port = CurrentOptions().UpdatePort;
  try {
    std::thread([window, host, port] {
      const VersionNumber found = FetchUpdateVersion(host, port);
      PostMessageW(window, WM_UPDATE_CHECK_DONE, found.date, static_cast<LPARAM>(found.build));
    }).detach();
  } catch (const std::system_error&) {
    PostMessageW(window, WM_UPDATE_CHECK_DONE, 0, 0);
  }
}

}  // namespace

void StartSilentUpdateCheck(MainWindow& w) { StartUpdateCheck(w, false); }

void CheckForUpdateNow(MainWindow& w, const CommandCall&) { StartUpdateCheck(w, true); }

void UpdateCheckFinished(MainWindow& w, WPARAM date, LPARAM build) {
  ShellState& state = w.State();
  const bool reported = state.UpdateCheckReported;
  state.UpdateCheckReported = false;
  state.UpdateCheckRunning = false;
  const HWND window = w.Handle();
  if (date == 0 || build == 0) {
    if (reported) Inform(window, update_msg::kUpdateFailed);
    return;
  }
  const VersionNumber remote{static_cast<unsigned long>(date), static_cast<unsigned long>(build)};
  if (!IsNewerVersion(remote, OwnVersion())) {
    if (reported) Inform(window, update_msg::kNoNewVersion);
    return;
  }
  ShowNewerVersion(window, remote);
}

}  // namespace velmo
