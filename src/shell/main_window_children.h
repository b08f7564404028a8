#pragma once
// The child windows of the main window, one creation function each, so that the mail list,
// tree and layout work can replace them one by one.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace velmo {

// Toolbar 2001 with the 13-image strip for the display scale (bitmap 116, 193 or 194; text
// labels while the strip is missing). The image list goes to *images.
HWND CreateMainToolbar(HWND parent, HINSTANCE instance, HIMAGELIST* images);
// Account box 400: a drop-down list.
HWND CreateAccountBox(HWND parent, HINSTANCE instance);
// The mail list 401 is the MailList of the shown box (MainWindow::CreateMailListControl).
// Status bar 402 with its two parts.
HWND CreateMainStatusBar(HWND parent, HINSTANCE instance);
// Account and folder tree 2200.
HWND CreateAccountTree(HWND parent, HINSTANCE instance);

// Which toolbar strip serves a display scale (percent): 116 below 150 %, 193 from 150 %,
// 194 from 300 %; and its image size.
int ToolbarBitmapForScale(int percent);
int ToolbarImageSizeForScale(int percent);

class MainWindow;

// What the window asks of its children once they are made.
void LayOutChildren(MainWindow& w);
void RefreshStatusCounts(MainWindow& w);
// Column widths of the list into the settings before the exit save.
void StoreListColumnWidths(MainWindow& w);
// Refills the list with the shown box.
void FillMailList(MainWindow& w);

}  // namespace velmo
