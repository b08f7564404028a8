// Windows open inside the work area: a rectangle remembered at another scale or on a larger
// screen is moved and, where it must, shrunk.
#include "ui/work_area.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(WorkArea, RectanglesAreMovedAndShrunkIntoTheArea) {
  const RECT area = {0, 0, 1280, 880};
  const struct {
    const char* name;
    WindowPlace in, out;
  } rows[] = {
      {"inside stays", {100, 50, 800, 600}, {100, 50, 800, 600}},
      {"larger than the screen (200 % of a saved size)", {0, 0, 1294, 894}, {0, 0, 1280, 880}},
      {"off the right and bottom edge", {900, 700, 600, 400}, {680, 480, 600, 400}},
      {"above and left of the screen", {-50, -30, 400, 300}, {0, 0, 400, 300}},
      {"wider and too far right", {500, 10, 2000, 300}, {0, 10, 1280, 300}},
  };
  for (const auto& row : rows) {
    const WindowPlace got = FitIntoArea(row.in, area);
    EXPECT_EQ(got.x, row.out.x) << row.name;
    EXPECT_EQ(got.y, row.out.y) << row.name;
    EXPECT_EQ(got.width, row.out.width) << row.name;
    EXPECT_EQ(got.height, row.out.height) << row.name;
  }
  // An area that does not start at the origin (a second monitor, a task bar on top).
  const RECT second = {1280, 40, 2560, 1024};
  const WindowPlace got = FitIntoArea({0, 0, 640, 480}, second);
  EXPECT_EQ(got.x, 1280);
  EXPECT_EQ(got.y, 40);
}

}  // namespace
}  // namespace velmo
