#include "net/socket_wait.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>

namespace velmo {
namespace {

std::atomic<HWND> g_waitWindow{nullptr};
std::atomic<bool> g_cancel{false};
std::atomic<bool> g_waiting{false};
// A worker thread's stop event: shutting a socket down does not wake a select under Wine.
thread_local HANDLE g_threadStop = nullptr;

// Paint messages are regenerated while a region stays invalid; a bound keeps a window that
// never validates from holding the wait.
constexpr int kMaxPaintsPerRound = 32;

bool BelongsTo(HWND window, HWND target) { return target == window || IsChild(window, target); }

// A click on the stop button that is still in the queue.
void TakeStopClick(HWND window) {
  HWND toolbar = GetDlgItem(window, kMainToolbarId);
  if (!toolbar) return;
  MSG msg;
  if (!PeekMessageW(&msg, toolbar, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE)) return;
  POINT point = {GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  const LRESULT index = SendMessageW(toolbar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&point));
  if (index < 0) return;
  TBBUTTON button = {};
  if (!SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(index),
                    reinterpret_cast<LPARAM>(&button)))
    return;
  if (button.idCommand != kStopCommand) return;
  g_cancel = true;
  // The button-up never reaches the toolbar, so it would stay pressed and keep the mouse.
  SendMessageW(toolbar, TB_PRESSBUTTON, kStopCommand, FALSE);
  if (GetCapture() == toolbar) ReleaseCapture();
}

void TakeEscape(HWND window) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE)) return;
  if (msg.wParam != VK_ESCAPE || !BelongsTo(window, msg.hwnd)) return;
  PeekMessageW(&msg, msg.hwnd, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);
  g_cancel = true;
}

void DispatchPaint() {
  MSG msg;
  for (int i = 0; i < kMaxPaintsPerRound; ++i) {
    if (!PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) return;
    DispatchMessageW(&msg);
  }
}

// One select() of at most the given time: 1 ready, 0 not yet, -1 error (set).
int SelectOnce(SOCKET socket, bool forWrite, DWORD milliseconds) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval timeout = {0, static_cast<long>(milliseconds) * 1000};
  const int count =
      select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &timeout);
  if (count == SOCKET_ERROR) return -1;
  if (count == 0) return 0;
  if (FD_ISSET(socket, &failed)) {
    int error = 0;
    int size = sizeof(error);
    getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    WSASetLastError(error ? error : WSAECONNRESET);
    return -1;
  }
  return 1;
}

}  // namespace

void SetWaitWindow(HWND window) { g_waitWindow = window; }
HWND WaitWindow() { return g_waitWindow; }

void SetThreadStopEvent(HANDLE event) { g_threadStop = event; }

void RequestCancel() { g_cancel = true; }
bool TakeCancel() { return g_cancel.exchange(false); }
bool IsCancelRequested() { return g_cancel; }
bool IsWaiting() { return g_waiting; }

int WaitSocket(SOCKET socket, bool forWrite, ULONGLONG deadline) {
  HWND window = g_waitWindow;
  const bool interactive = window && IsWindow(window) &&
                           GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
  if (interactive) g_waiting = true;
  int result = -1;
  for (;;) {
    if (interactive) {
      TakeStopClick(window);
      TakeEscape(window);
      DispatchPaint();
      if (g_cancel) {
        WSASetLastError(WSAEINTR);
        break;
      }
    }
    if (!interactive && g_threadStop && WaitForSingleObject(g_threadStop, 0) == WAIT_OBJECT_0) {
      WSASetLastError(WSAEINTR);
      break;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      WSASetLastError(WSAETIMEDOUT);
      break;
    }
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(kWaitRoundMs, deadline - now));
    const int ready = SelectOnce(socket, forWrite, slice);
    if (ready != 0) {
      result = ready > 0 ? 0 : -1;
      break;
    }
  }
  if (interactive) {
    g_waiting = false;
    if (g_cancel) PostMessageW(window, WM_COMMAND, kStopCommand, 0);
  }
  return result;
}

bool ReadableNow(SOCKET socket) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval none = {0, 0};
  return select(0, &set, nullptr, nullptr, &none) > 0;
}

int SendAll(SOCKET socket, const char* data, size_t length, ULONGLONG deadline) {
  size_t done = 0;
  while (done < length) {
    // A socket that takes the bytes needs no wait first: the wait costs a system round
    // trip per command, which adds up over thousands of them.
    const int piece = static_cast<int>(std::min<size_t>(length - done, 1 << 20));
    const int sent = send(socket, data + done, piece, 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK || WaitSocket(socket, true, deadline) != 0) return -1;
      continue;
    }
    done += static_cast<size_t>(sent);
  }
  return 0;
}

}  // namespace velmo
