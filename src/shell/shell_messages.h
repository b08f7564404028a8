#pragma once
// The main window's class names, timers and child-window ids (its messages are in
// base/window_messages.h).
#include <windows.h>

#include "base/window_messages.h"

namespace velmo {

// A second instance finds the first one by this class name through FindWindowW, so registration,
// search and unregistration must share it.
inline constexpr wchar_t kMainWindowClass[] = L"VelmoCustomMainWndClass";
inline constexpr wchar_t kViewWindowClass[] = L"VelmoCustomViewWndClass";
inline constexpr wchar_t kEditWindowClass[] = L"VelmoCustomEditWndClass";
inline constexpr wchar_t kProgramTitle[] = L"Velmo Plus";
inline constexpr wchar_t kInstanceMutexName[] = L"_Velmo_Custom_Mutex_";

// List notification codes carried by WM_LIST_NOTIFY.
inline constexpr int kListItemChanged = -101;
inline constexpr int kListRightClick = -5;
inline constexpr int kListDoubleClick = -3;

// Timers of the main window.
inline constexpr UINT_PTR kTimerSendCycle = 2;
inline constexpr UINT_PTR kTimerSendNow = 3;
inline constexpr UINT_PTR kTimerCyclicCheck = 4;
inline constexpr UINT_PTR kTimerCyclicExecute = 5;
inline constexpr UINT_PTR kTimerAutoCheck = 6;
inline constexpr UINT_PTR kTimerSessionTimeout = 7;
inline constexpr UINT_PTR kTimerCommandLine = 8;
inline constexpr UINT_PTR kTimerReceiveTick = 9;
// Rows, counts and status text of a running check reach the window at most this often.
inline constexpr UINT kReceiveTickInterval = 100;
inline constexpr UINT_PTR kTimerPreview = 41;
inline constexpr UINT_PTR kTimerPush = 47;
inline constexpr UINT_PTR kTimerDailyUpdate = 4931;
// In milliseconds: 24 x 60 x 60 x 1000 = 86,400,000, one day.
inline constexpr UINT kDailyUpdateInterval = 86400000;
inline constexpr UINT kAutoCheckInterval = 60000;
inline constexpr UINT kPushInterval = 2000;
inline constexpr UINT kPreviewDelay = 100;

// Child windows (also their dialog-item numbers).
inline constexpr int kIdToolbar = 2001;
inline constexpr int kIdAccountBox = 400;
inline constexpr int kIdMailList = 401;
inline constexpr int kIdStatusBar = 402;
inline constexpr int kIdTree = 2200;

// Tray icons.
inline constexpr UINT kTrayIconMain = 100;
// Together with the window handle this number identifies an icon to Shell_NotifyIconW, so the two
// icons are changed and removed independently.
inline constexpr UINT kTrayIconPush = 101;

// Position of the "メール" pop-up in the menu bar; the tree's menu is the account pop-up.
inline constexpr int kMailMenuIndex = 3;
inline constexpr int kAccountMenuIndex = 1;

}  // namespace velmo
