#pragma once
// Pictures of the screen, written as BMP or PNG.
#include <windows.h>

#include <string>
#include <vector>

namespace velmo::drive {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // top-down rows, 3 bytes a pixel
};

bool CaptureScreen(const RECT& area, Image& image);
// The extension chooses the format: ".bmp", else PNG.
bool WriteImageFile(const std::wstring& path, const Image& image, std::wstring& error);

}  // namespace velmo::drive
