#pragma once
// The cancellable wait on a socket, shared by the foreground connection, the TLS channel and
// the worker threads of IMAP push.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstddef>

namespace velmo {

// Every blocking step (send, handshake) ends at most this long after it began.
inline constexpr ULONGLONG kBlockingStepMs = 15000;
// Longest time the user-interface thread goes without looking at its input during a wait.
inline constexpr DWORD kWaitRoundMs = 25;
// The stop command and the main toolbar that carries its button.
inline constexpr int kStopCommand = 40016;
inline constexpr int kMainToolbarId = 2001;

// The main window. Waits on its thread pump paint messages and watch the stop button and
// Escape; waits on any other thread only wait. Null forgets the window.
void SetWaitWindow(HWND window);
HWND WaitWindow();

// Waits until the socket can be read (or written) or the deadline, a GetTickCount64 value,
// has passed. 0 when ready; otherwise -1 with the socket error set to WSAETIMEDOUT,
// WSAEINTR (cancelled by the user) or the socket's own error.
int WaitSocket(SOCKET socket, bool forWrite, ULONGLONG deadline);

// Waits on the calling worker thread end with WSAEINTR once this event is set; null
// forgets it.
void SetThreadStopEvent(HANDLE event);

// Cancellation by the stop command while the user-interface thread waits.
void RequestCancel();
// Returns the cancel flag and clears it.
bool TakeCancel();
bool IsCancelRequested();
// True while the user-interface thread is inside WaitSocket.
bool IsWaiting();

// True when a receive would not block (data, the peer's close or an error are waiting):
// workers read over blocking sockets and must not wait for more once they have something.
bool ReadableNow(SOCKET socket);

// Sends all bytes over a non-blocking socket, waiting for writability in between.
// 0 when everything was sent, -1 with the socket error set.
int SendAll(SOCKET socket, const char* data, size_t length, ULONGLONG deadline);

}  // namespace velmo
