#include "shell/startup.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <commctrl.h>
#include <objbase.h>

#include "base/unique_handle.h"
#include "config/dpi_scale.h"
#include "config/options.h"
#include "config/protection.h"
#include "res/resource_ids.h"
#include "shell/app_wiring.h"
#include "shell/engine_bridge.h"
#include "shell/frame_messages.h"
#include "shell/html_view.h"
#include "shell/main_window.h"
#include "shell/new_mail_prompt.h"
#include "shell/shell_messages.h"
#include "shell/update_check.h"

namespace velmo {
namespace {

constexpr size_t kModulePathRoom = 255;
constexpr size_t kMaxModulePath = 254;
constexpr size_t kMaxProgramFolder = 192;
constexpr DWORD kControlClasses = 0x406;  // tree view, bar, cool bar

struct ProgramResources {
  HWND mainWindow = nullptr;
  HACCEL mainKeys = nullptr;
  HACCEL viewKeys = nullptr;
  HACCEL editKeys = nullptr;
  HMENU trayMenu = nullptr;
};
ProgramResources g_resources;

void ShowInitFailed() {
  MessageBoxW(nullptr, frame_msg::kInitFailed, L"エラー", MB_OK | MB_ICONERROR);
}

void InitCommonControlsAtRunTime() {
  InitCommonControls();
  HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  // Looked up by name, so that a comctl32.dll without this export still lets the program start
  // with the classes InitCommonControls registered.
  auto init = controls ? reinterpret_cast<InitEx>(reinterpret_cast<void*>(
                             GetProcAddress(controls, "InitCommonControlsEx")))
                       : nullptr;
  if (!init) return;
  INITCOMMONCONTROLSEX classes = {sizeof(classes), kControlClasses};
  init(&classes);
}

LRESULT CALLBACK CompanionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The viewer and composer classes; their windows bring their own procedures with them.
bool RegisterCompanionClass(HINSTANCE instance, const wchar_t* name, int menu, int icon) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = CompanionWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(icon));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A class brush given as a system colour must be the colour index plus one, so that index 0
  // differs from no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  if (FindResourceW(instance, MAKEINTRESOURCEW(menu), MAKEINTRESOURCEW(4)))  // RT_MENU
    wc.lpszMenuName = MAKEINTRESOURCEW(menu);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

bool RegisterWindowClasses(HINSTANCE instance) {
  return MainWindow::RegisterWindowClass(instance) &&
         RegisterCompanionClass(instance, kViewWindowClass, IDR_VIEW_MENU, IDI_VIEW) &&
         RegisterCompanionClass(instance, kEditWindowClass, IDR_EDIT_MENU, IDI_EDIT);
}

void UnregisterWindowClasses(HINSTANCE instance) {
  // After a failed start some names may not be registered; UnregisterClassW then merely fails, and
  // the result is ignored.
  for (const wchar_t* name : {kMainWindowClass, kViewWindowClass, kEditWindowClass})
    UnregisterClassW(name, instance);
}

bool ViewerInFront(HWND foreground) {
  wchar_t name[64] = {};
  GetClassNameW(foreground, name, 64);
  return lstrcmpW(name, kViewWindowClass) == 0;
}

void LoadProgramResources(HINSTANCE instance, MainWindow& main) {
  g_resources.trayMenu = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_TRAY_MENU));
  g_resources.mainKeys = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_MAIN_ACCEL));
  g_resources.viewKeys = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_VIEW_ACCEL));
  g_resources.editKeys = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_EDIT_ACCEL));
  main.SetTrayMenu(g_resources.trayMenu);
}

void StartUpdateTimers(MainWindow& main) {
  const Options& options = CurrentOptions();
  CheckMenuItem(GetMenu(main.Handle()), IDM_UPDATE_ON_STARTUP,
                MF_BYCOMMAND | (options.UpdateCheckOnStartup ? MF_CHECKED : MF_UNCHECKED));
  if (options.UpdateCheckDaily)
    SetTimer(main.Handle(), kTimerDailyUpdate, kDailyUpdateInterval, nullptr);
  else
    KillTimer(main.Handle(), kTimerDailyUpdate);
  if (options.UpdateCheckOnStartup) StartSilentUpdateCheck(main);
}

int RunMessageLoop() {
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 on failure. Comparing with 1 ends the loop on both; a
  // plain truth test would keep looping on -1.
  while (GetMessageW(&msg, nullptr, 0, 0) == 1) {
    if (RouteAccelerator(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> ProgramFolderFromModulePath(const std::wstring& modulePath) {
  if (modulePath.empty() || modulePath.size() > kMaxModulePath) return std::nullopt;
  // For C:\Velmo\velmo.exe the last separator is at index 8; the 8 characters before it plus the
  // added backslash make a folder of 9 characters. The limit of 192 includes that backslash.
  const size_t cut = modulePath.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? std::wstring() : modulePath.substr(0, cut);
  folder += L'\\';
  if (folder.size() > kMaxProgramFolder) return std::nullopt;
  return folder;
}

bool HandOverToRunningInstance(const std::wstring& commandLine) {
  HWND running = FindWindowW(kMainWindowClass, nullptr);
  if (!running) return false;
  if (commandLine.empty()) {
    SendMessageW(running, WM_ACTIVATE_INSTANCE, 0, 0);
    return true;
  }
  COPYDATASTRUCT data = {};
  data.dwData = 0;
  // In bytes and with the closing zero: two characters make (2 + 1) x 2 = 6.
  data.cbData = static_cast<DWORD>((commandLine.size() + 1) * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(commandLine.c_str());
  // The running instance may need the foreground for its password prompt or composer.
  DWORD process = 0;
  GetWindowThreadProcessId(running, &process);
  // Must come before the send, because the first instance handles WM_COPYDATA while SendMessageW
  // is still waiting here.
  AllowSetForegroundWindow(process);
  // WM_COPYDATA has to be sent, not posted: the receiver may use the block only while this call
  // lasts.
  SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  return true;
}

bool RouteAccelerator(MSG& msg) {
  // The HTML preview's web view takes its own keys while it has the focus.
  MainWindow* main = MainWindow::From(g_resources.mainWindow);
  if (main && HtmlPreviewHasFocus(*main)) return false;
  HWND foreground = GetForegroundWindow();
  if (!foreground) return false;
  // The main window and the viewer try their own tables first, because the edit table at the end
  // is tried for whatever window is in front.
  if (foreground == g_resources.mainWindow && g_resources.mainKeys &&
      TranslateAcceleratorW(foreground, g_resources.mainKeys, &msg))
    return true;
  if (ViewerInFront(foreground) && g_resources.viewKeys &&
      TranslateAcceleratorW(foreground, g_resources.viewKeys, &msg))
    return true;
  HWND prompt = NewMailPromptWindow();
  if (prompt && foreground == prompt && IsDialogMessageW(prompt, &msg)) return true;
  return g_resources.editKeys && TranslateAcceleratorW(foreground, g_resources.editKeys, &msg);
}

int RunProgram(HINSTANCE instance, const wchar_t* commandLineTail, int showCommand) {
  const std::wstring commandLine = commandLineTail ? commandLineTail : L"";
  KernelHandle mutex(CreateMutexW(nullptr, TRUE, kInstanceMutexName));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HandOverToRunningInstance(commandLine);
    return 0;
  }

  wchar_t modulePath[kModulePathRoom + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, modulePath, kModulePathRoom);
  const std::optional<std::wstring> folder =
      length < kModulePathRoom ? ProgramFolderFromModulePath(modulePath) : std::nullopt;
  if (!folder) return 0;
  CurrentOptions().ProgramFolder = *folder;

  if (!AskStartupPassword(*folder, ProgramProtectionUi(nullptr))) return 0;

  WSADATA wsa = {};
  if (WSAStartup(0x0101, &wsa) != 0) {
    ShowInitFailed();
    return 0;
  }
  const HRESULT com = CoInitialize(nullptr);
  InitCommonControlsAtRunTime();
  InitDpiScale();
  if (!RegisterWindowClasses(instance)) {
    ShowInitFailed();
  } else if (CreateNewMailPrompt(instance);
             HWND window = MainWindow::Create(instance, commandLine)) {
    g_resources.mainWindow = window;
    AttachNewMailPrompt(window);
    MainWindow& main = *MainWindow::From(window);
    if (!MainWindow::StartsHidden(showCommand)) {
      ShowWindow(window, showCommand);
      UpdateWindow(window);
    }
    LoadProgramResources(instance, main);
    StartUpdateTimers(main);
    if (CurrentOptions().StartCheck == 1 && main.Boxes().Count() > 2)
      PostMessageW(window, WM_COMMAND, IDM_CYCLIC_CHECK, 1);
    RunMessageLoop();
  }
  g_resources.mainWindow = nullptr;
  AttachNewMailPrompt(nullptr);
  if (HWND prompt = NewMailPromptWindow()) DestroyWindow(prompt);
  if (g_resources.trayMenu) DestroyMenu(g_resources.trayMenu);
  g_resources.trayMenu = nullptr;
  UnregisterWindowClasses(instance);
  WSACleanup();
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

}  // namespace velmo
