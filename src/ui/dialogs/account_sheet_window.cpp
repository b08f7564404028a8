#include "ui/dialogs/account_sheet_window.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "ui/dialogs/font_choice.h"

namespace velmo {
namespace {

constexpr wchar_t kDefaultDialogFace[] = L"Meiryo UI";
// Two words, three double words, then the item count and four coordinates: 2 * 2 + 3 * 4 + 5 * 2 =
// 26. The style comes after the two words, the help id and the extended style, at 4 + 4 + 4 = 12.
constexpr size_t kTemplateHeaderBytes = 26;  // DLGTEMPLATEEX up to the menu field
constexpr size_t kStyleOffset = 12;
constexpr int kApplyButtonId = 0x3021;
constexpr wchar_t kFrameProperty[] = L"VelmoAccountSheetFrame";

// Bounds-checked walk over a resource's bytes.
struct TemplateReader {
  const std::uint8_t* data;
  size_t size;
  // Does not exceed size, so size - pos cannot wrap around. A read past the end moves it to size,
  // clears ok for good and yields 0, which also ends the string loop.
  size_t pos = 0;
  bool ok = true;

  void Skip(size_t n) {
    if (size - pos < n) {
      ok = false;
      pos = size;
    } else {
      pos += n;
    }
  }
  std::uint16_t Word() {
    if (size - pos < 2) {
      ok = false;
      pos = size;
      return 0;
    }
    std::uint16_t w = 0;
    std::memcpy(&w, data + pos, 2);
    pos += 2;
    return w;
  }
  void SkipString() {
    while (ok && Word() != 0) {
    }
  }
  // A field that is empty, an ordinal or a string.
  void SkipNameOrOrdinal() {
    const std::uint16_t first = Word();
    if (first == 0xFFFF) {
      Word();
    } else if (first != 0) {
      SkipString();
    }
  }
};

void AppendWord(std::vector<std::uint8_t>& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w & 0xFF));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

}  // namespace

// Copies the resource up to its font block, writes a new block from the options and appends the
// control items unchanged. Controls are measured in dialog units, which follow the font, so the
// whole page scales with it. An empty result means the resource could not be loaded, is not an
// extended template, names no font or is cut short; callers then use the resource itself.
std::vector<std::uint8_t> TemplateInDialogFont(int resourceId) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), RT_DIALOG);
  if (!resource) return {};
  HGLOBAL loaded = LoadResource(instance, resource);
  const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  const size_t size = SizeofResource(instance, resource);
  if (!data || size < kTemplateHeaderBytes) return {};
  TemplateReader reader{data, size};
  if (reader.Word() != 1 || reader.Word() != 0xFFFF) return {};  // only extended templates
  DWORD style = 0;
  std::memcpy(&style, data + kStyleOffset, sizeof(style));
  if (!(style & DS_SETFONT)) return {};
  reader.pos = kTemplateHeaderBytes;
  reader.SkipNameOrOrdinal();  // menu
  reader.SkipNameOrOrdinal();  // class
  reader.SkipString();         // title
  const size_t fontAt = reader.pos;
  reader.Skip(6);  // size, weight, italic, character set
  reader.SkipString();
  if (!reader.ok) return {};
  // Items start on a 4-byte boundary: a font block ending at 78 puts them at (78 + 3) & ~3 = 80.
  // The limit to size covers a template that ends without items.
  const size_t itemsAt = std::min((reader.pos + 3) & ~size_t{3}, size);

  std::vector<std::uint8_t> out(data, data + fontAt);
  // Without DS_FIXEDSYS the face below is used as it stands.
  style &= ~static_cast<DWORD>(DS_FIXEDSYS);
  std::memcpy(out.data() + kStyleOffset, &style, sizeof(style));
  const FontSetting& font = CurrentOptions().DialogFont;
  const std::wstring face = font.name.empty() ? kDefaultDialogFace : font.name;
  AppendWord(out, static_cast<std::uint16_t>(
                      std::clamp(font.size > 0 ? font.size : kTemplateFontPoints, 6, 72)));
  AppendWord(out, static_cast<std::uint16_t>(font.weight > 0 ? font.weight : FW_NORMAL));
  out.push_back(font.italic ? 1 : 0);
  out.push_back(static_cast<std::uint8_t>(font.charset));
  for (wchar_t c : face) AppendWord(out, static_cast<std::uint16_t>(c));
  AppendWord(out, 0);
  while (out.size() % 4 != 0) out.push_back(0);
  out.insert(out.end(), data + itemsAt, data + size);
  return out;
}

// --- Pages. ---

void PageContent::Capture(HWND page, std::span<const ControlAnchor> anchors) {
  page_ = page;
  // The content is what the controls cover, with the template's left and top margins kept
  // on the other two sides as well.
  RECT margin{0, 0, 0, 0};
  extent_ = {0, 0};
  controls_.clear();
  // Hidden children are measured too, so showing other controls later does not change the extent.
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    unsigned how = kAnchorNone;
    const int id = GetDlgCtrlID(child);
    for (const ControlAnchor& anchor : anchors)
      if (anchor.id == id) how = anchor.anchors;
    controls_.push_back({child, r, how});
    if (controls_.size() == 1 || r.left < margin.left) margin.left = r.left;
    if (controls_.size() == 1 || r.top < margin.top) margin.top = r.top;
    extent_.cx = std::max(extent_.cx, r.right);
    extent_.cy = std::max(extent_.cy, r.bottom);
  }
  // With the leftmost control at 10 and the rightmost edge at 390, the width becomes 400. If a
  // control starts left of the page, no margin is added.
  extent_.cx += std::max<LONG>(margin.left, 0);
  extent_.cy += std::max<LONG>(margin.top, 0);
}

void PageContent::OnSize() {
  // Showing or hiding a scroll bar changes the client area and can send WM_SIZE again from inside
  // this method; placing_ stops that recursion.
  if (!page_ || placing_) return;
  placing_ = true;
  // The bars the content needs in the whole page; a bar takes room from the other direction.
  RECT window{};
  GetWindowRect(page_, &window);
  const LONG width = window.right - window.left;
  const LONG height = window.bottom - window.top;
  const LONG barWidth = GetSystemMetrics(SM_CXVSCROLL);
  const LONG barHeight = GetSystemMetrics(SM_CYHSCROLL);
  // The whole window is measured, since the client area depends on bars already shown. Take
  // content of 400 by 300, a window of 390 by 310 and bars of 17: the height fits, the width does
  // not, and the horizontal bar leaves 293 for 300, so the vertical one is needed as well. The
  // view is then 373 by 293.
  bool vertical = extent_.cy > height;
  const bool horizontal = extent_.cx > width - (vertical ? barWidth : 0);
  vertical = extent_.cy > height - (horizontal ? barHeight : 0);
  const SIZE view{width - (vertical ? barWidth : 0), height - (horizontal ? barHeight : 0)};
  scroll_.x = horizontal ? ClampScroll(scroll_.x, extent_.cx, view.cx) : 0;
  scroll_.y = vertical ? ClampScroll(scroll_.y, extent_.cy, view.cy) : 0;
  ShowScrollBar(page_, SB_HORZ, horizontal);
  ShowScrollBar(page_, SB_VERT, vertical);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (horizontal) {
    // The range includes nMax, and the last reachable position is nMax - nPage + 1: content of 400
    // in a view of 373 gives 399 - 373 + 1 = 27, exactly the hidden width.
    info.nMax = extent_.cx - 1;
    info.nPage = static_cast<UINT>(std::max<LONG>(view.cx, 0));
    info.nPos = scroll_.x;
    SetScrollInfo(page_, SB_HORZ, &info, TRUE);
  }
  if (vertical) {
    info.nMax = extent_.cy - 1;
    info.nPage = static_cast<UINT>(std::max<LONG>(view.cy, 0));
    info.nPos = scroll_.y;
    SetScrollInfo(page_, SB_VERT, &info, TRUE);
  }
  Place();
  placing_ = false;
}

void PageContent::Place() {
  RECT client{};
  GetClientRect(page_, &client);
  const SIZE extra{client.right - extent_.cx, client.bottom - extent_.cy};
  HDWP batch = BeginDeferWindowPos(static_cast<int>(controls_.size()));
  for (const Control& c : controls_) {
    const RECT r = PlacePageControl(c.original, c.anchors, extra, scroll_);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    // A combo box's height is its drop-down's: only controls that grow are sized.
    if (!(c.anchors & (kGrowWidth | kGrowHeight))) flags |= SWP_NOSIZE;
    if (batch)
      batch = DeferWindowPos(batch, c.window, nullptr, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, flags);
  }
  if (batch) EndDeferWindowPos(batch);
  RedrawWindow(page_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void PageContent::OnScroll(int bar, int request) {
  if (!page_) return;
  RECT client{};
  GetClientRect(page_, &client);
  const bool vertical = bar == SB_VERT;
  LONG& offset = vertical ? scroll_.y : scroll_.x;
  const int view = vertical ? client.bottom : client.right;
  const int content = vertical ? extent_.cy : extent_.cx;
  const int line = ScaleForDpi(16);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  // The track position is read from the bar because the scroll message carries only 16 bits of it.
  info.fMask = SIF_TRACKPOS;
  GetScrollInfo(page_, bar, &info);
  int next = offset;
  // The horizontal requests have the same values as the vertical ones, SB_LINELEFT being
  // SB_LINEUP, so one switch serves both bars. SB_ENDSCROLL falls to the default and changes
  // nothing.
  switch (request) {
    case SB_LINEUP:
      next -= line;
      break;
    case SB_LINEDOWN:
      next += line;
      break;
    case SB_PAGEUP:
      next -= view;
      break;
    case SB_PAGEDOWN:
      next += view;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      next = info.nTrackPos;
      break;
    case SB_TOP:
      next = 0;
      break;
    case SB_BOTTOM:
      next = content;
      break;
    default:
      return;
  }
  next = ClampScroll(next, content, view);
  if (next == offset) return;
  offset = next;
  SetScrollPos(page_, bar, next, TRUE);
  Place();
}

void PageContent::ShowControl(HWND control) {
  if (!page_ || !control || GetParent(control) != page_) return;
  RECT client{};
  GetClientRect(page_, &client);
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
  const int margin = ScaleForDpi(4);
  POINT next = scroll_;
  // The rectangle is already shifted by the present scroll, so the overshoot is added to the
  // offset. With a client height of 300, a control from 320 to 340 and a margin of 4, the offset
  // grows by 340 - 300 + 4 = 44.
  if (r.top < 0)
    next.y += r.top - margin;
  else if (r.bottom > client.bottom)
    next.y += r.bottom - client.bottom + margin;
  if (r.left < 0)
    next.x += r.left - margin;
  else if (r.right > client.right)
    next.x += r.right - client.right + margin;
  next.x = ClampScroll(next.x, extent_.cx, client.right);
  next.y = ClampScroll(next.y, extent_.cy, client.bottom);
  if (next.x == scroll_.x && next.y == scroll_.y) return;
  scroll_ = next;
  SetScrollPos(page_, SB_HORZ, next.x, TRUE);
  SetScrollPos(page_, SB_VERT, next.y, TRUE);
  Place();
}

void PageContent::OnWheel(int delta) {
  if (!page_) return;
  RECT client{};
  GetClientRect(page_, &client);
  if (extent_.cy <= client.bottom) return;
  // A positive delta means the wheel turned away from the user and scrolls up. Multiplying before
  // dividing keeps fine wheels working: with 48 pixels a notch, a delta of 120 moves 48 and one of
  // 30 moves 12.
  const int next =
      ClampScroll(scroll_.y - delta * ScaleForDpi(48) / WHEEL_DELTA, extent_.cy, client.bottom);
  if (next == scroll_.y) return;
  scroll_.y = next;
  SetScrollPos(page_, SB_VERT, next, TRUE);
  Place();
}

// --- The sheet. ---

void SheetFrame::PageCaptured() {
  // Pages made after the sheet was first shown may need more room than the first ones.
  if (!shown_ || sizedForAll_) return;
  // An extent width of 0 marks a page not captured yet; the sheet is sized again only once, when
  // none is left.
  for (const PageContent* page : pages_)
    if (page->Extent().cx == 0) return;
  sizedForAll_ = true;
  FirstLayout();
}

void SheetFrame::Start() {
  // Reached from both PSCB_INITIALIZED and WM_SHOWWINDOW; once shown_ is set, a further call does
  // nothing. The flag is set only after the pages are created, so PageCaptured calls made during
  // their creation do not size the sheet too early.
  if (shown_ || !sheet_) return;
  CreateAllPages();
  shown_ = true;
  FirstLayout();
  PageCaptured();
}

int CALLBACK SheetFrame::SheetCallback(HWND sheet, UINT message, LPARAM) {
  if (message != PSCB_INITIALIZED) return 0;
  if (auto* self = static_cast<SheetFrame*>(GetPropW(sheet, kFrameProperty))) self->Start();
  return 0;
}

void SheetFrame::Attach(HWND sheet) {
  if (sheet_ || !sheet) return;
  sheet_ = sheet;
  SetPropW(sheet, kFrameProperty, this);
  SetWindowSubclass(sheet, Proc, 1, reinterpret_cast<DWORD_PTR>(this));
  SetWindowLongPtrW(sheet, GWL_STYLE,
                    GetWindowLongPtrW(sheet, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
  font_.Reset(CreateFontFromSetting(CurrentOptions().DialogFont));
  if (!font_) return;
  for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[32] = {};
    GetClassNameW(child, name, 32);
    // The pages keep the font of their templates.
    if (lstrcmpiW(name, L"#32770") != 0)
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
  }
}

// Every page exists from the start, so that each one stores its values at OK and the first
// size fits the largest; a sheet that makes pages only when shown is made to show each once.
void SheetFrame::CreateAllPages() {
  HWND tab = PropSheet_GetTabControl(sheet_);
  const int count = tab ? TabCtrl_GetItemCount(tab) : 0;
  const int current = std::max(tab ? TabCtrl_GetCurSel(tab) : 0, 0);
  bool created = false;
  for (int i = 0; i < count; ++i) {
    if (PropSheet_IndexToHwnd(sheet_, i)) continue;
    PropSheet_SetCurSel(sheet_, nullptr, i);
    created = true;
  }
  if (created) PropSheet_SetCurSel(sheet_, nullptr, current);
}

SIZE SheetFrame::ButtonSize() const {
  RECT r{};
  GetWindowRect(GetDlgItem(sheet_, IDOK), &r);
  SIZE size{r.right - r.left, r.bottom - r.top};
  HDC dc = GetDC(sheet_);
  if (!dc) return size;
  HGDIOBJ old = SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_.Get())
                                       : reinterpret_cast<HGDIOBJ>(SendMessageW(
                                             GetDlgItem(sheet_, IDOK), WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  for (int id : {IDOK, IDCANCEL}) {
    wchar_t text[64] = {};
    GetDlgItemTextW(sheet_, id, text, 64);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
    size.cx = std::max<LONG>(size.cx, extent.cx + 2 * metrics.tmHeight);
  }
  size.cy = std::max<LONG>(size.cy, metrics.tmHeight * 7 / 4);
  SelectObject(dc, old);
  ReleaseDC(sheet_, dc);
  return size;
}

void SheetFrame::FirstLayout() {
  HWND tab = PropSheet_GetTabControl(sheet_);
  if (!tab) return;
  RECT tabRect{};
  GetWindowRect(tab, &tabRect);
  MapWindowPoints(nullptr, sheet_, reinterpret_cast<POINT*>(&tabRect), 2);
  margin_ = std::max<int>(tabRect.left, ScaleForDpi(7));
  tabTop_ = std::max<int>(tabRect.top, margin_);
  // What the largest page needs, in the tab's display area.
  SIZE need{0, 0};
  for (const PageContent* page : pages_) {
    need.cx = std::max(need.cx, page->Extent().cx);
    need.cy = std::max(need.cy, page->Extent().cy);
  }
  RECT display{0, 0, need.cx, need.cy};
  TabCtrl_AdjustRect(tab, TRUE, &display);
  const SIZE button = ButtonSize();
  RECT window{0, 0, 2 * margin_ + (display.right - display.left),
              tabTop_ + (display.bottom - display.top) + 2 * margin_ + button.cy};
  AdjustWindowRectEx(&window, static_cast<DWORD>(GetWindowLongPtrW(sheet_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(sheet_, GWL_EXSTYLE)));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(sheet_, MONITOR_DEFAULTTONEAREST), &monitor);
  Options& options = CurrentOptions();
  const int width = width_ ? *width_ : options.AccountOptionWidth;
  const int height = height_ ? *height_ : options.AccountOptionHeight;
  const RECT r = FirstSheetRect({window.right - window.left, window.bottom - window.top},
                                {width, height}, monitor.rcWork);
  SetWindowPos(sheet_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  Layout();
}

void SheetFrame::Layout() {
  HWND tab = PropSheet_GetTabControl(sheet_);
  if (!tab || margin_ == 0) return;
  RECT client{};
  GetClientRect(sheet_, &client);
  const SIZE button = ButtonSize();
  const int top = client.bottom - margin_ - button.cy;
  int right = client.right - margin_;
  // Right to left: the buttons the sheet shows keep their order.
  for (int id : {static_cast<int>(IDHELP), kApplyButtonId, static_cast<int>(IDCANCEL),
                 static_cast<int>(IDOK)}) {
    HWND b = GetDlgItem(sheet_, id);
    // The sheet itself may not be shown yet: the button's own style tells.
    if (!b || !(GetWindowLongPtrW(b, GWL_STYLE) & WS_VISIBLE)) continue;
    SetWindowPos(b, nullptr, right - button.cx, top, button.cx, button.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    right -= button.cx + margin_ / 2 + 1;
  }
  const int tabWidth = std::max<int>(client.right - 2 * margin_, 0);
  const int tabHeight = std::max<int>(top - margin_ - tabTop_, 0);
  SetWindowPos(tab, nullptr, margin_, tabTop_, tabWidth, tabHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  // The display area is computed with the tab at the origin and then moved, because the pages are
  // placed in the sheet's coordinates.
  RECT display{0, 0, tabWidth, tabHeight};
  TabCtrl_AdjustRect(tab, FALSE, &display);
  OffsetRect(&display, margin_, tabTop_);
  const int count = TabCtrl_GetItemCount(tab);
  for (int i = 0; i < count; ++i) {
    HWND page = PropSheet_IndexToHwnd(sheet_, i);
    if (!page) continue;
    SetWindowPos(page, nullptr, display.left, display.top, display.right - display.left,
                 display.bottom - display.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RedrawWindow(sheet_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void SheetFrame::Remember() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(sheet_, &placement)) return;
  const SIZE size = RememberedSheetSize(placement.rcNormalPosition);
  Options& options = CurrentOptions();
  *(width_ ? width_ : &options.AccountOptionWidth) = size.cx;
  *(height_ ? height_ : &options.AccountOptionHeight) = size.cy;
}

LRESULT CALLBACK SheetFrame::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<SheetFrame*>(data);
  switch (message) {
    case WM_SHOWWINDOW:
      if (wParam) self->Start();
      break;
    case WM_SIZE: {
      // The sheet's own handling runs first, so that Layout has the last word on positions.
      const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
      if (self->shown_) self->Layout();
      return result;
    }
    case WM_GETMINMAXINFO: {
      const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = ScaleForDpi(kSheetMinWidth);
      info->ptMinTrackSize.y = ScaleForDpi(kSheetMinHeight);
      return result;
    }
    case WM_DESTROY:
      self->Remember();
      break;
    case WM_NCDESTROY:
      // This is the window's last message: the property and the subclass go, and the cleared
      // sheet_ keeps a later Start from using a dead handle.
      RemovePropW(window, kFrameProperty);
      RemoveWindowSubclass(window, Proc, id);
      self->sheet_ = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace velmo
