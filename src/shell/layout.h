#pragma once
// The arithmetic of the main window's work area: tree, splitters, list and preview pane,
// the pane's header row with its buttons, and the splitters' drags. Pure functions of the
// sizes and settings, so that the window code only moves children.
#include <windows.h>

namespace velmo {

struct LayoutSettings {
  bool tree = true;           // QTree
  bool preview = true;        // QPreview
  bool previewRight = false;  // QPreviewRight
  int treeWidth = 0;          // QTreeWidth, pixels at 96 dpi
  int listPercent = 0;        // QListPercent
  bool attachmentButtons = false;
  int dpi = 96;
};

struct WorkAreaLayout {
  bool treeShown = false;
  RECT tree{}, treeSplitter{};
  RECT list{};
  bool previewShown = false;
  RECT previewSplitter{};
  RECT pane{};  // the whole pane: header and text
  RECT caption{};
  RECT htmlButton{};
  RECT saveButton{}, saveAllButton{};  // "添付を保存", "すべて保存"
  RECT text{};                         // text control and HTML view
  int listLeft = 0;
};

int ScalePixels(int value, int dpi);
int UnscalePixels(int value, int dpi);

// The work area from y to y2 across width w.
WorkAreaLayout LayoutWorkArea(int top, int bottom, int width, const LayoutSettings& settings);

// The account drop-down is hidden while the tree is on and the client is wide enough.
bool DropDownHidden(bool tree, int clientWidth, int dpi);

// The splitters' drags: the new QTreeWidth (unscaled) and the new QListPercent; -1 when the
// position gives none.
int TreeWidthFromDrag(int x, int lastWidth, int dpi);
int ListPercentFromDrag(bool previewRight, int x, int y, int listLeft, int top, int bottom,
                        int width);

// Width of the status bar's first part for a text of the given pixel width.
int StatusPartWidth(int textWidth, int clientWidth, int dpi);

}  // namespace velmo
