// The viewer's mark buttons show the same pictures as the main window's for the same
// commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "res/resource_ids.h"
#include "res/viewer_ids.h"

namespace velmo {
namespace {

std::vector<unsigned char> StripImage(int resource, int size, int index) {
  HBITMAP strip =
      static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource),
                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!strip) return {};
  DIBSECTION dib = {};
  GetObjectW(strip, sizeof dib, &dib);
  std::vector<unsigned char> pixels;
  const auto* bits = static_cast<const unsigned char*>(dib.dsBm.bmBits);
  for (int y = 0; bits && y < size; ++y) {
    const unsigned char* row = bits + static_cast<size_t>(y) * dib.dsBm.bmWidthBytes;
    pixels.insert(pixels.end(), row + index * size * 4, row + (index + 1) * size * 4);
  }
  DeleteObject(strip);
  return pixels;
}

TEST(ToolbarArt, ViewerMarkButtonsMatchTheMainWindow) {
  const struct {
    int main, viewer, size;
  } strips[] = {{IDB_TOOLBAR16, IDB_VIEW_TOOLBAR16, 16},
                {IDB_TOOLBAR32, IDB_VIEW_TOOLBAR32, 32},
                {IDB_TOOLBAR48, IDB_VIEW_TOOLBAR48, 48}};
  for (const auto& s : strips) {
    // Receive mark and delete mark: main images 7 and 8, viewer images 5 and 6.
    for (int k = 0; k < 2; ++k) {
      const std::vector<unsigned char> main = StripImage(s.main, s.size, 7 + k);
      ASSERT_FALSE(main.empty()) << s.size;
      EXPECT_EQ(main, StripImage(s.viewer, s.size, 5 + k)) << s.size << " image " << k;
    }
  }
}

}  // namespace
}  // namespace velmo
