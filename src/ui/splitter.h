#pragma once
// The splitter bars between the tree, the list and the preview pane: thin windows that
// capture the mouse while a button is down and report its moves to their parent.
#include <windows.h>

#include <functional>

namespace velmo {

inline constexpr wchar_t kSplitterClass[] = L"Velmo_QSplitter";
inline constexpr int kTreeSplitterId = 2204;
inline constexpr int kPreviewSplitterId = 2205;

bool RegisterSplitterClass(HINSTANCE instance);

// What a splitter asks of its owner: whether it sizes horizontally (the arrow cursor) and
// what to do with a mouse position during the drag, in the parent's client coordinates.
struct SplitterHandler {
  std::function<bool()> horizontal;
  std::function<void(POINT parentPoint)> dragged;
};

// The handler lives as long as the window; the caller keeps it.
HWND CreateSplitter(HWND parent, int id, HINSTANCE instance, SplitterHandler* handler);

}  // namespace velmo
