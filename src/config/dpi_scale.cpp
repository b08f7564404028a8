/*
 * Keeps one process-wide percentage and converts sizes with it in both directions. InitDpiScale
 * derives it from the monitor's DPI, and any failure on the way leaves it at 0, which turns the
 * conversions off. The variable has no lock, so set it before other threads convert sizes.
 */
#include "config/dpi_scale.h"

#include <windows.h>

namespace velmo {
namespace {

// 0 = the process is not DPI-aware: sizes are used unchanged.
int g_percent = 0;

// The shcore.dll signatures, declared here because the library is loaded at run time.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetProcessDpiAwarenessFn = HRESULT(WINAPI*)(HANDLE, int*);
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);

constexpr int kMdtEffectiveDpi = 0;
constexpr int kProcessDpiUnaware = 0;

// The detour through void* avoids compiler warnings about casting between unrelated function
// types.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void InitDpiScale() {
  g_percent = 0;
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (!shcore) return;
  auto getDpi = Lookup<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
  auto getAwareness = Lookup<GetProcessDpiAwarenessFn>(shcore, "GetProcessDpiAwareness");
  auto setAwareness = Lookup<SetProcessDpiAwarenessFn>(shcore, "SetProcessDpiAwareness");
  if (getDpi && getAwareness && setAwareness) {
    int awareness = kProcessDpiUnaware;
    // A null handle asks about the current process.
    if (SUCCEEDED(getAwareness(nullptr, &awareness)) && awareness != kProcessDpiUnaware) {
      UINT dpiX = 96, dpiY = 96;
      HMONITOR monitor = MonitorFromPoint(POINT{1, 1}, MONITOR_DEFAULTTONEAREST);
      if (SUCCEEDED(getDpi(monitor, kMdtEffectiveDpi, &dpiX, &dpiY)) && dpiX > 0)
        g_percent = MulDiv(static_cast<int>(dpiX), 100, 96);
    }
  }
  // The looked-up pointers are dead from here on; only the number is kept.
  FreeLibrary(shcore);
}

// Negative input is stored as 0, which switches scaling off.
void SetDpiScalePercent(int percent) { g_percent = percent > 0 ? percent : 0; }

int DpiScalePercent() { return g_percent; }

// MulDiv rounds to the nearest integer: at 150 percent 5 becomes 8, and UnscaleForDpi brings 8
// back to 5.
int ScaleForDpi(int n) { return g_percent > 0 ? MulDiv(n, g_percent, 100) : n; }

int UnscaleForDpi(int n) { return g_percent > 0 ? MulDiv(n, 100, g_percent) : n; }

}  // namespace velmo
