/*
 * Turns sizes and settings into rectangles without touching a window. LayoutWorkArea works from
 * left to right: the tree takes its share first, list and preview divide the rest, and the pane is
 * then cut into header and text. The drag functions go the other way, from a mouse position to a
 * setting that is the input of the next layout.
 */
#include "shell/layout.h"

#include <algorithm>

namespace velmo {
namespace {

// Negative sizes become 0, so a window that is too small gives empty rectangles, not inverted
// ones.
RECT Box(int x, int y, int w, int h) { return RECT{x, y, x + std::max(w, 0), y + std::max(h, 0)}; }

}  // namespace

int ScalePixels(int value, int dpi) { return MulDiv(value, dpi, 96); }
int UnscalePixels(int value, int dpi) { return dpi > 0 ? MulDiv(value, 96, dpi) : value; }

// Uses the same 300-pixel limit as the tree in LayoutWorkArea; if they differed, both or neither
// could be shown.
bool DropDownHidden(bool tree, int clientWidth, int dpi) {
  return tree && clientWidth >= ScalePixels(300, dpi);
}

WorkAreaLayout LayoutWorkArea(int y, int y2, int width, const LayoutSettings& s) {
  WorkAreaLayout out;
  const int dpi = s.dpi;
  const int h = std::max(y2 - y, 0);
  const int splitter = std::max(4, ScalePixels(5, dpi));
  int x0 = 0;
  if (s.tree && width >= ScalePixels(300, dpi)) {
    // The tree gets at most 45 percent of the width. At 96 dpi a setting of 200 stays 200 in a
    // width of 1000, but becomes 180 in a width of 400.
    const int t = std::min(ScalePixels(std::max(s.treeWidth, 80), dpi), width * 45 / 100);
    out.treeShown = true;
    out.tree = Box(0, y, t, h);
    out.treeSplitter = Box(t, y, splitter, h);
    x0 = t + splitter;
  }
  out.listLeft = x0;
  const int r = width - x0;
  if (!s.preview) {
    out.list = Box(x0, y, r, h);
    return out;
  }
  out.previewShown = true;
  const int p = std::clamp(s.listPercent, 20, 80);
  int px = 0, py = 0, pw = 0, ph = 0;
  if (s.previewRight) {
    // At 96 dpi with width 1000, tree 200 and 40 percent, r is 795 and l is 40 * 790 / 100 = 316,
    // which leaves a pane of 474 starting at 526.
    const int l = p * (r - splitter) / 100;
    out.previewSplitter = Box(x0 + l, y, splitter, h);
    px = x0 + l + splitter;
    py = y;
    pw = width - px;
    ph = h;
    out.list = Box(x0, y, l, h);
  } else {
    const int m = p * (h - splitter) / 100;
    out.previewSplitter = Box(x0, y + m, r, splitter);
    px = x0;
    py = y + m + splitter;
    pw = r;
    ph = y2 - py;
    out.list = Box(x0, y, r, m);
  }
  pw = std::max(pw, 0);
  ph = std::max(ph, 0);
  out.pane = Box(px, py, pw, ph);

  const int b = std::min(ScalePixels(100, dpi), pw);
  const int rowHeight = std::min(ScalePixels(30, dpi), ph);
  const int captionX = px + ScalePixels(5, dpi);
  const int captionY = py + ScalePixels(7, dpi);
  const int captionH = std::max(rowHeight - ScalePixels(7, dpi), 0);
  const bool wide = pw >= ScalePixels(480, dpi);
  auto caption = [&](int given) {
    // The caption starts 5 pixels in, so 12 leaves a gap of 7 before a button, and 10 leaves equal
    // margins of 5 when it has the row to itself.
    const int inset = ScalePixels(wide || !s.attachmentButtons ? 12 : 10, dpi);
    return Box(captionX, captionY, std::max(given - inset, 0), captionH);
  };
  int header = rowHeight;
  if (!s.attachmentButtons) {
    out.caption = caption(pw - b);
    out.htmlButton = Box(px + pw - b, py, b, rowHeight);
  } else if (wide) {
    out.caption = caption(pw - 3 * b);
    out.saveButton = Box(px + pw - 3 * b, py, b, rowHeight);
    out.saveAllButton = Box(px + pw - 2 * b, py, b, rowHeight);
    out.htmlButton = Box(px + pw - b, py, b, rowHeight);
  } else {
    out.caption = caption(pw);
    const int row = ScalePixels(30, dpi);
    RECT* buttons[3] = {&out.saveButton, &out.saveAllButton, &out.htmlButton};
    if (pw < ScalePixels(270, dpi)) {
      for (int i = 0; i < 3; ++i) {
        const int top = py + row * (i + 1);
        *buttons[i] = Box(px, top, pw, std::min(row, py + ph - top));
      }
      header = std::min(4 * row, ph);
    } else {
      for (int i = 0; i < 3; ++i) {
        // Both edges come from the same formula, so rounding leaves no gaps: a pane of 400 gives
        // widths of 133, 133 and 134.
        const int left = px + pw * i / 3, right = px + pw * (i + 1) / 3;
        *buttons[i] = Box(left, py + row, right - left, std::min(row, py + ph - (py + row)));
      }
      header = std::min(2 * row, ph);
    }
  }
  out.text = Box(px, py + header, pw, ph - header);
  return out;
}

// The drag is limited to half the window, then raised to at least 80. At 96 dpi, x = 500 in a
// width of 800 gives 400, which the layout still cuts to 360.
int TreeWidthFromDrag(int x, int lastWidth, int dpi) {
  int w = UnscalePixels(x, dpi);
  w = std::min(w, UnscalePixels(lastWidth, dpi) / 2);
  return std::max(w, 80);
}

int ListPercentFromDrag(bool previewRight, int x, int y, int listLeft, int top, int bottom,
                        int width) {
  const int denominator = previewRight ? width - listLeft : bottom - top;
  if (denominator <= 0) return -1;
  const int p = ((previewRight ? x - listLeft : y - top) * 100) / denominator;
  return std::clamp(p, 20, 80);
}

int StatusPartWidth(int textWidth, int clientWidth, int dpi) {
  const int w = std::max(textWidth + ScalePixels(20, dpi), ScalePixels(220, dpi));
  // The two-thirds cap comes last and beats the minimum: at 96 dpi a text of 300 in a client width
  // of 420 gives 280, not 320.
  return std::min(w, clientWidth * 2 / 3);
}

}  // namespace velmo
