/*
 * Edits a private copy of the account's filter rules in a list view and writes it back in OnApply.
 * Adding, editing, deleting and moving change rows_ first and then call Fill, which builds the
 * list anew; a list row number is therefore also an index into rows_. The two arrow buttons are
 * drawn by the page, with the theme handle that OnInit opens and WM_DESTROY closes, or with the
 * classic look when there is none.
 */
#include "ui/dialogs/filter_page.h"

#include "config/dpi_scale.h"
#include "res/account_ids.h"
#include "ui/dialogs/account_messages.h"
#include "ui/dialogs/filter_rule_dialog.h"

namespace velmo {
namespace {

struct Column {
  const wchar_t* title;
  int width;  // 96-DPI units
};
// The order must match the column numbers that Fill passes to SetCell.
constexpr Column kColumns[] = {{L"状態", 50},   {L"動作", 100},  {L"項目1", 100},
                               {L"内容1", 100}, {L"項目2", 100}, {L"内容2", 100}};

// How the controls react when the page is resized: the list takes the extra space, the arrow
// buttons stay at the bottom left and the other buttons at the bottom right.
constexpr ControlAnchor kFilterAnchors[] = {{IDC_FILTER_LIST, kGrowWidth | kGrowHeight},
                                            {IDC_FILTER_UP, kFollowBottom},
                                            {IDC_FILTER_DOWN, kFollowBottom},
                                            {IDC_FILTER_ADD, kFollowRight | kFollowBottom},
                                            {IDC_FILTER_EDIT, kFollowRight | kFollowBottom},
                                            {IDC_FILTER_DELETE, kFollowRight | kFollowBottom}};

// The visual-style functions, looked up in the theme library.
using OpenThemeDataFn = HANDLE(WINAPI*)(HWND, LPCWSTR);
using CloseThemeDataFn = HRESULT(WINAPI*)(HANDLE);
using DrawThemeBackgroundFn = HRESULT(WINAPI*)(HANDLE, HDC, int, int, const RECT*, const RECT*);
using IsAppThemedFn = BOOL(WINAPI*)();
// Scroll-bar arrow part and states of the visual styles.
constexpr int kArrowPart = 1;
// The down arrow's states lie in the same order as the up arrow's, so DrawArrow reaches them by
// offset: down pressed is 5 + (3 - 1) = 7 and down disabled is 5 + (4 - 1) = 8.
constexpr int kUpNormal = 1, kUpPressed = 3, kUpDisabled = 4, kDownNormal = 5;

// Gives null when the library did not load or lacks the function, so callers test the pointer
// before they use it.
template <typename Fn>
Fn ThemeFunction(HMODULE library, const char* name) {
  return library ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)))
                 : nullptr;
}

// The controls that follow the enable check box, the list included. The check box itself is left
// out, or it could not be switched on again.
constexpr int kButtonIds[] = {IDC_FILTER_LIST, IDC_FILTER_UP,   IDC_FILTER_DOWN,
                              IDC_FILTER_ADD,  IDC_FILTER_EDIT, IDC_FILTER_DELETE};

// Column 0 inserts the row and the other columns fill cells of a row that exists. Fill must
// therefore write column 0 first and go through the rows in rising order. The list view only reads
// the text here, so casting away const does not lead to a write.
void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  if (column == 0)
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  else
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

void FilterPage::OnInit() {
  HWND list = Item(IDC_FILTER_LIST);
  // A mask of 0 makes the given styles replace the whole set of extended styles.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
  int index = 0;
  for (const Column& column : kColumns) {
    LVCOLUMNW lv{};
    lv.mask = LVCF_TEXT | LVCF_WIDTH;
    lv.pszText = const_cast<wchar_t*>(column.title);
    lv.cx = ScaleForDpi(column.width);
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index++),
                 reinterpret_cast<LPARAM>(&lv));
  }
  OpenTheme();
  // Edits work on this copy; the sheet's fields keep the old rules until OnApply.
  rows_ = fields_.Filters;
  Fill(-1);
  Check(IDC_FILTER_ENABLE, fields_.FilterEnable);
  // Reads the check box, so it has to follow the line that sets it.
  EnableControls();
}

// Rebuilds the list from rows_ and selects the given row, or none when select is negative.
// Deleting the items loses the old selection, which is why callers pass the row to select.
void FilterPage::Fill(int select) {
  HWND list = Item(IDC_FILTER_LIST);
  // Without this the list would repaint for each inserted cell and flicker.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const FilterRow& row = rows_[static_cast<size_t>(i)];
    SetCell(list, i, 0, row.State);
    SetCell(list, i, 1, row.Action);
    SetCell(list, i, 2, row.Header1);
    SetCell(list, i, 3, row.Content1);
    SetCell(list, i, 4, row.Header2);
    SetCell(list, i, 5, row.Content2);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  // Focus moves along with the selection, so the arrow keys go on from this row.
  if (select >= 0) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(select),
                 reinterpret_cast<LPARAM>(&state));
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(select), FALSE);
  }
  // Turning redraw on again does not paint what changed meanwhile, so the whole list is
  // invalidated.
  InvalidateRect(list, nullptr, TRUE);
}

// Searches from before the first row, so with several rows selected the topmost one is returned,
// and -1 with none.
int FilterPage::SelectedRow() const {
  return static_cast<int>(SendDlgItemMessageW(Page(), IDC_FILTER_LIST, LVM_GETNEXTITEM,
                                              static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void FilterPage::EnableControls() {
  const bool on = Checked(IDC_FILTER_ENABLE);
  for (int id : kButtonIds) EnableWindow(Item(id), on);
}

// True means the command was dealt with here, even when no row was selected and nothing happened.
bool FilterPage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_FILTER_ENABLE:
      EnableControls();
      return true;
    case IDC_FILTER_ADD:
      EditRow(-1);
      return true;
    case IDC_FILTER_EDIT: {
      const int row = SelectedRow();
      if (row >= 0) EditRow(row);
      return true;
    }
    case IDC_FILTER_DELETE:
      DeleteSelected();
      return true;
    case IDC_FILTER_UP:
      MoveSelected(true);
      return true;
    case IDC_FILTER_DOWN:
      MoveSelected(false);
      return true;
    default:
      return false;
  }
}

bool FilterPage::OnNotify(NMHDR* header, INT_PTR& result) {
  if (header->idFrom != IDC_FILTER_LIST) return false;
  result = 0;
  switch (header->code) {
    // Double click and Enter do the same as the edit button. A double click on the empty part of
    // the list normally leaves no row selected and is then ignored.
    case NM_DBLCLK:
    case NM_RETURN: {
      const int row = SelectedRow();
      if (row >= 0) EditRow(row);
      return true;
    }
    case LVN_KEYDOWN: {
      const auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
      if (key->wVKey == VK_DELETE) DeleteSelected();
      // GetKeyState returns a negative value while the key is held down.
      if (key->wVKey == 'A' && GetKeyState(VK_CONTROL) < 0) SelectAll();
      return true;
    }
    default:
      return false;
  }
}

// Runs the rule dialog on a converted copy of the row, or on an empty rule for -1. Cancelling
// returns before rows_ is touched.
void FilterPage::EditRow(int row) {
  FilterRuleFields rule;
  if (row >= 0) rule = RuleFieldsFromRow(rows_[static_cast<size_t>(row)]);
  if (!ShowFilterRuleDialog(Page(), rule)) return;
  FilterRow edited = RowFromRuleFields(rule);
  // A new rule goes to the end, and row is set to its index for Fill: with three rules present it
  // becomes 3.
  if (row < 0) {
    rows_.push_back(std::move(edited));
    row = static_cast<int>(rows_.size()) - 1;
  } else {
    rows_[static_cast<size_t>(row)] = std::move(edited);
  }
  Fill(row);
}

void FilterPage::DeleteSelected() {
  const int row = SelectedRow();
  if (row < 0) return;
  if (MessageBoxW(Page(), account_msg::kDeleteQuestion, account_msg::kDeleteCaption,
                  MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // DeleteFilterRow changes rows_ and returns the row that Fill is to select.
  Fill(DeleteFilterRow(rows_, row));
}

// The selected row may be -1 here; a negative result from MoveFilterRow leaves the list as it
// stands.
void FilterPage::MoveSelected(bool up) {
  const int moved = MoveFilterRow(rows_, SelectedRow(), up);
  if (moved >= 0) Fill(moved);
}

void FilterPage::SelectAll() {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED;
  state.state = LVIS_SELECTED;
  // Item index -1 applies the state to all rows in one message.
  SendDlgItemMessageW(Page(), IDC_FILTER_LIST, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                      reinterpret_cast<LPARAM>(&state));
}

// The rows are stored even when the filter is switched off, so disabling it does not lose the
// rules.
bool FilterPage::OnApply() {
  fields_.FilterEnable = Checked(IDC_FILTER_ENABLE);
  fields_.Filters = rows_;
  return true;
}

std::span<const ControlAnchor> FilterPage::Anchors() const { return kFilterAnchors; }

// Leaves theme_ null when the library, one of its functions or visual styles are unavailable;
// DrawArrow then takes the classic path.
void FilterPage::OpenTheme() {
  themeLibrary_ = LoadLibraryW(L"uxtheme.dll");
  const auto themed = ThemeFunction<IsAppThemedFn>(themeLibrary_, "IsAppThemed");
  const auto open = ThemeFunction<OpenThemeDataFn>(themeLibrary_, "OpenThemeData");
  if (themed && open && themed()) theme_ = open(Page(), L"SCROLLBAR");
}

// The theme handle must be closed before the library is freed, because the closing function lives
// in that library. Both members end up null, so a second call does nothing.
void FilterPage::CloseTheme() {
  const auto close = ThemeFunction<CloseThemeDataFn>(themeLibrary_, "CloseThemeData");
  if (theme_ && close) close(theme_);
  theme_ = nullptr;
  if (themeLibrary_) FreeLibrary(themeLibrary_);
  themeLibrary_ = nullptr;
}

bool FilterPage::OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR& result) {
  if (message == WM_DESTROY) {
    CloseTheme();
    // Reported as not handled, so that the usual processing of the message can go on.
    return false;
  }
  if (message != WM_DRAWITEM) return false;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (item->CtlID != IDC_FILTER_UP && item->CtlID != IDC_FILTER_DOWN) return false;
  DrawArrow(*item);
  result = TRUE;
  return true;
}

// The arrow buttons look like the scroll bar's arrows; their texts stay for the mnemonics.
void FilterPage::DrawArrow(const DRAWITEMSTRUCT& item) {
  const bool up = item.CtlID == IDC_FILTER_UP;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  // A copy, because the focus rectangle below shrinks it.
  RECT r = item.rcItem;
  const auto draw = ThemeFunction<DrawThemeBackgroundFn>(themeLibrary_, "DrawThemeBackground");
  bool drawn = false;
  if (theme_ && draw) {
    const int base = up ? kUpNormal : kDownNormal;
    const int state = disabled  ? base + (kUpDisabled - kUpNormal)
                      : pressed ? base + (kUpPressed - kUpNormal)
                                : base;
    // A failed call counts as not drawn, and the classic arrow is painted instead.
    drawn = SUCCEEDED(draw(theme_, item.hDC, kArrowPart, state, &r, nullptr));
  }
  if (!drawn) {
    UINT state = up ? DFCS_SCROLLUP : DFCS_SCROLLDOWN;
    if (disabled) state |= DFCS_INACTIVE;
    if (pressed) state |= DFCS_PUSHED;
    DrawFrameControl(item.hDC, &r, DFC_SCROLL, state);
  }
  // Windows sets ODS_NOFOCUSRECT while keyboard cues are hidden.
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    InflateRect(&r, -2, -2);
    DrawFocusRect(item.hDC, &r);
  }
}

}  // namespace velmo
