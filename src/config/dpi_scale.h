#pragma once
// Conversion between 96-DPI units, in which the settings store sizes, and the display scale.
// Until InitDpiScale runs (and when the process is not DPI-aware) both are the identity.
namespace velmo {

// Looks up the DPI functions of shcore.dll, reads the process's awareness and the DPI of the
// monitor nearest the screen point (1, 1). Call once at start; the scale is then fixed.
void InitDpiScale();
// Sets the scale directly (percent of 96 DPI; 0 = not DPI-aware). For tests and tools.
void SetDpiScalePercent(int percent);
int DpiScalePercent();

int ScaleForDpi(int n);
int UnscaleForDpi(int n);

}  // namespace velmo
