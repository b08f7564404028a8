#pragma once
// Bringing a window of ours to the front even while another process owns the foreground.
#include <windows.h>

namespace velmo {

void BringToFront(HWND window);

}  // namespace velmo
