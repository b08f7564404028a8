#include "ui/message_box_owner.h"

#include <algorithm>

namespace velmo {
namespace {

bool CanOwn(HWND window) {
  return window && IsWindow(window) && IsWindowVisible(window) && IsWindowEnabled(window) &&
         !IsIconic(window);
}

// The box being opened on this thread and the hook that places it.
thread_local HHOOK t_hook = nullptr;
thread_local HWND t_owner = nullptr;

void CentreOn(HWND box, HWND owner) {
  RECT b{}, o{};
  if (!GetWindowRect(box, &b) || !GetWindowRect(owner, &o)) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  const int width = b.right - b.left, height = b.bottom - b.top;
  int x = o.left + ((o.right - o.left) - width) / 2;
  int y = o.top + ((o.bottom - o.top) - height) / 2;
  x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - width));
  y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - height));
  SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK PlaceBox(int code, WPARAM wParam, LPARAM lParam) {
  HHOOK hook = t_hook;
  if (code == HCBT_ACTIVATE && hook) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t name[16] = {};
    GetClassNameW(box, name, 16);
    if (lstrcmpW(name, L"#32770") == 0 && GetWindow(box, GW_OWNER) == t_owner) {
      CentreOn(box, t_owner);
      UnhookWindowsHookEx(hook);
      t_hook = nullptr;
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int CentredMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  const bool place = owner && IsWindowVisible(owner) && !IsIconic(owner) && !t_hook;
  if (place) {
    t_owner = owner;
    t_hook = SetWindowsHookExW(WH_CBT, PlaceBox, nullptr, GetCurrentThreadId());
  }
  const int answer = MessageBoxW(owner, text, caption, type);
  if (place && t_hook) {
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
  }
  return answer;
}

HWND MessageBoxOwner(HWND preferred) {
  if (CanOwn(preferred)) return preferred;
  if (HWND active = GetActiveWindow(); CanOwn(active)) return active;
  return preferred && IsWindow(preferred) && IsWindowVisible(preferred) ? preferred : nullptr;
}

HWND FrontOwner(HWND main) {
  HWND active = GetActiveWindow();
  return MessageBoxOwner(CanOwn(active) ? active : main);
}

}  // namespace velmo
