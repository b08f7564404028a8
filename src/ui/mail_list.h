#pragma once
// The mail list: a report-style list view of the selected box's items. Rows point at items
// the box owns; texts, icons and states are supplied on demand, so a row costs one pointer.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "base/window_messages.h"
#include "core/box_change.h"
#include "core/box_list.h"
#include "core/mail_item.h"
#include "core/marks.h"

namespace velmo {

struct Options;

inline constexpr int kMailListControlId = 401;

// What the list asks of the main window.
struct MailListHost {
  virtual ~MailListHost() = default;
  virtual void OpenInViewer(MailItem& item) = 0;
  virtual void OpenInComposer(MailItem& item) = 0;
  // Marks or read states changed: refresh the status counts and tell the viewer.
  virtual void MarksChanged() = 0;
  // The list was empty and space was pressed: show this box.
  virtual void ShowBox(int index) = 0;
  // Items went into the save box (written at once when AutoSave is on).
  virtual void SaveBoxChanged() = 0;
  // The thread view was switched by the list (menu check of 40074).
  virtual void ThreadViewChanged(bool on) = 0;
};

// A message box; tests answer it themselves.
using AskFunction = std::function<int(HWND owner, const std::wstring& text,
                                      const std::wstring& caption, UINT type)>;

class MailList : private BoxChangeHolder {
 public:
  MailList(BoxList& boxes, Options& options, MailListHost& host);
  MailList(const MailList&) = delete;
  MailList& operator=(const MailList&) = delete;
  ~MailList();

  // Creates the control with its columns, image lists and order from the settings.
  bool Create(HWND parent, HINSTANCE instance, int dpi);
  HWND Window() const { return list_; }
  void SetAsk(AskFunction ask) { ask_ = std::move(ask); }
  void SetFont(HFONT font);
  // The road that announces every change of the boxes' items; the list follows it from now
  // until it is destroyed.
  void ListenTo(BoxChanges& changes);

  // Rebuilds the rows from a box; refused unless it is the selected box.
  bool FillMailList(int boxIndex);
  // Rows for the items from `from` on, when the list holds exactly `from` rows of the
  // selected box; false when the list is out of step.
  bool AppendListRows(int boxIndex, int from);
  void SortMailList(int key);
  int FindRowOfItem(const MailItem* item) const;
  int RowCount() const { return static_cast<int>(rows_.size()); }
  MailItem* ItemOfRow(int row) const;
  // The index of the shown box in the box list now (it moves with the accounts); -1 when none.
  int ShownBox() const;
  const MailBox* ShownBoxRecord() const { return shown_; }
  int CurrentSortKey() const { return sortKey_; }

  // The viewer's row searches.
  int NextRowWithBody(int row) const;
  int PreviousRowWithBody(int row) const;
  int FirstUnreadRowFrom(int row) const;
  int NextDeleteMarkedRow(int row) const;

  int FocusedRow() const;
  // After the window is first shown: the row the last fill chose while the list was hidden
  // is scrolled into view again (when it is still the focused one).
  void ShowPendingRow();
  bool HasPendingRow() const { return pendingRow_.item != nullptr; }
  std::vector<int> SelectedRows() const;
  void SelectOnly(int row, bool scroll = true);
  // Scrolls the rows up by `lines` (as far as the list goes).
  void ScrollLines(int lines);

  // The user's sorting: header click, icon order (40021), arrival (42016), threads (40074).
  void OnHeaderClick(int column);
  void SortByIcon();
  void SortByArrival();
  void ToggleThreadView();
  // After a run inserted rows into the shown list.
  void ResortAfterRun();

  // 40006, 40017, 40007, 40009, 40071, 40072 on every selected row.
  void ApplyMark(MarkCommand command);
  // 40005 (warn = true) and 33068.
  void OpenFocused(bool warnWithoutBody);
  // 40025: copy to the save box, or duplicate in the send box.
  void CopySelection();
  // 40018: remove the selected rows and their items after confirmation.
  void RemoveSelection();
  void SelectAll();
  // The list's space key, or the viewer's request for the next unread box.
  void GoToNextUnreadBox();

  // WM_NOTIFY from the control, forwarded by the parent; true when handled (*result set).
  bool OnNotify(NMHDR* header, LRESULT* result);
  // Column widths and order back into the settings.
  void StoreColumnSettings(int dpi) const;

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR data);
  void OnBoxChange(const BoxChange& change) override;
  void DropRows(const BoxChange& change);
  bool IsSendBox() const { return ShownBox() == kSendBoxIndex; }
  bool IsAccountBox() const { return ShownBox() >= kFirstAccountIndex; }
  // The shown box while it is still in the box list.
  MailBox* Box() const { return boxes_.Box(ShownBox()); }
  void OnGetDispInfo(NMLVDISPINFOW& info) const;
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw) const;
  void ClearSelectionAndFocus();
  void ApplyRows(std::vector<MailItem*> rows, const std::vector<MailItem*>& selected,
                 MailItem* focused);
  void SortKeepingSelection(int key);
  // A user's sort: thread view off, remembered in the settings.
  void SortPersistently(int key);
  void UpdateHeaderMarks();
  void SetColumnTitles();
  void FocusFirstUnreadOrEnd(bool scrollBefore);
  void ScrollChosenIntoView(int chosen, bool withRowAbove);
  void RedrawRows(const std::vector<int>& rows);
  int Ask(const std::wstring& text, const std::wstring& caption, UINT type) const;
  bool ThreadView() const;

  BoxList& boxes_;
  Options& options_;
  MailListHost& host_;
  HWND list_ = nullptr;
  HIMAGELIST images_ = nullptr;
  HIMAGELIST stateImages_ = nullptr;
  AskFunction ask_;
  std::vector<MailItem*> rows_;
  std::uint64_t rowsGeneration_ = 0;  // counts every change of rows_
  // The row a fill chose while the list was hidden, scrolled into view again once shown.
  struct PendingRow {
    const MailItem* item = nullptr;
    bool withRowAbove = false;
  };
  PendingRow pendingRow_;
  // Held by identity: reordering the accounts moves its index, not the box.
  const MailBox* shown_ = nullptr;
  // Without a road of the window's (tests), the list's own carries its removals.
  BoxChanges ownChanges_;
  BoxChanges* changes_ = &ownChanges_;
  static constexpr int kSortBoxOrderKey = 101;
  int sortKey_ = kSortBoxOrderKey;
  // The key whose mark the header shows (0: none).
  int sortMarkKey_ = 0;
  // Bulk selection changes are not reported to the main window one row at a time.
  bool quiet_ = false;
};

// The list's images: marks 0…7, then the new and large overlays; the paperclip state image.
HIMAGELIST CreateMailListImages(HINSTANCE instance, int dpi);
HIMAGELIST CreateMailListStateImages(HINSTANCE instance, int dpi);

}  // namespace velmo
