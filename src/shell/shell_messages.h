#pragma once
// The main window's private messages, timers and child-window ids.
#include <windows.h>

#include "net/connection.h"  // WM_SOCKET_EVENT, WM_SOCKET_DATA
#include "ui/html_pane.h"    // WM_HTML_PREVIEW_FAILED
#include "ui/mail_list.h"    // WM_LIST_NOTIFY

namespace velmo {

inline constexpr wchar_t kMainWindowClass[] = L"VelmoCustomMainWndClass";
inline constexpr wchar_t kViewWindowClass[] = L"VelmoCustomViewWndClass";
inline constexpr wchar_t kEditWindowClass[] = L"VelmoCustomEditWndClass";
inline constexpr wchar_t kProgramTitle[] = L"Velmo Plus";
inline constexpr wchar_t kInstanceMutexName[] = L"_Velmo_Custom_Mutex_";

inline constexpr UINT WM_ACTIVATE_INSTANCE = WM_APP + 5;
inline constexpr UINT WM_SEND_NOW = WM_APP + 6;
inline constexpr UINT WM_CLOSE_FOR_EXIT = WM_APP + 7;
inline constexpr UINT WM_NEWMAIL_SEEN = WM_APP + 8;
inline constexpr UINT WM_NEWMAIL_SHOW = WM_APP + 9;
inline constexpr UINT WM_NEWMAIL_RESET = WM_APP + 10;
inline constexpr UINT WM_VIEW_MARKS_CHANGED = WM_APP + 11;
inline constexpr UINT WM_VIEW_ITEM_UPDATED = WM_APP + 12;
inline constexpr UINT WM_FETCH_DONE_BROWSER = WM_APP + 30;
inline constexpr UINT WM_PREVIEW_REFRESH = WM_APP + 31;
inline constexpr UINT WM_TREE_CONTEXTMENU = WM_APP + 32;
inline constexpr UINT WM_FETCH_DONE_HTMLVIEW = WM_APP + 36;
inline constexpr UINT WM_FETCH_FAILED_HTMLVIEW = WM_APP + 37;
inline constexpr UINT WM_FETCH_DONE_ATTACH = WM_APP + 38;
inline constexpr UINT WM_FETCH_FAILED_ATTACH = WM_APP + 39;
inline constexpr UINT WM_IMAP_PUSH_NEWMAIL = WM_APP + 40;
inline constexpr UINT WM_FETCH_FAILED_VIEWER = WM_APP + 44;
inline constexpr UINT WM_FETCH_DONE_VIEWER = WM_APP + 45;
inline constexpr UINT WM_IMAP_PREVIEW_READY = WM_APP + 48;
inline constexpr UINT WM_UPDATE_CHECK_DONE = WM_APP + 90;
inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 100;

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
inline constexpr UINT kTrayIconPush = 101;

// Position of the "メール" pop-up in the menu bar; the tree's menu is the account pop-up.
inline constexpr int kMailMenuIndex = 3;
inline constexpr int kAccountMenuIndex = 1;

}  // namespace velmo
