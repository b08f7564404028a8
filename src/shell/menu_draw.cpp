#include "shell/menu_draw.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace velmo {
namespace {

// The read buffers are one character larger and zero-filled, so a text cut at this length still
// ends in a null. SetMenuItemText cuts to the same length.
constexpr size_t kMaxItemText = 1023;

// Menu and Position together are the lookup key, while the record's address is what the menu item
// itself carries. Text is the full item string, for example "&Open", a tab and "Ctrl+O".
struct MenuRecord {
  HMENU Menu = nullptr;
  int Position = 0;
  std::wstring Text;  // the part after a tab is the accelerator text
  HMENU SubMenu = nullptr;
  UINT Type = 0;  // the item's own type flags, without the owner-drawn flag
  bool InBar = false;
};

// Null means owner drawing is off. The handle is only borrowed: nothing here deletes it, so it has
// to stay valid while it is set.
HFONT g_font = nullptr;
// Each record has its own heap allocation because menu items store its address; growing the vector
// moves the pointers but not the records.
std::vector<std::unique_ptr<MenuRecord>> g_records;

MenuRecord* FindRecord(HMENU menu, int position) {
  for (auto& record : g_records)
    if (record->Menu == menu && record->Position == position) return record.get();
  return nullptr;
}

// Compares addresses without dereferencing data, so it can be asked about item data set by other
// code or left from a freed record. It has to succeed before item data is cast to a MenuRecord.
bool IsOurRecord(ULONG_PTR data) {
  for (auto& record : g_records)
    if (reinterpret_cast<ULONG_PTR>(record.get()) == data) return true;
  return false;
}

// Records of menus that no longer exist are dropped when the next menu opens.
void DiscardDeadRecords() {
  std::erase_if(g_records, [](const std::unique_ptr<MenuRecord>& r) { return !IsMenu(r->Menu); });
}

// Undoes PrepareMenu for one item: the text returns from the record, the item data is cleared so
// that no pointer to the record remains, and the null bitmap takes away the callback picture of a
// bar item. It must run while the record still exists.
void RestoreItem(const MenuRecord& record) {
  if (!IsMenu(record.Menu)) return;
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_STRING | MIIM_BITMAP;
  info.fType = record.Type & ~static_cast<UINT>(MFT_OWNERDRAW);
  info.dwItemData = 0;
  info.hbmpItem = nullptr;
  std::wstring text = record.Text;
  info.dwTypeData = text.data();
  // A separator has no text or picture to give back, so only its type and data are written.
  if (record.Type & MFT_SEPARATOR) info.fMask = MIIM_FTYPE | MIIM_DATA;
  SetMenuItemInfoW(record.Menu, static_cast<UINT>(record.Position), TRUE, &info);
}

// Creates or refreshes the record of each item, marks the item and descends into its sub-menu.
// Running it again on a prepared menu is expected, since the menu messages call it at every
// opening; that is how items added in between get their records. An invalid menu gives a count of
// -1 and the loop does nothing.
void PrepareMenu(HMENU menu, bool bar) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[kMaxItemText + 1] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_DATA | MIIM_STRING | MIIM_STATE;
    info.dwTypeData = text;
    info.cch = kMaxItemText;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    MenuRecord* record = FindRecord(menu, i);
    const bool ours = IsOurRecord(info.dwItemData);
    // An item that is owner-drawn with foreign data belongs to other code and keeps its type and
    // data; its sub-menu is not visited either.
    if ((info.fType & MFT_OWNERDRAW) && !ours) continue;
    if (!record) {
      auto fresh = std::make_unique<MenuRecord>();
      fresh->Menu = menu;
      fresh->Position = i;
      record = fresh.get();
      g_records.push_back(std::move(fresh));
    }
    // Text and type are read from the menu only while the item does not yet carry a record. Once
    // marked, a bar item has an empty string and a pop-up item has the owner-drawn flag, so
    // reading again would overwrite the good copy.
    if (!ours) {
      record->Text = text;
      record->Type = info.fType & ~static_cast<UINT>(MFT_OWNERDRAW);
    }
    record->SubMenu = info.hSubMenu;
    record->InBar = bar;
    MENUITEMINFOW mark = {};
    mark.cbSize = sizeof(mark);
    mark.dwItemData = reinterpret_cast<ULONG_PTR>(record);
    if (bar && !(record->Type & MFT_SEPARATOR)) {
      // A bar item is sized by its drawn picture (the system keeps its own height for
      // owner-drawn bar items), so the bar grows with the font.
      wchar_t empty[1] = {L'\0'};
      // The string is replaced by an empty one so that the callback picture is all the system
      // shows; otherwise the old text would appear beside the drawn label.
      mark.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_BITMAP | MIIM_STRING;
      mark.fType = record->Type;
      mark.hbmpItem = HBMMENU_CALLBACK;
      mark.dwTypeData = empty;
    } else {
      // A pop-up item, or a separator in the bar, takes the ordinary owner-drawn type and needs no
      // picture.
      mark.fMask = MIIM_FTYPE | MIIM_DATA;
      mark.fType = record->Type | MFT_OWNERDRAW;
    }
    SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mark);
    // Sub-menus are pop-ups even when their parent is the bar, hence false.
    if (info.hSubMenu) PrepareMenu(info.hSubMenu, false);
  }
}

int CheckMarkWidth() { return GetSystemMetrics(SM_CXMENUCHECK); }
// With a check mark 15 pixels wide the margin is max(6, 7) = 7; with one of 10 it is max(6, 5) =
// 6.
int Margin() { return std::max(6, CheckMarkWidth() / 2); }

// Without a tab, find gives npos and substr returns the whole text.
std::wstring LabelPart(const std::wstring& text) { return text.substr(0, text.find(L'\t')); }
std::wstring AcceleratorPart(const std::wstring& text) {
  const size_t tab = text.find(L'\t');
  return tab == std::wstring::npos ? std::wstring() : text.substr(tab + 1);
}

// DT_CALCRECT makes DrawTextW fill in the rectangle without painting. The result depends on the
// font selected into dc, so the caller selects g_font first.
SIZE TextExtent(HDC dc, const std::wstring& text, UINT format) {
  RECT rect = {0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Widths must agree with the layout in Draw. With a check mark of 15 and a margin of 7, a pop-up
// label 100 wide takes 100 + 2 * 29 = 158, and an accelerator 40 wide adds 40 + 14, giving 212.
// The caller has already checked that itemData is one of the records.
void Measure(HWND window, MEASUREITEMSTRUCT& measure) {
  const auto* record = reinterpret_cast<const MenuRecord*>(measure.itemData);
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, g_font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  const int m = Margin();
  if (record->Type & MFT_SEPARATOR) {
    measure.itemHeight = static_cast<UINT>(std::max(6, static_cast<int>(metrics.tmHeight) / 2));
    // A separator asks for almost no width, so the other items decide how wide the pop-up is.
    measure.itemWidth = 1;
  } else {
    // Text height plus 8 pixels, but not below the system's menu height: a font 24 high gives 32
    // where SM_CYMENU is 20.
    measure.itemHeight =
        static_cast<UINT>(std::max<int>(metrics.tmHeight + 8, GetSystemMetrics(SM_CYMENU)));
    int width = TextExtent(dc, LabelPart(record->Text), DT_SINGLELINE).cx;
    if (record->InBar) {
      width += 2 * m;
    } else {
      width += 2 * (CheckMarkWidth() + 2 * m);
      const std::wstring accel = AcceleratorPart(record->Text);
      if (!accel.empty()) width += TextExtent(dc, accel, DT_SINGLELINE).cx + 2 * m;
    }
    measure.itemWidth = static_cast<UINT>(width);
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
}

// Draws a check, bullet or arrow in any colour. DrawFrameControl paints it into a monochrome
// bitmap, which then serves as a stencil for a solid brush. The mark is a square of the area's
// shorter side, centred in the area: for 15 by 32 it is 15 square and starts 8 pixels down.
void DrawMark(HDC dc, RECT area, UINT frameState, COLORREF colour) {
  const int side = std::min(area.right - area.left, area.bottom - area.top);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP mask = CreateBitmap(side, side, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(memory, mask);
  RECT box = {0, 0, side, side};
  DrawFrameControl(memory, &box, DFC_MENU, frameState);
  const int x = area.left + (area.right - area.left - side) / 2;
  const int y = area.top + (area.bottom - area.top - side) / 2;
  // The mask is black where the mark is: paint the colour through it.
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // A monochrome source takes the target's text colour for its 0 bits and the background colour
  // for its 1 bits. Black and white are therefore needed here, or the raster operation would mix
  // in whatever colours the DC had.
  const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
  const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
  // The operation computes P ^ (S & (D ^ P)): a black source gives the brush colour, a white one
  // leaves the target pixel as it was.
  BitBlt(dc, x, y, side, side, memory, 0, 0, 0x00B8074A);  // PSDPxax
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
  // The bitmap must be selected out of the memory DC before it can be deleted; the brush above
  // follows the same rule.
  SelectObject(memory, old);
  DeleteObject(mask);
  DeleteDC(memory);
}

}  // namespace

MenuColours MenuItemColours(bool selected, bool disabled, bool inBar) {
  const int normal = inBar ? COLOR_MENUBAR : COLOR_MENU;
  // Grey text on the highlight colour cannot be read: a disabled item keeps the menu's own
  // background and shows where the highlight is with a frame.
  if (disabled) return {normal, COLOR_GRAYTEXT, selected};
  if (selected) return {COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, false};
  return {normal, COLOR_MENUTEXT, false};
}

namespace {

void Draw(const DRAWITEMSTRUCT& draw) {
  const auto* record = reinterpret_cast<const MenuRecord*>(draw.itemData);
  HDC dc = draw.hDC;
  RECT rect = draw.rcItem;
  const bool selected = (draw.itemState & ODS_SELECTED) != 0;
  const bool disabled = (draw.itemState & (ODS_DISABLED | ODS_GRAYED)) != 0;
  const int m = Margin();
  const int checkArea = CheckMarkWidth() + 2 * m;
  const MenuColours colours = MenuItemColours(selected, disabled, record->InBar);
  FillRect(dc, &rect, GetSysColorBrush(colours.Background));
  if (colours.Frame) FrameRect(dc, &rect, GetSysColorBrush(COLOR_HIGHLIGHT));
  if (record->Type & MFT_SEPARATOR) {
    RECT line = rect;
    line.left += checkArea;
    line.top += (rect.bottom - rect.top) / 2 - 1;
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    return;
  }
  const COLORREF textColour = GetSysColor(colours.Text);
  HGDIOBJ oldFont = SelectObject(dc, g_font);
  const COLORREF oldColour = SetTextColor(dc, textColour);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  UINT format = DT_SINGLELINE | DT_VCENTER;
  if (draw.itemState & ODS_NOACCEL) format |= DT_HIDEPREFIX;
  RECT textRect = rect;
  textRect.left += record->InBar ? m : checkArea;
  textRect.right -= record->InBar ? m : checkArea;
  const std::wstring label = LabelPart(record->Text);
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &textRect,
            format | (record->InBar ? DT_CENTER : DT_LEFT));
  if (!record->InBar) {
    const std::wstring accel = AcceleratorPart(record->Text);
    if (!accel.empty())
      DrawTextW(dc, accel.c_str(), static_cast<int>(accel.size()), &textRect,
                format | DT_RIGHT | DT_NOPREFIX);
    if (draw.itemState & ODS_CHECKED) {
      RECT mark = {rect.left + m, rect.top, rect.left + m + CheckMarkWidth(), rect.bottom};
      DrawMark(dc, mark, (record->Type & MFT_RADIOCHECK) ? DFCS_MENUBULLET : DFCS_MENUCHECK,
               textColour);
    }
    if (record->SubMenu) {
      RECT arrow = {rect.right - checkArea + m, rect.top, rect.right - m, rect.bottom};
      DrawMark(dc, arrow, DFCS_MENUARROW, textColour);
    }
  }
  SetBkMode(dc, oldMode);
  SetTextColor(dc, oldColour);
  SelectObject(dc, oldFont);
}

// Collects the mnemonics from the records, since the system cannot find them in items whose text
// is drawn here. Items without a record get mnemonic 0, which ChooseMenuChar skips. A result of 0
// means no choice; a real choice is nonzero even for index 0, because the MNC code sits in the
// high word.
LRESULT OnMenuChar(HMENU menu, wchar_t typed) {
  const int count = GetMenuItemCount(menu);
  if (count <= 0) return 0;
  std::vector<MenuCharItem> items(static_cast<size_t>(count));
  int highlighted = -1;
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA | MIIM_STATE | MIIM_SUBMENU;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    const auto* record = IsOurRecord(info.dwItemData)
                             ? reinterpret_cast<const MenuRecord*>(info.dwItemData)
                             : nullptr;
    items[static_cast<size_t>(i)] = {record ? MenuMnemonic(record->Text) : L'\0',
                                     !(info.fState & MFS_DISABLED), info.hSubMenu != nullptr};
    if (info.fState & MFS_HILITE) highlighted = i;
  }
  const MenuCharChoice choice = ChooseMenuChar(items.data(), count, highlighted, typed);
  if (choice.Index < 0) return 0;
  return MAKELRESULT(choice.Index, choice.Execute ? MNC_EXECUTE : MNC_SELECT);
}

// The system keeps the bar's measured height until its items change: taking each item out
// and putting it back makes it measure the bar again in the new font.
void ReinsertBarItems(HMENU bar) {
  const int count = GetMenuItemCount(bar);
  for (int i = 0; i < count; ++i) {
    wchar_t text[kMaxItemText + 1] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask =
        MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_DATA | MIIM_STRING | MIIM_BITMAP;
    info.dwTypeData = text;
    info.cch = kMaxItemText;
    if (!GetMenuItemInfoW(bar, static_cast<UINT>(i), TRUE, &info)) continue;
    if (info.fType & MFT_OWNERDRAW) info.fMask &= ~static_cast<UINT>(MIIM_STRING);
    // RemoveMenu detaches the item but leaves its sub-menu alive, whereas DeleteMenu would destroy
    // it. Inserting at the same index keeps the positions, and with them the record keys,
    // unchanged.
    if (!RemoveMenu(bar, static_cast<UINT>(i), MF_BYPOSITION)) continue;
    InsertMenuItemW(bar, static_cast<UINT>(i), TRUE, &info);
  }
}

}  // namespace

// Looks only at the part before the tab. For "A&&B&c" the doubled "&&" is stepped over as a
// literal and the result is "C"; an "&" at the very end has no character after it and counts for
// nothing.
wchar_t MenuMnemonic(const std::wstring& text) {
  const std::wstring label = LabelPart(text);
  for (size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != L'&') continue;
    if (label[i + 1] == L'&') {
      ++i;
      continue;
    }
    // CharUpperW treats an argument whose high part is zero as a single character and returns the
    // converted character the same way, which explains the casts.
    return static_cast<wchar_t>(reinterpret_cast<uintptr_t>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(label[i + 1])))));
  }
  return L'\0';
}

MenuCharChoice ChooseMenuChar(const MenuCharItem* items, int count, int highlighted,
                              wchar_t typed) {
  const wchar_t upper = static_cast<wchar_t>(reinterpret_cast<uintptr_t>(
      CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(typed)))));
  std::vector<int> matches;
  for (int i = 0; i < count; ++i)
    if (items[i].Enabled && items[i].Mnemonic && items[i].Mnemonic == upper) matches.push_back(i);
  MenuCharChoice choice;
  if (matches.empty()) return choice;
  if (matches.size() == 1) {
    choice.Index = matches[0];
    choice.Execute = !items[matches[0]].HasSubMenu;
    return choice;
  }
  // Several items share the mnemonic, so the key only moves the highlight, to the next match after
  // the current one and round to the first. With matches 1 and 4, highlight 1 gives 4, while 4 or
  // -1 gives 1.
  choice.Index = matches[0];
  for (int index : matches)
    if (index > highlighted) {
      choice.Index = index;
      break;
    }
  return choice;
}

// A non-null font is merely stored; the menus change when they are next prepared. Null restores
// every item first, notes each bar once, and only then frees the records, because the items point
// into them until restored.
void SetMenuDrawFont(HFONT font) {
  g_font = font;
  if (font) return;
  std::vector<HMENU> bars;
  for (auto& record : g_records) {
    RestoreItem(*record);
    if (record->InBar && std::find(bars.begin(), bars.end(), record->Menu) == bars.end())
      bars.push_back(record->Menu);
  }
  g_records.clear();
  // The bars are remeasured last, when their items hold normal text again.
  for (HMENU bar : bars)
    if (IsMenu(bar)) ReinsertBarItems(bar);
}

bool MenuDrawingActive() { return g_font != nullptr; }

// Does nothing without a font or a menu. The items must be marked before they are reinserted, so
// that the new measuring goes through Measure, and DrawMenuBar then repaints the result.
void MakeMenuBarOwnerDrawn(HWND window) {
  HMENU bar = GetMenu(window);
  if (!g_font || !bar) return;
  DiscardDeadRecords();
  PrepareMenu(bar, true);
  ReinsertBarItems(bar);
  DrawMenuBar(window);
}

bool MenuMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (!g_font) return false;
  switch (message) {
    case WM_INITMENU:
      DiscardDeadRecords();
      // The menu being opened may be the window's bar or a pop-up tracked on its own, and the two
      // are marked differently.
      PrepareMenu(reinterpret_cast<HMENU>(wParam),
                  reinterpret_cast<HMENU>(wParam) == GetMenu(window));
      return false;  // the default handling still runs
    case WM_INITMENUPOPUP:
      if (HIWORD(lParam)) return false;  // the system menu
      DiscardDeadRecords();
      PrepareMenu(reinterpret_cast<HMENU>(wParam), false);
      return false;
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (measure->CtlType != ODT_MENU || !IsOurRecord(measure->itemData)) return false;
      Measure(window, *measure);
      result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (draw->CtlType != ODT_MENU || !IsOurRecord(draw->itemData)) return false;
      Draw(*draw);
      result = TRUE;
      return true;
    }
    case WM_MENUCHAR:
      if (HIWORD(wParam) & MF_SYSMENU) return false;
      result = OnMenuChar(reinterpret_cast<HMENU>(lParam), static_cast<wchar_t>(LOWORD(wParam)));
      // With no match the message counts as unhandled, so the default handling answers the key.
      return result != 0;
    default:
      return false;
  }
}

// Searches depth first and changes the first item with this command. An item that opens a sub-menu
// is only descended into, not compared. False means that no item had the command or that the
// system refused the text.
bool SetMenuItemText(HMENU menu, int command, const std::wstring& text) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      if (SetMenuItemText(sub, command, text)) return true;
      continue;
    }
    if (GetMenuItemID(menu, i) != static_cast<UINT>(command)) continue;
    if (MenuRecord* record = FindRecord(menu, i)) {
      // The menu item itself is left alone; RestoreItem later writes this newer text back if owner
      // drawing is turned off.
      record->Text = text.substr(0, kMaxItemText);
      return true;  // drawn from the record
    }
    std::wstring copy = text;
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING;
    info.dwTypeData = copy.data();
    return SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) != FALSE;
  }
  return false;
}

// Restores no item, so it suits menus that are going away. A later measure or draw message with an
// old pointer then finds no matching record and is declined.
void FreeMenuRecords() { g_records.clear(); }

}  // namespace velmo
