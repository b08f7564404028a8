#include "ui/work_area.h"

#include <algorithm>

namespace velmo {

WindowPlace FitIntoArea(WindowPlace place, const RECT& area) {
  const int areaWidth = static_cast<int>(area.right - area.left);
  const int areaHeight = static_cast<int>(area.bottom - area.top);
  place.width = std::min(place.width, areaWidth);
  place.height = std::min(place.height, areaHeight);
  place.x =
      std::clamp(place.x, static_cast<int>(area.left), static_cast<int>(area.right) - place.width);
  place.y =
      std::clamp(place.y, static_cast<int>(area.top), static_cast<int>(area.bottom) - place.height);
  return place;
}

WindowPlace FitIntoWorkArea(WindowPlace place) {
  const RECT rect = {place.x, place.y, place.x + place.width, place.y + place.height};
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor)) return place;
  return FitIntoArea(place, monitor.rcWork);
}

}  // namespace velmo
