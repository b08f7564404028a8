/*
 * Briefly joins this thread's input to that of the foreground window's thread and sets the
 * foreground lock timeout to 0, so that SetForegroundWindow is accepted. Both changes are undone
 * afterwards.
 */
#include "shell/foreground.h"

namespace velmo {

void BringToFront(HWND window) {
  HWND foreground = GetForegroundWindow();
  const DWORD ours = GetCurrentThreadId();
  const DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const bool attached = theirs && theirs != ours && AttachThreadInput(ours, theirs, TRUE);
  DWORD lockTimeout = 0;
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  SetForegroundWindow(window);
  BringWindowToTop(window);
  // This action takes the value itself in the pointer argument, not an address.
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                        reinterpret_cast<void*>(static_cast<ULONG_PTR>(lockTimeout)), 0);
  if (attached) AttachThreadInput(ours, theirs, FALSE);
}

}  // namespace velmo
