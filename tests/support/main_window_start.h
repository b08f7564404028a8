#pragma once
// The main window of the in-process shell tests: made as at a first start, its account sheet
// cancelled, and ended without the exit save. Header only: only the shell's tests use it.
#include <windows.h>

#include "shell/main_window.h"

namespace velmo::test {

inline BOOL CALLBACK CancelAccountSheetWindow(HWND window, LPARAM) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (lstrcmpW(title, L"アカウント設定") != 0 || !IsWindowVisible(window)) return TRUE;
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return FALSE;
}

inline void CALLBACK CancelAccountSheet(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), CancelAccountSheetWindow, 0);
}

// Registers the class (once per process) and makes the window with the first start's
// account sheet cancelled; null when it could not be made.
inline HWND CreateFirstStartMainWindow(HINSTANCE instance) {
  MainWindow::RegisterWindowClass(instance);
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, CancelAccountSheet);
  HWND window = MainWindow::Create(instance, L"");
  KillTimer(nullptr, timer);
  return window;
}

// Ends the window with no exit save in the way of the next test, then empties the thread's
// queue: the WM_QUIT its end posts must not end the next modal loop.
inline void DestroyMainWindow(HWND window) {
  if (window && IsWindow(window)) {
    if (MainWindow* main = MainWindow::From(window)) main->Flags().Quitting = true;
    DestroyWindow(window);
  }
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace velmo::test
