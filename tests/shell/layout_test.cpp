// The work-area arithmetic: tree and drop-down thresholds, the tree's width cap, the list
// and pane split in both placements, the header row's button arrangements and the drags.
#include "shell/layout.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

TEST(Layout, TreeAppearsAt300PixelsAndIsCappedAt45Percent) {
  LayoutSettings s;
  s.treeWidth = 200;
  s.listPercent = 50;
  EXPECT_FALSE(LayoutWorkArea(0, 400, 280, s).treeShown);
  EXPECT_FALSE(DropDownHidden(true, 280, 96));
  EXPECT_TRUE(LayoutWorkArea(0, 400, 300, s).treeShown);
  EXPECT_TRUE(DropDownHidden(true, 300, 96));
  s.treeWidth = 500;
  const WorkAreaLayout l = LayoutWorkArea(0, 400, 600, s);
  EXPECT_EQ(Width(l.tree), 270);
  EXPECT_EQ(l.treeSplitter.left, 270);
  EXPECT_EQ(Width(l.treeSplitter), 5);
  EXPECT_EQ(l.list.left, 275);
  s.treeWidth = 10;  // at least 80
  EXPECT_EQ(Width(LayoutWorkArea(0, 400, 600, s).tree), 80);
  // At 200 % every pixel number doubles.
  s.dpi = 192;
  s.treeWidth = 100;
  EXPECT_EQ(Width(LayoutWorkArea(0, 400, 1200, s).tree), 200);
  EXPECT_FALSE(LayoutWorkArea(0, 400, 580, s).treeShown);
}

TEST(Layout, PreviewBelowAndRight) {
  LayoutSettings s;
  s.tree = false;
  s.listPercent = 40;
  WorkAreaLayout below = LayoutWorkArea(30, 530, 800, s);  // H = 500
  EXPECT_EQ(below.list.top, 30);
  EXPECT_EQ(Height(below.list), 40 * (500 - 5) / 100);
  EXPECT_EQ(below.previewSplitter.top, below.list.bottom);
  EXPECT_EQ(below.pane.top, below.list.bottom + 5);
  EXPECT_EQ(below.pane.bottom, 530);
  EXPECT_EQ(Width(below.htmlButton), 100);
  EXPECT_EQ(below.htmlButton.right, 800);
  EXPECT_EQ(below.text.top, below.pane.top + 30);

  s.previewRight = true;
  s.listPercent = 95;  // clamped to 80
  WorkAreaLayout right = LayoutWorkArea(0, 500, 805, s);
  EXPECT_EQ(Width(right.list), 80 * (805 - 5) / 100);
  EXPECT_EQ(right.pane.left, right.list.right + 5);
  EXPECT_EQ(right.pane.right, 805);

  s.preview = false;
  WorkAreaLayout none = LayoutWorkArea(0, 500, 805, s);
  EXPECT_FALSE(none.previewShown);
  EXPECT_EQ(Width(none.list), 805);
  EXPECT_EQ(Height(none.list), 500);
}

TEST(Layout, AttachmentButtonArrangements) {
  LayoutSettings s;
  s.tree = false;
  s.previewRight = true;
  s.listPercent = 20;
  s.attachmentButtons = true;
  // Wide pane: all three at the right end of the header row.
  WorkAreaLayout wide = LayoutWorkArea(0, 600, 1000, s);
  ASSERT_GE(Width(wide.pane), 480);
  EXPECT_EQ(wide.saveButton.top, wide.pane.top);
  EXPECT_EQ(wide.htmlButton.right, wide.pane.right);
  EXPECT_EQ(wide.saveAllButton.right, wide.htmlButton.left);
  EXPECT_EQ(wide.text.top, wide.pane.top + 30);
  // Narrower than 480: a second row split into thirds.
  WorkAreaLayout mid = LayoutWorkArea(0, 600, 500, s);
  ASSERT_LT(Width(mid.pane), 480);
  ASSERT_GE(Width(mid.pane), 270);
  EXPECT_EQ(mid.saveButton.top, mid.pane.top + 30);
  EXPECT_EQ(mid.saveButton.left, mid.pane.left);
  EXPECT_EQ(mid.htmlButton.right, mid.pane.right);
  EXPECT_EQ(mid.text.top, mid.pane.top + 60);
  // Narrower than 270: one per row under the caption.
  WorkAreaLayout narrow = LayoutWorkArea(0, 600, 300, s);
  ASSERT_LT(Width(narrow.pane), 270);
  EXPECT_EQ(narrow.saveAllButton.top, narrow.pane.top + 60);
  EXPECT_EQ(narrow.htmlButton.top, narrow.pane.top + 90);
  EXPECT_EQ(Width(narrow.htmlButton), Width(narrow.pane));
  EXPECT_EQ(narrow.text.top, narrow.pane.top + 120);
}

TEST(Layout, SplitterDragsAndStatusPart) {
  EXPECT_EQ(TreeWidthFromDrag(500, 600, 96), 300);  // half of the last width
  EXPECT_EQ(TreeWidthFromDrag(20, 600, 96), 80);
  EXPECT_EQ(TreeWidthFromDrag(400, 1200, 192), 200);
  EXPECT_EQ(ListPercentFromDrag(false, 0, 10000, 0, 0, 500, 800), 80);  // beyond the bottom
  EXPECT_EQ(ListPercentFromDrag(false, 0, 250, 0, 0, 500, 800), 50);
  EXPECT_EQ(ListPercentFromDrag(true, 100, 0, 100, 0, 500, 100), -1);
  EXPECT_EQ(ListPercentFromDrag(true, 300, 0, 100, 0, 500, 600), 40);
  EXPECT_EQ(StatusPartWidth(50, 900, 96), 220);
  EXPECT_EQ(StatusPartWidth(400, 900, 96), 420);
  EXPECT_EQ(StatusPartWidth(800, 900, 96), 600);
}

}  // namespace
}  // namespace velmo
