#pragma once
// Icons drawn in code on a 16 × 16 design grid and scaled by cell: the new-mail face (tray
// and tree) and the tree's box and account icons.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace velmo {

enum class TreeIconKind { kBox = 0, kAccount = 1, kNewMail = 2 };

// ARGB pixels, top-down, w × h; 0 is transparent. Empty when the size is outside 16…64.
std::vector<std::uint32_t> NewMailIconPixels(int width, int height);
std::vector<std::uint32_t> TreeIconPixels(TreeIconKind kind, int edge);

// The same as icons (colour plus a 1-bit mask); null when the size is outside 16…64 or the
// system refuses.
HICON DrawNewMailIcon(int width, int height);
HICON DrawTreeIcon(TreeIconKind kind, int edge);

// Builds an icon from such pixels.
HICON IconFromPixels(const std::vector<std::uint32_t>& pixels, int width, int height);

}  // namespace velmo
