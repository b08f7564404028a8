#pragma once
// The account sheet's window: dialog templates in the dialog font, a resizable sheet that
// opens at its remembered size, and pages that stretch or scroll their content.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdint>
#include <span>
#include <vector>

#include "base/unique_handle.h"
#include "ui/account_sheet_model.h"

namespace velmo {

// A dialog resource of the executable with its font replaced by the dialog font of the
// settings ("DialogFontName", "DialogFontSize"); empty when the resource cannot be read.
std::vector<std::uint8_t> TemplateInDialogFont(int resourceId);

struct FontHandleTraits {
  using Type = HFONT;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return DeleteObject(h) != FALSE; }
};
using FontHandle = UniqueHandle<FontHandleTraits>;

// A page control and how it follows the page (PageAnchor bits).
struct ControlAnchor {
  int id;
  unsigned anchors;
};

// The content of one page: the places its controls were given, which the page keeps when it
// is larger than them and scrolls over when it is smaller.
class PageContent {
 public:
  // At WM_INITDIALOG, while the page still has its template size.
  void Capture(HWND page, std::span<const ControlAnchor> anchors);
  SIZE Extent() const { return extent_; }
  void OnSize();
  void OnScroll(int bar, int request);
  void OnWheel(int delta);
  // A control that took the focus is scrolled into view.
  void ShowControl(HWND control);

 private:
  struct Control {
    HWND window;
    RECT original;
    unsigned anchors;
  };
  void Place();

  HWND page_ = nullptr;
  SIZE extent_{};
  POINT scroll_{};
  bool placing_ = false;
  std::vector<Control> controls_;
};

// Makes a created sheet resizable and maximisable in the dialog font, at its first size
// (the remembered one, else what the pages need), laying out the tab, pages and buttons on
// every size change; at its end the size is remembered in the options.
class SheetFrame {
 public:
  SheetFrame() = default;
  SheetFrame(const SheetFrame&) = delete;
  SheetFrame& operator=(const SheetFrame&) = delete;

  // Where the size is remembered (the account sheet's keys unless told otherwise).
  void RememberIn(int& width, int& height) {
    width_ = &width;
    height_ = &height;
  }
  // The pages whose content sets the first size.
  void Watch(const PageContent* page) { pages_.push_back(page); }
  // From the first page created, while the sheet is not shown yet; later calls do nothing.
  void Attach(HWND sheet);
  // A page has taken its content's measure.
  void PageCaptured();
  // The sheet's callback (PROPSHEETHEADER pfnCallback with PSH_USECALLBACK): the first size
  // is set before the sheet is first shown.
  static int CALLBACK SheetCallback(HWND sheet, UINT message, LPARAM lParam);
  // Places the tab, the pages and the buttons in the sheet's present size.
  void Layout();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                               DWORD_PTR self);
  void Start();
  void FirstLayout();
  void CreateAllPages();
  void Remember();
  SIZE ButtonSize() const;

  HWND sheet_ = nullptr;
  FontHandle font_;
  std::vector<const PageContent*> pages_;
  int margin_ = 0, tabTop_ = 0;
  bool shown_ = false, sizedForAll_ = false;
  int* width_ = nullptr;
  int* height_ = nullptr;
};

}  // namespace velmo
