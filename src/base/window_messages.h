#pragma once
// Every private window message of the program, each number declared once here. Numbers
// are counted from WM_APP; one number carries two meanings only where the two reach
// windows of different classes, and the checks below keep each window's numbers apart.
#include <windows.h>

namespace velmo {

// A connection's window (net): wParam the socket, lParam WSAMAKESELECTREPLY(event, error).
inline constexpr UINT WM_SOCKET_EVENT = WM_APP + 1;
// wParam: byte count; lParam: the line (NUL-terminated, CR LF removed) or the raw block.
inline constexpr UINT WM_SOCKET_DATA = WM_APP + 2;
// The HTML pane's own window (not a connection's): a link request is waiting.
inline constexpr UINT WM_HTML_LINK_REQUEST = WM_APP + 1;

// The main window. WM_LIST_NOTIFY: wParam the notification code (LVN_ITEMCHANGED,
// NM_RCLICK, NM_DBLCLK), lParam the notification data.
inline constexpr UINT WM_LIST_NOTIFY = WM_APP + 3;
inline constexpr UINT WM_ACTIVATE_INSTANCE = WM_APP + 5;
// lParam: the send-box item (from a composer).
inline constexpr UINT WM_SEND_NOW = WM_APP + 6;
// To a viewer or composer; a composer's wParam 1: at exit.
inline constexpr UINT WM_CLOSE_FOR_EXIT = WM_APP + 7;
inline constexpr UINT WM_NEWMAIL_SEEN = WM_APP + 8;
inline constexpr UINT WM_NEWMAIL_SHOW = WM_APP + 9;
inline constexpr UINT WM_NEWMAIL_RESET = WM_APP + 10;
// To the viewer.
inline constexpr UINT WM_VIEW_MARKS_CHANGED = WM_APP + 11;
inline constexpr UINT WM_VIEW_ITEM_UPDATED = WM_APP + 12;
// To the main window or the viewer that asked.
inline constexpr UINT WM_FETCH_DONE_BROWSER = WM_APP + 30;
inline constexpr UINT WM_PREVIEW_REFRESH = WM_APP + 31;
inline constexpr UINT WM_TREE_CONTEXTMENU = WM_APP + 32;
inline constexpr UINT WM_HTML_PREVIEW_FAILED = WM_APP + 35;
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
// To the mail list control: go on to the next account with unread mail.
inline constexpr UINT WM_LIST_NEXT_UNREAD_BOX = WM_APP + 101;
// To the viewer (lParam: the item to show).
inline constexpr UINT WM_VIEW_SHOW_ITEM = WM_APP + 101;

// To the session window: a runner ended.
inline constexpr UINT WM_SESSION_ENDED = WM_APP + 0x300;

namespace window_messages {

// What the main window's procedure tells apart (it is also a connection's and the session
// window), and what the viewer's does.
inline constexpr UINT kMainWindow[] = {WM_SOCKET_EVENT,
                                       WM_SOCKET_DATA,
                                       WM_LIST_NOTIFY,
                                       WM_ACTIVATE_INSTANCE,
                                       WM_SEND_NOW,
                                       WM_CLOSE_FOR_EXIT,
                                       WM_NEWMAIL_SEEN,
                                       WM_NEWMAIL_SHOW,
                                       WM_NEWMAIL_RESET,
                                       WM_VIEW_MARKS_CHANGED,
                                       WM_VIEW_ITEM_UPDATED,
                                       WM_FETCH_DONE_BROWSER,
                                       WM_PREVIEW_REFRESH,
                                       WM_TREE_CONTEXTMENU,
                                       WM_HTML_PREVIEW_FAILED,
                                       WM_FETCH_DONE_HTMLVIEW,
                                       WM_FETCH_FAILED_HTMLVIEW,
                                       WM_FETCH_DONE_ATTACH,
                                       WM_FETCH_FAILED_ATTACH,
                                       WM_IMAP_PUSH_NEWMAIL,
                                       WM_FETCH_FAILED_VIEWER,
                                       WM_FETCH_DONE_VIEWER,
                                       WM_IMAP_PREVIEW_READY,
                                       WM_UPDATE_CHECK_DONE,
                                       WM_TRAY_NOTIFY,
                                       WM_SESSION_ENDED};
inline constexpr UINT kViewer[] = {WM_VIEW_SHOW_ITEM, WM_CLOSE_FOR_EXIT, WM_VIEW_MARKS_CHANGED,
                                   WM_VIEW_ITEM_UPDATED, WM_FETCH_DONE_BROWSER};

template <size_t N>
constexpr bool AllDistinctAndPrivate(const UINT (&numbers)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (numbers[i] < WM_APP || numbers[i] >= 0xC000) return false;
    for (size_t j = i + 1; j < N; ++j)
      if (numbers[i] == numbers[j]) return false;
  }
  return true;
}

static_assert(AllDistinctAndPrivate(kMainWindow));
static_assert(AllDistinctAndPrivate(kViewer));

}  // namespace window_messages

}  // namespace velmo
