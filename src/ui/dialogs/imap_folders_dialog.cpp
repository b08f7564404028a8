#include "ui/dialogs/imap_folders_dialog.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>

#include "res/resource_ids.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/imap_folder_messages.h"

namespace velmo {
namespace {

// Controls that move with the dialog's lower right corner.
constexpr int kBottomRight[] = {IDOK, IDCANCEL};
// The row above the list, left to right; each as wide as its text at the chosen size needs.
constexpr int kButtonRow[] = {IDC_IMAP_FOLDER_CHECK_ALL,  IDC_IMAP_FOLDER_CLEAR_ALL,
                              IDC_IMAP_FOLDER_FONT_LABEL, IDC_IMAP_FOLDER_FONT_DOWN,
                              IDC_IMAP_FOLDER_FONT_UP,    IDC_IMAP_FOLDER_FONT_SIZE};
constexpr int kGap = 6;

class ImapFoldersDialog : public DialogBase {
 public:
  explicit ImapFoldersDialog(ImapFoldersDialogState& state) : state_(state) {}
  ~ImapFoldersDialog() override {
    if (font_) DeleteObject(font_);
  }

 protected:
  bool OnInit() override {
    if (state_.notify) {
      SetWindowTextW(Dialog(), imap_folder_msg::kNotifyTitle);
      SetDlgItemTextW(Dialog(), IDC_IMAP_FOLDER_HINT, imap_folder_msg::kNotifyHint);
      SetDlgItemTextW(Dialog(), IDC_IMAP_FOLDER_NOTE, imap_folder_msg::kNotifyNote);
    }
    HWND list = Item(IDC_IMAP_FOLDER_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 100;
    ListView_InsertColumn(list, 0, &column);
    for (size_t i = 0; i < state_.rows.size(); ++i) {
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = state_.rows[i].name.data();
      ListView_InsertItem(list, &item);
      ListView_SetCheckState(list, static_cast<int>(i), state_.rows[i].checked);
    }
    filled_ = true;
    RECT client;
    GetClientRect(Dialog(), &client);
    templateClient_ = client;
    ApplyFont();
    ApplyStoredSize();
    Layout();
    return true;
  }

  bool OnCommand(int id, int /*code*/, HWND /*control*/) override {
    switch (id) {
      case IDC_IMAP_FOLDER_CHECK_ALL:
        return SetAll(true);
      case IDC_IMAP_FOLDER_CLEAR_ALL:
        return SetAll(false);
      case IDC_IMAP_FOLDER_FONT_DOWN:
        return StepFont(-1);
      case IDC_IMAP_FOLDER_FONT_UP:
        return StepFont(1);
      default:
        return false;
    }
  }

  void OnOk() override {
    HWND list = Item(IDC_IMAP_FOLDER_LIST);
    for (size_t i = 0; i < state_.rows.size(); ++i)
      state_.rows[i].checked = ListView_GetCheckState(list, static_cast<int>(i)) != FALSE;
    std::optional<std::wstring> text =
        BuildImapFolderList(state_.rows, state_.oldList, state_.notify);
    if (!text) {
      MessageBoxW(Dialog(), imap_folder_msg::kTooMany, imap_folder_msg::kCaption,
                  MB_OK | MB_ICONWARNING);
      return;
    }
    state_.newList = std::move(*text);
    RECT r;
    GetWindowRect(Dialog(), &r);
    const int dpi = Dpi();
    state_.width = MulDiv(r.right - r.left, 96, dpi);
    state_.height = MulDiv(r.bottom - r.top, 96, dpi);
    End(IDOK);
  }

  bool OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR& result) override {
    if (message == WM_SIZE) {
      Layout();
      return true;
    }
    if (message != WM_NOTIFY) return false;
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom != IDC_IMAP_FOLDER_LIST) return false;
    if (header->code == LVN_ITEMCHANGING) {
      result = RefusedChange(*reinterpret_cast<const NMLISTVIEW*>(lParam)) ? TRUE : FALSE;
      SetWindowLongPtrW(Dialog(), DWLP_MSGRESULT, result);
      return true;
    }
    if (header->code == NM_CLICK) {
      ToggleOnText(*reinterpret_cast<const NMITEMACTIVATE*>(lParam));
      return true;
    }
    return false;
  }

 private:
  // Unchecking INBOX in the display form.
  bool RefusedChange(const NMLISTVIEW& change) const {
    if (!filled_ || !(change.uChanged & LVIF_STATE)) return false;
    const UINT oldImage = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
    const UINT newImage = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
    if (!(oldImage == 2 && newImage == 1)) return false;
    if (change.iItem < 0 || static_cast<size_t>(change.iItem) >= state_.rows.size()) return false;
    return ImapFolderUncheckRefused(state_.rows[static_cast<size_t>(change.iItem)].name,
                                    state_.notify);
  }

  // A click on the text toggles; a click on the box toggles by itself.
  void ToggleOnText(const NMITEMACTIVATE& click) {
    LVHITTESTINFO hit = {};
    hit.pt = click.ptAction;
    HWND list = Item(IDC_IMAP_FOLDER_LIST);
    if (ListView_SubItemHitTest(list, &hit) < 0 || hit.iItem < 0) return;
    if (hit.flags & LVHT_ONITEMSTATEICON) return;
    ListView_SetCheckState(list, hit.iItem, !ListView_GetCheckState(list, hit.iItem));
  }

  bool SetAll(bool checked) {
    HWND list = Item(IDC_IMAP_FOLDER_LIST);
    for (size_t i = 0; i < state_.rows.size(); ++i)
      ListView_SetCheckState(list, static_cast<int>(i), checked);
    return true;
  }

  bool StepFont(int delta) {
    const int size = state_.fontSize + delta;
    if (size < kImapFolderFontMin || size > kImapFolderFontMax) return true;
    state_.fontSize = size;
    ApplyFont();
    return true;
  }

  int Dpi() const {
    HDC dc = GetDC(Dialog());
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(Dialog(), dc);
    return dpi > 0 ? dpi : 96;
  }

  void ApplyFont() {
    LOGFONTW lf = {};
    lf.lfHeight = -MulDiv(state_.fontSize, Dpi(), 72);
    lf.lfCharSet = DEFAULT_CHARSET;
    const std::wstring name = state_.fontName.empty() ? L"MS UI Gothic" : state_.fontName;
    wcsncpy_s(lf.lfFaceName, name.c_str(), _TRUNCATE);
    HFONT font = CreateFontIndirectW(&lf);
    if (!font) return;
    for (HWND child = GetWindow(Dialog(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (font_) DeleteObject(font_);
    font_ = font;
    wchar_t text[16];
    swprintf(text, 16, L"%d pt", state_.fontSize);
    SetDlgItemTextW(Dialog(), IDC_IMAP_FOLDER_FONT_SIZE, text);
    EnableWindow(Item(IDC_IMAP_FOLDER_FONT_DOWN), state_.fontSize > kImapFolderFontMin);
    EnableWindow(Item(IDC_IMAP_FOLDER_FONT_UP), state_.fontSize < kImapFolderFontMax);
    Layout();
  }

  void ApplyStoredSize() {
    if (state_.width <= 0 || state_.height <= 0) return;
    const int dpi = Dpi();
    SetWindowPos(Dialog(), nullptr, 0, 0, MulDiv(state_.width, dpi, 96),
                 MulDiv(state_.height, dpi, 96), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The list takes what the dialog grows by; OK and Cancel keep to the lower right corner.
  void Layout() {
    if (!filled_) return;
    RECT client;
    GetClientRect(Dialog(), &client);
    const int dx = client.right - templateClient_.right;
    const int dy = client.bottom - templateClient_.bottom;
    if (!placesTaken_) TakePlaces();
    HWND list = Item(IDC_IMAP_FOLDER_LIST);
    const RECT& l = listPlace_;
    const int top = FlowTopRows(client);
    MoveWindow(list, l.left, top, std::max(40L, l.right - l.left + dx),
               std::max(40L, l.bottom - top + dy), TRUE);
    for (size_t i = 0; i < std::size(kBottomRight); ++i) {
      const RECT& p = buttonPlaces_[i];
      MoveWindow(Item(kBottomRight[i]), p.left + dx, p.top + dy, p.right - p.left, p.bottom - p.top,
                 TRUE);
    }
    RECT inner;
    GetClientRect(list, &inner);
    ListView_SetColumnWidth(list, 0, std::max(20L, inner.right - GetSystemMetrics(SM_CXVSCROLL)));
  }

  // At larger text sizes the two hints wrap and the buttons widen, so nothing is cut off;
  // the list starts below them. Returns the list's top.
  int FlowTopRows(const RECT& client) {
    const RECT& l = listPlace_;
    HDC dc = GetDC(Dialog());
    if (!dc) return l.top;
    HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    const int width = std::max(40L, client.right - 2 * l.left);
    int y = hintTop_;
    for (int id : {IDC_IMAP_FOLDER_HINT, IDC_IMAP_FOLDER_NOTE}) {
      RECT r = {0, 0, width, 0};
      const std::wstring text = TextOf(id);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      const int height = std::max<int>(r.bottom, tm.tmHeight);
      MoveWindow(Item(id), l.left, y, width, height, TRUE);
      y += height + kGap / 2;
    }
    y += kGap / 2;
    const int rowHeight = std::max<int>(rowHeight_, tm.tmHeight + kGap);
    int x = l.left;
    for (size_t i = 0; i < std::size(kButtonRow); ++i) {
      const int id = kButtonRow[i];
      const std::wstring text = TextOf(id);
      SIZE extent = {};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
      const bool button = id != IDC_IMAP_FOLDER_FONT_LABEL && id != IDC_IMAP_FOLDER_FONT_SIZE;
      const int w = std::max<int>(rowWidths_[i], extent.cx + (button ? 2 * kGap : kGap / 2));
      const int h = button ? rowHeight : tm.tmHeight;
      MoveWindow(Item(id), x, y + (rowHeight - h) / 2, w, h, TRUE);
      x += w + kGap;
    }
    if (old) SelectObject(dc, old);
    ReleaseDC(Dialog(), dc);
    return std::max<int>(l.top, y + rowHeight + kGap);
  }

  std::wstring TextOf(int id) const {
    wchar_t text[256] = {};
    GetDlgItemTextW(Dialog(), id, text, 256);
    return text;
  }

  RECT PlaceOf(int id) const {
    RECT r;
    GetWindowRect(Item(id), &r);
    MapWindowPoints(nullptr, Dialog(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  void TakePlaces() {
    listPlace_ = PlaceOf(IDC_IMAP_FOLDER_LIST);
    for (size_t i = 0; i < std::size(kBottomRight); ++i)
      buttonPlaces_[i] = PlaceOf(kBottomRight[i]);
    hintTop_ = PlaceOf(IDC_IMAP_FOLDER_HINT).top;
    for (size_t i = 0; i < std::size(kButtonRow); ++i) {
      const RECT r = PlaceOf(kButtonRow[i]);
      rowWidths_[i] = r.right - r.left;
      if (i == 0) rowHeight_ = r.bottom - r.top;
    }
    placesTaken_ = true;
  }

  ImapFoldersDialogState& state_;
  HFONT font_ = nullptr;
  bool filled_ = false;
  bool placesTaken_ = false;
  RECT templateClient_ = {};
  RECT listPlace_ = {};
  RECT buttonPlaces_[std::size(kBottomRight)] = {};
  int hintTop_ = 0;
  int rowHeight_ = 0;
  int rowWidths_[std::size(kButtonRow)] = {};
};

}  // namespace

INT_PTR ShowImapFoldersDialog(HWND owner, ImapFoldersDialogState& state) {
  ImapFoldersDialog dialog(state);
  return dialog.RunModal(IDD_IMAP_FOLDERS, owner);
}

}  // namespace velmo
