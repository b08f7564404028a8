/*
 * Paints small icons from code: a design function fills a 16 × 16 array of ARGB cells, Scale
 * samples that array to the wanted size, and IconFromPixels turns the pixels into a colour bitmap
 * plus a mask. Cells start at 0, which means transparent at each step, so the mask follows from
 * the pixels alone. Shapes are layered by painting order, since a later write replaces the earlier
 * one without blending. A size out of range yields an empty vector, which the Draw functions turn
 * into a null icon.
 */
#include "ui/grid_icons.h"

#include <cstdlib>
#include <utility>

namespace velmo {
namespace {

constexpr int kGrid = 16;

// The lower bound equals the grid size, so scaling never shrinks a design and each cell lands on
// at least one pixel.
bool SizeOk(int n) { return n >= 16 && n <= 64; }

// A 16 × 16 design, one colour per cell.
struct Design {
  std::uint32_t cell[kGrid][kGrid] = {};
  // Cells outside the grid are dropped, so Line needs no clipping of its own.
  void Set(int c, int r, std::uint32_t colour) {
    if (c >= 0 && c < kGrid && r >= 0 && r < kGrid) cell[r][c] = colour;
  }
  // Bresenham's algorithm with both ends painted. dy is kept negative so that one error term
  // serves both axes, and a pass may step in x, in y or in both. From (2,5) to (7,9), dx is 5, dy
  // is -4 and err starts at 1; e2 is 2, which passes both tests, so the next cell is (3,6).
  void Line(int x0, int y0, int x1, int y1, std::uint32_t colour) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      Set(x0, y0, colour);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
};

// Even-odd crossing test of a grid point against a polygon.
bool Inside(const std::pair<int, int> (&poly)[4], int x, int y) {
  bool in = false;
  // j trails i and starts at the last corner, so the closing edge is tested as well.
  for (int i = 0, j = 3; i < 4; j = i++) {
    const int xi = poly[i].first, yi = poly[i].second;
    const int xj = poly[j].first, yj = poly[j].second;
    // A corner exactly on the row counts as not below it, so two edges meeting there are not both
    // counted wrongly. Horizontal edges fail the test, which also keeps the divisor below from
    // being zero.
    if ((yi > y) != (yj > y)) {
      const double cross = xi + static_cast<double>(xj - xi) * (y - yi) / (yj - yi);
      if (x < cross) in = !in;
    }
  }
  return in;
}

std::vector<std::uint32_t> Scale(const Design& design, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer division picks the cell: at a width of 24, pixels 0 and 1 take cell 0, pixel 2
      // takes cell 1, and pixels 3 and 4 take cell 2.
      pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          design.cell[y * kGrid / height][x * kGrid / width];
    }
  }
  return pixels;
}

Design NewMailDesign() {
  Design d;
  for (int r = 0; r < kGrid; ++r) {
    for (int c = 0; c < kGrid; ++c) {
      if (c >= 1 && c <= 14 && r >= 4 && r <= 13) d.cell[r][c] = 0xFF4D2B00;
      if (c >= 2 && c <= 13 && r >= 5 && r <= 12) {
        // k grows from 0 at either side to 2 in the middle, so the dark fold runs from row 5 down
        // to row 7 and back up, with the light flap above it.
        const int k = c < 8 ? (c - 2) / 2 : (13 - c) / 2;
        d.cell[r][c] = r < k + 5 ? 0xFFFFE48A : (r == k + 5 ? 0xFF875000 : 0xFFFFAD24);
      }
      // Squared distance from cell (12,4): up to 10 is the red disc, 11 to 16 its white rim. It is
      // painted after the envelope and so covers its corner.
      const int dist = (c - 12) * (c - 12) + (r - 4) * (r - 4);
      if (dist <= 10) {
        d.cell[r][c] = 0xFFDA3030;
      } else if (dist <= 16) {
        d.cell[r][c] = 0xFFFFFFFF;
      }
    }
  }
  // Row 5 is left out and stays red, which separates the stroke of the "!" from its dot.
  for (int r : {2, 3, 4, 6}) d.cell[r][12] = 0xFFFFFFFF;
  return d;
}

Design BoxDesign() {
  Design d;
  const std::pair<int, int> top[4] = {{2, 5}, {6, 1}, {14, 1}, {10, 5}};
  const std::pair<int, int> side[4] = {{10, 5}, {14, 1}, {14, 10}, {10, 14}};
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      if (x >= 2 && x <= 10 && y >= 5 && y <= 14) d.cell[y][x] = 0xFF31C258;
      if (Inside(top, x, y)) d.cell[y][x] = 0xFF8BF18E;
      if (Inside(side, x, y)) d.cell[y][x] = 0xFF168447;
    }
  }
  const int lines[][4] = {{2, 5, 6, 1},     {6, 1, 14, 1},   {14, 1, 14, 10},
                          {14, 10, 10, 14}, {10, 14, 2, 14}, {2, 14, 2, 5},
                          {2, 5, 10, 5},    {10, 5, 14, 1},  {10, 5, 10, 14}};
  // The outline goes on last, because Inside leaves out cells on some edges and the faces overlap
  // where they meet.
  for (const auto& l : lines) d.Line(l[0], l[1], l[2], l[3], 0xFF184524);
  return d;
}

Design AccountDesign() {
  Design d;
  for (int y = 4; y <= 12; ++y) {
    for (int x = 1; x <= 14; ++x) {
      d.cell[y][x] = (x == 1 || x == 14 || y == 4 || y == 12) ? 0xFF24343E : 0xFFF8FFFF;
    }
  }
  d.Line(2, 5, 7, 9, 0xFF24343E);
  d.Line(7, 9, 13, 5, 0xFF24343E);
  for (auto [x, y] : {std::pair{11, 6}, {12, 6}, {11, 7}, {12, 7}}) d.cell[y][x] = 0xFF00A8B5;
  return d;
}

}  // namespace

std::vector<std::uint32_t> NewMailIconPixels(int width, int height) {
  if (!SizeOk(width) || !SizeOk(height)) return {};
  return Scale(NewMailDesign(), width, height);
}

std::vector<std::uint32_t> TreeIconPixels(TreeIconKind kind, int edge) {
  if (!SizeOk(edge)) return {};
  switch (kind) {
    case TreeIconKind::kBox:
      return Scale(BoxDesign(), edge, edge);
    case TreeIconKind::kAccount:
      return Scale(AccountDesign(), edge, edge);
    case TreeIconKind::kNewMail:
      return NewMailIconPixels(edge, edge);
  }
  return {};
}

HICON IconFromPixels(const std::vector<std::uint32_t>& pixels, int width, int height) {
  // The copy into the bitmap below relies on this exact count.
  if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  // A negative height makes the rows run top-down, the order of the pixel vector.
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
  // Mask rows are padded to 16 bits; a set bit is transparent.
  const int stride = ((width + 15) / 16) * 2;
  std::vector<BYTE> mask(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] ==
          0) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the second byte of its row.
        mask[static_cast<size_t>(y * stride + x / 8)] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
  }
  HBITMAP maskBitmap = CreateBitmap(width, height, 1, 1, mask.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = maskBitmap;
  HICON icon = maskBitmap ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded; the
  // caller owns the icon.
  DeleteObject(colour);
  if (maskBitmap) DeleteObject(maskBitmap);
  return icon;
}

HICON DrawNewMailIcon(int width, int height) {
  const auto pixels = NewMailIconPixels(width, height);
  return pixels.empty() ? nullptr : IconFromPixels(pixels, width, height);
}

HICON DrawTreeIcon(TreeIconKind kind, int edge) {
  const auto pixels = TreeIconPixels(kind, edge);
  return pixels.empty() ? nullptr : IconFromPixels(pixels, edge, edge);
}

}  // namespace velmo
