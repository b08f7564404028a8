#pragma once
// Top-level windows open inside the work area of their monitor, whatever the remembered or
// default rectangle says (a rectangle saved at another scale or on a larger screen).
#include <windows.h>

namespace velmo {

// Position and size of a window as CreateWindowEx takes them.
struct WindowPlace {
  int x, y, width, height;
};

// The place moved, and shrunk where it must, to lie inside `area`.
WindowPlace FitIntoArea(WindowPlace place, const RECT& area);
// The same with the work area of the monitor nearest to the place.
WindowPlace FitIntoWorkArea(WindowPlace place);

}  // namespace velmo
