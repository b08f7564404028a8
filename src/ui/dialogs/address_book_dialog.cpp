/*
 * Runs a modal editor over a working copy of an address list. OnInit copies the entries into rows_
 * and gives the list view only their count; the view then asks for cell texts through
 * LVN_GETDISPINFOW, so changed rows show only after a refresh or repaint. Buttons, double click
 * and the Delete key all end in OnCommand, which changes rows_ by way of the selection. StoreRows
 * is the one place that writes back to the caller's list, reached from OK or from the compose
 * button, which also leaves a recipient text for use once the dialog has closed.
 */
#include "ui/dialogs/address_book_dialog.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include <algorithm>
#include <new>
#include <vector>

#include "config/options.h"
#include "res/address_book_ids.h"
#include "store/address_list.h"
#include "store/address_list_csv.h"
#include "store/store_settings.h"
#include "ui/address_book_messages.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

namespace msg = address_book_msg;

constexpr int kMaxField = 254;

// The buffer has one unit more than the reported length for the terminator. The reported length
// may exceed the real one, so the result is cut to the count actually copied; an empty control or
// a failed read gives an empty string.
std::wstring ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// Tabs become blanks, line breaks go.
std::wstring OneLine(std::wstring_view text) {
  // For example "a\tb\r\nc" becomes "a bc": a line break leaves no blank behind.
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') continue;
    out += c == L'\t' ? L' ' : c;
  }
  return out;
}

// Edits one entry through a reference and writes to it only in OnOk, after the address has passed
// its check. A cancelled dialog therefore leaves the entry as it was.
class EntryDialog : public DialogBase {
 public:
  explicit EntryDialog(AddressEntry& entry) : entry_(entry) {}

 protected:
  bool OnInit() override {
    // The limit holds for typing and pasting only. A longer stored text set below still appears
    // whole and is not cut by opening the entry.
    SendDlgItemMessageW(Dialog(), IDC_ADDRESS_ENTRY_TO, EM_LIMITTEXT, kMaxField, 0);
    SendDlgItemMessageW(Dialog(), IDC_ADDRESS_ENTRY_COMMENT, EM_LIMITTEXT, kMaxField, 0);
    SetDlgItemTextW(Dialog(), IDC_ADDRESS_ENTRY_TO, entry_.To.c_str());
    SetDlgItemTextW(Dialog(), IDC_ADDRESS_ENTRY_COMMENT, entry_.Subject.c_str());
    return true;
  }
  void OnOk() override {
    std::wstring to = OneLine(ControlText(Item(IDC_ADDRESS_ENTRY_TO)));
    // The test follows OneLine, so a field of nothing but line breaks counts as empty. Blanks are
    // not trimmed and do pass. Returning without End keeps the dialog open.
    if (to.empty()) {
      MessageBoxW(Dialog(), msg::kNoAddress, msg::kErrorCaption, MB_OK | MB_ICONERROR);
      SetFocus(Item(IDC_ADDRESS_ENTRY_TO));
      return;
    }
    entry_.To = std::move(to);
    entry_.Subject = OneLine(ControlText(Item(IDC_ADDRESS_ENTRY_COMMENT)));
    End(IDOK);
  }

 private:
  AddressEntry& entry_;
};

// With picked_ null this is the plain editor; otherwise it is a recipient picker, where OK needs a
// selection and composing is disabled. An index in the list view is the same index in rows_, and
// the view keeps selection by index, so code that moves or removes rows must also correct the
// selection.
class AddressBook : public DialogBase {
 public:
  AddressBook(MailBox& list, std::wstring* picked) : list_(list), picked_(picked) {}
  bool ComposeChosen() const { return composeChosen_; }
  const std::wstring& Recipients() const { return recipients_; }

 protected:
  bool OnInit() override {
    rows_ = EntriesOf(list_);
    HWND view = List();
    ListView_SetExtendedListViewStyle(view, LVS_EX_FULLROWSELECT);
    const Options& options = CurrentOptions();
    AddColumn(0, msg::kColumnAddress, options.AddColSize[0]);
    AddColumn(1, msg::kColumnComment, options.AddColSize[1]);
    ListView_SetItemCountEx(view, static_cast<int>(rows_.size()), 0);
    EnableWindow(Item(IDC_ADDRESS_BOOK_COMPOSE), picked_ == nullptr);
    return true;
  }

  bool OnCommand(int id, int, HWND) override {
    switch (id) {
      case IDC_ADDRESS_BOOK_ADD:
        Guarded([this] { AddRow(); });
        return true;
      case IDC_ADDRESS_BOOK_EDIT:
        Guarded([this] { EditRow(); });
        return true;
      case IDC_ADDRESS_BOOK_DELETE:
        Guarded([this] { DeleteRows(); });
        return true;
      case IDC_ADDRESS_BOOK_UP:
        MoveRows(-1);
        return true;
      case IDC_ADDRESS_BOOK_DOWN:
        MoveRows(1);
        return true;
      case IDC_ADDRESS_BOOK_COMPOSE:
        Guarded([this] { Compose(); });
        return true;
      default:
        return false;
    }
  }

  // Returns true only for drawing. Notifications are acted on but reported as unhandled, so the
  // list view's default behaviour continues.
  bool OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR& result) override {
    if (message == WM_DRAWITEM) {
      DrawArrowButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      result = TRUE;
      return true;
    }
    if (message != WM_NOTIFY) return false;
    const NMHDR& header = *reinterpret_cast<const NMHDR*>(lParam);
    if (header.idFrom != IDC_ADDRESS_BOOK_LIST) return false;
    if (header.code == LVN_GETDISPINFOW) {
      FillDisplayInfo(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
    } else if (header.code == NM_DBLCLK) {
      // Posted rather than called, so the list view finishes its notification before a modal
      // dialog opens. The double click then takes the same guarded path as the button; with no row
      // selected, EditRow does nothing.
      PostMessageW(Dialog(), WM_COMMAND, IDC_ADDRESS_BOOK_EDIT, 0);
    } else if (header.code == LVN_KEYDOWN &&
               reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_DELETE) {
      PostMessageW(Dialog(), WM_COMMAND, IDC_ADDRESS_BOOK_DELETE, 0);
    }
    return false;
  }

  void OnOk() override {
    Guarded([this] {
      const std::vector<int> selected = SelectedRows();
      if (picked_) {
        if (selected.empty()) {
          MessageBoxW(Dialog(), msg::kNoneSelected, msg::kErrorCaption, MB_OK | MB_ICONERROR);
          return;
        }
        *picked_ = JoinSelected(selected);
      }
      KeepColumnWidths();
      // When the save fails the dialog stays open, with the rows still in it for another try.
      // Without AutoSave the list is replaced in memory only.
      if (!StoreRows(CurrentOptions().AutoSave == 1)) return;
      End(IDOK);
    });
  }

 private:
  HWND List() const { return Item(IDC_ADDRESS_BOOK_LIST); }

  void AddColumn(int index, const wchar_t* title, int width) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(title);
    // A stored width of zero or less would give an invisible column, so it falls back to 100
    // pixels.
    column.cx = width > 0 ? width : 100;
    ListView_InsertColumn(List(), index, &column);
  }

  void FillDisplayInfo(NMLVDISPINFOW& info) {
    // The text buffer is valid only when LVIF_TEXT is asked for, and the index is checked because
    // it comes from the control and not from rows_.
    if (!(info.item.mask & LVIF_TEXT) || info.item.iItem < 0 ||
        static_cast<size_t>(info.item.iItem) >= rows_.size())
      return;
    const AddressEntry& row = rows_[static_cast<size_t>(info.item.iItem)];
    const std::wstring& text = info.item.iSubItem == 0 ? row.To : row.Subject;
    // Copies into the control's own buffer, cutting the text to cchTextMax including the
    // terminator.
    lstrcpynW(info.item.pszText, text.c_str(), info.item.cchTextMax);
  }

  // Allocation failures end the action with a message, the rows as they were.
  template <typename Action>
  void Guarded(Action action) {
    try {
      action();
    } catch (const std::bad_alloc&) {
      MessageBoxW(Dialog(), msg::kOutOfMemory, msg::kErrorCaption, MB_OK | MB_ICONERROR);
    }
  }

  // The search starts at -1, before the first row, and goes on after each hit, so the indexes come
  // out ascending and without duplicates. DeleteRows and MoveRows depend on that order.
  std::vector<int> SelectedRows() const {
    std::vector<int> rows;
    int row = -1;
    while ((row = ListView_GetNextItem(List(), row, LVNI_SELECTED)) >= 0) rows.push_back(row);
    return rows;
  }

  void SelectOnly(int row) {
    // Index -1 addresses all rows, which clears the old selection before the one row is set.
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(List(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(List(), row, FALSE);
  }

  void Refresh() {
    // LVSICF_NOSCROLL keeps the scroll position. The repaint is needed as well, since an edit
    // changes a text while the count stays the same.
    ListView_SetItemCountEx(List(), static_cast<int>(rows_.size()), LVSICF_NOSCROLL);
    InvalidateRect(List(), nullptr, TRUE);
  }

  void AddRow() {
    AddressEntry entry;
    if (EntryDialog(entry).RunModal(IDD_ADDRESS_ENTRY, Dialog()) != IDOK) return;
    rows_.push_back(std::move(entry));
    Refresh();
    SelectOnly(static_cast<int>(rows_.size()) - 1);
  }

  void EditRow() {
    // With several rows selected, the focused one is edited if it is among them, else the first
    // selected one.
    int row = ListView_GetNextItem(List(), -1, LVNI_FOCUSED | LVNI_SELECTED);
    if (row < 0) row = ListView_GetNextItem(List(), -1, LVNI_SELECTED);
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
    // The entry dialog works on a copy, so the row changes only after OK.
    AddressEntry entry = rows_[static_cast<size_t>(row)];
    if (EntryDialog(entry).RunModal(IDD_ADDRESS_ENTRY, Dialog()) != IDOK) return;
    rows_[static_cast<size_t>(row)] = std::move(entry);
    Refresh();
    SelectOnly(row);
  }

  void DeleteRows() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) return;
    if (MessageBoxW(Dialog(), msg::kDeleteQuestion, msg::kDeleteCaption,
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    // Erased from the back so that the remaining indexes stay true. With rows 1 and 3 selected,
    // erasing 1 first would move the old row 3 to index 2.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) rows_.erase(rows_.begin() + *it);
    // The view would otherwise keep the old indexes selected, and a second delete would take the
    // rows that moved into them.
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED);
    Refresh();
  }

  // The selected rows move one place together; nothing moves at the edge.
  void MoveRows(int step) {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) return;
    // The ascending order makes the front and back of the selection the only rows that can hit an
    // edge. This check also keeps the swaps below inside rows_.
    if (step < 0 && selected.front() == 0) return;
    if (step > 0 && selected.back() == static_cast<int>(rows_.size()) - 1) return;
    if (step < 0) {
      // Upwards the lowest index goes first. With A B C D and rows 1 and 2 selected, the swaps
      // give B A C D and then B C A D: the block moves and A passes below it. The reverse order
      // would tear the block apart.
      for (int row : selected) std::swap(rows_[row], rows_[row - 1]);
    } else {
      // Downwards the highest index goes first, for the same reason.
      for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        std::swap(rows_[*it], rows_[*it + 1]);
    }
    // The selection is set anew at the shifted indexes, so pressing the button again moves the
    // same entries on. The count is unchanged, so a repaint is enough.
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (int row : selected)
      ListView_SetItemState(List(), row + step, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(List(), selected.front() + step, LVIS_FOCUSED, LVIS_FOCUSED);
    ListView_EnsureVisible(List(), selected.front() + step, FALSE);
    InvalidateRect(List(), nullptr, TRUE);
  }

  std::wstring JoinSelected(const std::vector<int>& selected) const {
    std::wstring joined;
    for (int row : selected) {
      if (!joined.empty()) joined += L", ";
      joined += rows_[static_cast<size_t>(row)].To;
    }
    return joined;
  }

  // Stores and saves the rows whatever AutoSave says. composeChosen_ is set only after that has
  // succeeded, and the composer itself is opened by AddressBookDialog.
  void Compose() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) {
      MessageBoxW(Dialog(), msg::kNoneSelected, msg::kErrorCaption, MB_OK | MB_ICONERROR);
      return;
    }
    recipients_ = JoinSelected(selected);
    KeepColumnWidths();
    if (!StoreRows(true)) return;
    composeChosen_ = true;
    End(IDOK);
  }

  void KeepColumnWidths() {
    Options& options = CurrentOptions();
    for (int i = 0; i < kAddressColumnCount; ++i) {
      const int width = ListView_GetColumnWidth(List(), i);
      // A width of zero is not kept, so the previous setting survives a column dragged shut.
      if (width > 0) options.AddColSize[i] = width;
    }
  }

  // The address list takes the rows; written to its file when asked.
  bool StoreRows(bool save) {
    // The new items are complete before the old ones are freed, so an allocation failure here
    // leaves the list as it was. Each item is new and gets only To and Subject; an empty comment
    // leaves Subject unassigned.
    std::vector<ItemPtr> items;
    items.reserve(rows_.size());
    for (const AddressEntry& row : rows_) {
      auto item = std::make_unique<MailItem>();
      item->To = row.To;
      if (!row.Subject.empty()) item->Subject = row.Subject;
      items.push_back(std::move(item));
    }
    FreeItems(list_.Items);
    list_.Items = std::move(items);
    // The list already holds the new rows at this point, so a failed save does not undo the
    // replacement in memory.
    if (save && !SaveAddressList(CurrentStoreSettings().DataFolder, list_)) {
      MessageBoxW(Dialog(), msg::kSaveFailed, msg::kErrorCaption, MB_OK | MB_ICONERROR);
      return false;
    }
    return true;
  }

  void DrawArrowButton(const DRAWITEMSTRUCT& draw) {
    RECT rect = draw.rcItem;
    UINT state = DFCS_BUTTONPUSH;
    if (draw.itemState & ODS_SELECTED) state |= DFCS_PUSHED;
    if (draw.itemState & ODS_DISABLED) state |= DFCS_INACTIVE;
    DrawFrameControl(draw.hDC, &rect, DFC_BUTTON, state);
    const wchar_t* label = draw.CtlID == IDC_ADDRESS_BOOK_UP ? msg::kUpLabel : msg::kDownLabel;
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(Dialog(), WM_GETFONT, 0, 0));
    const HGDIOBJ old = font ? SelectObject(draw.hDC, font) : nullptr;
    SetBkMode(draw.hDC, TRANSPARENT);
    SetTextColor(draw.hDC,
                 GetSysColor(draw.itemState & ODS_DISABLED ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    // A pressed button shifts its label by one pixel, after the frame has been drawn in the
    // unshifted rectangle.
    if (draw.itemState & ODS_SELECTED) OffsetRect(&rect, 1, 1);
    DrawTextW(draw.hDC, label, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The dialog's font is only borrowed, so the former one goes back into the device context and
    // nothing is deleted.
    if (old) SelectObject(draw.hDC, old);
    if (draw.itemState & ODS_FOCUS) {
      RECT focus = draw.rcItem;
      InflateRect(&focus, -3, -3);
      DrawFocusRect(draw.hDC, &focus);
    }
  }

  MailBox& list_;
  // Null when not picking; otherwise the caller's string, which must outlive the dialog.
  std::wstring* picked_;
  std::vector<AddressEntry> rows_;
  bool composeChosen_ = false;
  std::wstring recipients_;
};

}  // namespace

bool AddressBookDialog(HWND owner, MailBox& list, std::wstring* picked,
                       const ComposeToList& compose) {
  AddressBook dialog(list, picked);
  // A dialog that could not be shown gives -1 and so counts as not confirmed.
  if (dialog.RunModal(IDD_ADDRESS_BOOK, owner) != IDOK) return false;
  // The composer opens after the dialog has gone, so it is not owned by it.
  if (dialog.ComposeChosen() && compose) compose(dialog.Recipients());
  return true;
}

}  // namespace velmo
