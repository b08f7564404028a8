// The mail list's pictures with the program's own icons: the paperclip is the image that a
// list view draws for state index 1, and it is not empty.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <vector>

#include "ui/mail_list.h"

namespace velmo {
namespace {

// Pixels of one image that are not fully transparent.
int OpaquePixels(HIMAGELIST list, int index) {
  IMAGEINFO info{};
  if (!ImageList_GetImageInfo(list, index, &info)) return -1;
  const int w = info.rcImage.right - info.rcImage.left;
  const int h = info.rcImage.bottom - info.rcImage.top;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  ImageList_DrawEx(list, index, dc, 0, 0, w, h, CLR_NONE, CLR_NONE, ILD_TRANSPARENT);
  GdiFlush();
  int opaque = 0;
  const auto* pixels = static_cast<const DWORD*>(bits);
  for (int i = 0; i < w * h; ++i) opaque += (pixels[i] & 0x00FFFFFF) != 0;
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  return opaque;
}

TEST(MailListImages, PaperclipIsTheFirstStateImage) {
  for (int dpi : {96, 192}) {
    HIMAGELIST states = CreateMailListStateImages(GetModuleHandleW(nullptr), dpi);
    ASSERT_NE(states, nullptr);
    // State index 1 draws image 0; an image before the paperclip would be drawn instead.
    EXPECT_EQ(ImageList_GetImageCount(states), 1);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(states, &cx, &cy);
    EXPECT_EQ(cx, MulDiv(16, dpi, 96));
    EXPECT_GT(OpaquePixels(states, 0), cx * cy / 20) << "dpi " << dpi;
    ImageList_Destroy(states);
  }
}

TEST(MailListImages, EveryMarkAndOverlayHasAPicture) {
  HIMAGELIST images = CreateMailListImages(GetModuleHandleW(nullptr), 96);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(ImageList_GetImageCount(images), 10);
  for (int i = 0; i < 10; ++i) EXPECT_GT(OpaquePixels(images, i), 8) << "image " << i;
  ImageList_Destroy(images);
}

}  // namespace
}  // namespace velmo
