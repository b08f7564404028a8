#include "ui/mail_list.h"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <unordered_set>

#include "config/options.h"
#include "core/save_box_copy.h"
#include "core/thread_order.h"
#include "ui/mail_list_order.h"

namespace velmo {
namespace {

// Widths at 96 dpi, scaled in Create for columns that have no stored width.
constexpr int kDefaultWidths[kListColumns] = {150, 100, 110, 50, 155};
// Icons of the marks 0…6, then the new-mail overlay, then the paperclip.
constexpr int kMarkIcons[7] = {109, 103, 110, 107, 108, 129, 130};
constexpr int kNewOverlayIcon = 121;
constexpr int kPaperclipIcon = 168;
// These three are positions in the list built by CreateMailListImages, after the seven marks; the
// order of its additions has to match them.
constexpr int kImageSendError = 7;
constexpr int kImageNewOverlay = 8;
constexpr int kImageLargeOverlay = 9;

constexpr wchar_t kNoBodyText[] =
    L"本文が取得されていないため開くことができません\n\n'受信用にマーク'を付けて'マークを実行'"
    L"して本文を取得してください";

// MulDiv rounds to the nearest pixel: 16 at 120 dpi gives 20.
int Scale(int value, int dpi) { return MulDiv(value, dpi, 96); }

// A 32-bit top-down DIB section of s × s pixels, all transparent.
HBITMAP NewTransparentSquare(int s, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = s;
  // Row 0 is the top row, on which the pixel arithmetic of AddLargeOverlay depends.
  info.bmiHeader.biHeight = -s;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Adds icons drawn one over the other (none found: a transparent image keeps the index).
void AddLayeredIcons(HIMAGELIST list, HINSTANCE instance, int s, std::initializer_list<int> ids) {
  void* bits = nullptr;
  HBITMAP bitmap = NewTransparentSquare(s, &bits);
  if (!bitmap) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int id : ids) {
    HICON icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, s, s, LR_DEFAULTCOLOR));
    if (!icon) continue;
    DrawIconEx(dc, 0, 0, icon, s, s, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
  }
  // The bitmap must not be selected into a device context when ImageList_Add reads it.
  SelectObject(dc, old);
  DeleteDC(dc);
  ImageList_Add(list, bitmap, nullptr);
  // The image list keeps its own copy of the picture.
  DeleteObject(bitmap);
}

// The large-message overlay: a dark red block with a white "!" in the top right corner.
void AddLargeOverlay(HIMAGELIST list, int s, int dpi) {
  void* bits = nullptr;
  HBITMAP bitmap = NewTransparentSquare(s, &bits);
  if (!bitmap) return;
  auto* pixels = static_cast<DWORD*>(bits);
  // Bounds are inclusive and are clipped to the square, so small scales cannot write outside the
  // pixels.
  auto fill = [&](int x0, int x1, int y0, int y1, DWORD argb) {
    for (int y = std::max(0, y0); y <= std::min(s - 1, y1); ++y) {
      for (int x = std::max(0, x0); x <= std::min(s - 1, x1); ++x) pixels[y * s + x] = argb;
    }
  };
  const int one = std::max(1, Scale(1, dpi));
  auto px = [&](int unscaled) { return Scale(unscaled, dpi); };
  // Offsets are unscaled pixels measured from the right edge of the scaled square.
  fill(s - px(7), s - one, 0, px(9) - 1, 0xFFAC2020);
  // At 96 dpi the square is 16 wide: the block covers columns 9 to 15 and rows 0 to 8, the stroke
  // columns 12 and 13 in rows 1 to 4, and the dot rows 6 and 7, with row 5 left red between them.
  fill(s - px(4), s - px(2) - 1, px(1), px(5) - 1, 0xFFFFFFFF);
  fill(s - px(4), s - px(2) - 1, px(6), px(8) - 1, 0xFFFFFFFF);
  ImageList_Add(list, bitmap, nullptr);
  DeleteObject(bitmap);
}

bool IsHighContrast() {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof(hc);
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) &&
         (hc.dwFlags & HCF_HIGHCONTRASTON);
}

// Puts the earlier cursor back on every way out of the scope, early returns included.
class WaitCursor {
 public:
  WaitCursor() : old_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(old_); }

 private:
  HCURSOR old_;
};

bool HasBody(const MailItem& item) { return item.Body.has_value(); }
bool IsUnreadWithBody(const MailItem& item) { return HasBody(item) && item.Status == kItemUnread; }
// rfind from position 0 matches only at the start, so this is a prefix test. An item without that
// prefix is not caught here even when it has no body, which is why CopySelection still has to
// compare bodies.
bool IsHeaderOnlyImap(const MailItem& item) {
  return item.Uidl && item.Uidl->rfind(L"IMAP1:", 0) == 0 &&
         (item.ImapHeadersOnly == 1 || !item.Body);
}

// A pattern must take the number first and the wide string second; one that uses the number alone
// ignores the string.
std::wstring Format(const wchar_t* pattern, int n, const wchar_t* extra = L"") {
  wchar_t text[256];
  swprintf(text, 256, pattern, n, extra);
  return text;
}

// Items chosen before a question. Timers keep running while a question is open, so a check
// may add, re-sort or drop items meanwhile; afterwards they are found again by address, and
// since a dropped item may have left its address to a new one, by contents too.
class ChosenItems {
 public:
  // The contents are copied now, while the pointers are known to be valid.
  explicit ChosenItems(const std::vector<MailItem*>& items) {
    chosen_.reserve(items.size());
    for (MailItem* item : items)
      chosen_.push_back({item, item->MessageId, item->Uidl, item->ReceivedAt});
  }
  size_t Count() const { return chosen_.size(); }
  // After a question: nothing is trusted until found again in the box as it is now.
  void Doubt() {
    doubted_ = true;
    // Dropping the cached set makes the next Alive read the box again, so this has to be called
    // after each question, not just the first.
    present_.reset();
  }
  // The i-th chosen item when it is still in the box, else null.
  MailItem* Alive(const MailBox& box, size_t i) {
    const Chosen& c = chosen_[i];
    // As long as no question was asked, nothing can have changed and the lookup is spared.
    if (!doubted_) return c.item;
    // The set of addresses is built once per doubt, so checking many chosen items does not scan
    // the box for each.
    if (!present_) {
      present_.emplace();
      for (const ItemPtr& slot : box.Items)
        if (slot) present_->insert(slot.get());
    }
    // The address is looked up before it is dereferenced below, because the item may already have
    // been freed.
    if (!present_->count(c.item)) return nullptr;
    const bool same = c.item->MessageId == c.messageId && c.item->Uidl == c.uidl &&
                      c.item->ReceivedAt == c.receivedAt;
    return same ? c.item : nullptr;
  }

 private:
  struct Chosen {
    MailItem* item;
    // Copies rather than references, since they have to outlive the item.
    OptText messageId, uidl;
    std::uint64_t receivedAt;
  };
  std::vector<Chosen> chosen_;
  bool doubted_ = false;
  std::optional<std::unordered_set<const MailItem*>> present_;
};

}  // namespace

// Images are added in the order that item marks and the kImage constants index them.
HIMAGELIST CreateMailListImages(HINSTANCE instance, int dpi) {
  const int s = Scale(16, dpi);
  HIMAGELIST list = ImageList_Create(s, s, ILC_COLOR32, 10, 2);
  if (!list) return nullptr;
  for (int id : kMarkIcons) AddLayeredIcons(list, instance, s, {id});
  AddLayeredIcons(list, instance, s, {kMarkIcons[5], kMarkIcons[4]});  // send error
  AddLayeredIcons(list, instance, s, {kNewOverlayIcon});
  AddLargeOverlay(list, s, dpi);
  // Overlay slots count from 1; OnGetDispInfo asks for slot 1 for new mail and slot 2 for a large
  // message.
  ImageList_SetOverlayImage(list, kImageNewOverlay, 1);
  ImageList_SetOverlayImage(list, kImageLargeOverlay, 2);
  return list;
}

HIMAGELIST CreateMailListStateImages(HINSTANCE instance, int dpi) {
  const int s = Scale(16, dpi);
  HIMAGELIST list = ImageList_Create(s, s, ILC_COLOR32, 1, 0);
  if (!list) return nullptr;
  // A list view's state index n draws image n - 1 (0 draws none): the paperclip, state
  // index 1, is the first image.
  AddLayeredIcons(list, instance, s, {kPaperclipIcon});
  return list;
}

MailList::MailList(BoxList& boxes, Options& options, MailListHost& host)
    : boxes_(boxes), options_(options), host_(host) {
  ownChanges_.Subscribe(*this);
  ask_ = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  };
}

MailList::~MailList() {
  changes_->Unsubscribe(*this);
  if (list_) {
    RemoveWindowSubclass(list_, SubclassProc, 1);
    DestroyWindow(list_);
  }
  if (images_) ImageList_Destroy(images_);
  if (stateImages_) ImageList_Destroy(stateImages_);
}

void MailList::ListenTo(BoxChanges& changes) {
  changes_->Unsubscribe(*this);
  changes_ = &changes;
  changes.Subscribe(*this);
}

void MailList::OnBoxChange(const BoxChange& change) {
  if (!shown_ || change.Box != shown_) return;
  switch (change.Kind) {
    case BoxChangeKind::kRemoving:
      DropRows(change);
      break;
    case BoxChangeKind::kAdded: {
      const int at = ShownBox();
      if (at != boxes_.Selected) break;
      std::unordered_set<const MailItem*> listed(rows_.begin(), rows_.end());
      std::vector<MailItem*> rows = rows_;
      for (int i = change.From; i < shown_->ItemCount(); ++i)
        if (MailItem* item = shown_->ItemAt(i); item && !listed.count(item)) rows.push_back(item);
      std::vector<MailItem*> selected;
      for (int row : SelectedRows()) selected.push_back(ItemOfRow(row));
      ApplyRows(std::move(rows), selected, ItemOfRow(FocusedRow()));
      break;
    }
    case BoxChangeKind::kChanged:
      InvalidateRect(list_, nullptr, FALSE);
      break;
    case BoxChangeKind::kRebuilt:
      if (ShownBox() == boxes_.Selected) FillMailList(boxes_.Selected);
      break;
  }
}

// Runs while the items still live: no row may point at them once they are freed.
void MailList::DropRows(const BoxChange& change) {
  pendingRow_ = PendingRow{};
  if (change.RemovesAll(shown_)) {
    quiet_ = true;
    ClearSelectionAndFocus();
    rows_.clear();
    ++rowsGeneration_;
    ListView_SetItemCountEx(list_, 0, LVSICF_NOSCROLL);
    quiet_ = false;
    if (change.BoxGoes) shown_ = nullptr;
    return;
  }
  std::unordered_set<const MailItem*> doomed(change.Items.begin(), change.Items.end());
  std::vector<MailItem*> kept, selected;
  kept.reserve(rows_.size());
  for (MailItem* item : rows_)
    if (!doomed.count(item)) kept.push_back(item);
  if (kept.size() == rows_.size()) return;
  for (int row : SelectedRows())
    if (MailItem* item = ItemOfRow(row); !doomed.count(item)) selected.push_back(item);
  MailItem* focused = ItemOfRow(FocusedRow());
  ApplyRows(std::move(kept), selected, doomed.count(focused) ? nullptr : focused);
}

int MailList::ShownBox() const {
  if (!shown_) return -1;
  for (int i = 0; i < boxes_.Count(); ++i)
    if (boxes_.Box(i) == shown_) return i;
  return -1;
}

bool MailList::Create(HWND parent, HINSTANCE instance, int dpi) {
  // LVS_OWNERDATA is added whatever style is stored, because the rows exist only in rows_. A
  // stored style of 0 counts as unset.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_OWNERDATA |
                      static_cast<DWORD>(options_.LvStyle ? options_.LvStyle : 9);
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", style, 0, 0, 100, 100, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMailListControlId)),
                          instance, nullptr);
  if (!list_) return false;
  ListView_SetExtendedListViewStyle(
      list_, static_cast<DWORD>(options_.LvStyleEx ? options_.LvStyleEx : 1072));
  for (int c = 0; c < kListColumns; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = c == 3 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = options_.LvColSize[c] > 0 ? options_.LvColSize[c] : Scale(kDefaultWidths[c], dpi);
    column.pszText = const_cast<wchar_t*>(ListColumnTitle(c, false));
    column.iSubItem = c;
    ListView_InsertColumn(list_, c, &column);
  }
  int order[kListColumns];
  // The stored order is used only if it is a permutation: {0, 1, 1, 3, 4} fails at the second 1
  // and the control keeps its default order. After a failure seen is no longer written, so a bad
  // index never reaches it.
  bool seen[kListColumns] = {};
  bool valid = true;
  for (int c = 0; c < kListColumns; ++c) {
    order[c] = options_.LvColOrder[c];
    if (order[c] < 0 || order[c] >= kListColumns || seen[order[c]]) valid = false;
    if (valid) seen[order[c]] = true;
  }
  if (valid) ListView_SetColumnOrderArray(list_, kListColumns, order);
  images_ = CreateMailListImages(instance, dpi);
  stateImages_ = CreateMailListStateImages(instance, dpi);
  if (images_) ListView_SetImageList(list_, images_, LVSIL_SMALL);
  if (stateImages_) ListView_SetImageList(list_, stateImages_, LVSIL_STATE);
  // Overlay, paperclip and dimming follow the items; the control asks for them per row.
  ListView_SetCallbackMask(list_, LVIS_OVERLAYMASK | LVIS_STATEIMAGEMASK | LVIS_CUT);
  SetWindowSubclass(list_, SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
  return true;
}

void MailList::SetFont(HFONT font) {
  if (list_) SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// Gives null for -1, so the result of FocusedRow can be passed in unchecked.
MailItem* MailList::ItemOfRow(int row) const {
  return row >= 0 && row < RowCount() ? rows_[static_cast<size_t>(row)] : nullptr;
}

bool MailList::ThreadView() const { return options_.LvThreadView != 0; }

int MailList::Ask(const std::wstring& text, const std::wstring& caption, UINT type) const {
  return ask_(GetParent(list_), text, caption, type);
}

void MailList::SetColumnTitles() { UpdateHeaderMarks(); }

void MailList::UpdateHeaderMarks() {
  if (!list_) return;
  HWND header = ListView_GetHeader(list_);
  for (int c = 0; c < kListColumns; ++c) {
    std::wstring title = SortedColumnTitle(c, IsSendBox(), sortMarkKey_);
    HDITEMW item{};
    // The format is read first so that the column's alignment survives; only the two arrow bits
    // are replaced.
    item.mask = HDI_FORMAT;
    Header_GetItem(header, c, &item);
    item.mask = HDI_FORMAT | HDI_TEXT;
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    // The sign of the key is the direction: positive shows the up arrow, negative the down arrow.
    if (SortedColumn(sortMarkKey_) == c) item.fmt |= sortMarkKey_ > 0 ? HDF_SORTUP : HDF_SORTDOWN;
    item.pszText = title.data();
    Header_SetItem(header, c, &item);
  }
}

int MailList::FocusedRow() const {
  return list_ ? ListView_GetNextItem(list_, -1, LVNI_FOCUSED) : -1;
}

// Rows come in ascending order, on which RedrawRows and RemoveSelection rely when they take the
// first or last entry.
std::vector<int> MailList::SelectedRows() const {
  std::vector<int> rows;
  if (!list_) return rows;
  for (int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(list_, row, LVNI_SELECTED)) {
    rows.push_back(row);
  }
  return rows;
}

// Clearing with item -1 makes the control visit every row (100,000 of them in a big box),
// while a list mostly carries one selected row, the focused one, or none at all.
void MailList::ClearSelectionAndFocus() {
  const int focused = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
  const int selected = ListView_GetSelectedCount(list_);
  // One selected row that is also the focused one is the whole selection, so a single call on that
  // row clears both states.
  if (selected == 1 && focused >= 0 &&
      (ListView_GetItemState(list_, focused, LVIS_SELECTED) & LVIS_SELECTED)) {
    ListView_SetItemState(list_, focused, 0, LVIS_SELECTED | LVIS_FOCUSED);
    return;
  }
  if (focused >= 0) ListView_SetItemState(list_, focused, 0, LVIS_FOCUSED);
  if (selected > 0) ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
}

void MailList::SelectOnly(int row, bool scroll) {
  // The parent is not told about the clearing, only about the new selection. A row out of range
  // leaves nothing selected and sends no notification.
  quiet_ = true;
  ClearSelectionAndFocus();
  quiet_ = false;
  if (row < 0 || row >= RowCount()) return;
  ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // The mark is the anchor from which a Shift selection extends.
  ListView_SetSelectionMark(list_, row);
  if (scroll) ListView_EnsureVisible(list_, row, FALSE);
}

// Replaces the rows and restores the given selection and focus. The item pointers passed in are
// only compared, never dereferenced; those that are no longer listed are ignored.
void MailList::ApplyRows(std::vector<MailItem*> rows, const std::vector<MailItem*>& selected,
                         MailItem* focused) {
  quiet_ = true;
  // The control keeps states by row number, so they are cleared before the rows change, or they
  // would stick to whichever items move there.
  ClearSelectionAndFocus();
  rows_ = std::move(rows);
  // Lets RemoveSelection see that the rows changed while its question was open.
  ++rowsGeneration_;
  ListView_SetItemCountEx(list_, RowCount(), LVSICF_NOSCROLL);
  if (!selected.empty()) {
    // A set keeps the restoring linear in the number of rows, even when everything was selected.
    std::unordered_set<const MailItem*> wanted(selected.begin(), selected.end());
    for (int row = 0; row < RowCount(); ++row) {
      if (wanted.count(rows_[static_cast<size_t>(row)])) {
        ListView_SetItemState(list_, row, LVIS_SELECTED, LVIS_SELECTED);
      }
    }
  }
  // Notifications resume before the focus is set, so the parent hears of one change at the end
  // instead of one for each restored row.
  quiet_ = false;
  if (focused) {
    const int row = FindRowOfItem(focused);
    if (row >= 0) {
      ListView_SetItemState(list_, row, LVIS_FOCUSED, LVIS_FOCUSED);
      ListView_SetSelectionMark(list_, row);
    }
  }
  InvalidateRect(list_, nullptr, FALSE);
}

// Row numbers mean nothing after a sort, so selection and focus are carried over as items.
void MailList::SortKeepingSelection(int key) {
  std::vector<MailItem*> selected;
  for (int row : SelectedRows()) selected.push_back(ItemOfRow(row));
  MailItem* focused = ItemOfRow(FocusedRow());
  std::vector<MailItem*> rows = rows_;
  SortRows(rows, key, IsSendBox());
  ApplyRows(std::move(rows), selected, focused);
}

void MailList::SortMailList(int key) {
  if (key == kSortThread) {
    // Thread order is built on the box's own item vector, not on rows_, so the box is compacted
    // first; SortRows then arranges the rows by the thread key.
    if (MailBox* box = Box()) {
      CompactItems(*box);
      if (!box->Items.empty()) BuildThreadOrder(box->Items);
    }
  }
  SortKeepingSelection(key);
  // This is only the key shown in the header. sortKey_, the order the user chose, stays as it is,
  // so that leaving the thread view can return to it.
  sortMarkKey_ = key;
  UpdateHeaderMarks();
}

void MailList::FocusFirstUnreadOrEnd(bool) {
  const int count = RowCount();
  if (count == 0) return;
  const bool fixedBox = ShownBox() == kSaveBoxIndex || ShownBox() == kSendBoxIndex;
  const int unread = FirstUnreadRowFrom(0);
  const bool withRowAbove = !fixedBox && unread >= 0;
  const int chosen = withRowAbove ? unread : options_.LvDefSelectPos == 1 ? count - 1 : 0;
  SelectOnly(chosen, false);
  ScrollChosenIntoView(chosen, withRowAbove);
  // A hidden list does not scroll as asked, and the first show lays it out again: the
  // scroll is done once more when the window has been shown (ShowPendingRow).
  pendingRow_ = IsWindowVisible(list_) ? PendingRow{} : PendingRow{ItemOfRow(chosen), withRowAbove};
}

// The chosen row near the top: the list is scrolled to its end first, so that scrolling
// back stops with the chosen row (and the one above it, before a first unread) in view.
void MailList::ScrollChosenIntoView(int chosen, bool withRowAbove) {
  ListView_EnsureVisible(list_, RowCount() - 1, FALSE);
  if (withRowAbove && chosen > 0) ListView_EnsureVisible(list_, chosen - 1, FALSE);
  ListView_EnsureVisible(list_, chosen, FALSE);
}

void MailList::ShowPendingRow() {
  const PendingRow pending = pendingRow_;
  if (!pending.item || !IsWindowVisible(list_)) return;
  // Cleared before scrolling, so the scroll is repeated once only.
  pendingRow_ = PendingRow{};
  const int row = FindRowOfItem(pending.item);
  // If the item is gone or the focus has moved since, the list stays where it is.
  if (row >= 0 && row == FocusedRow()) ScrollChosenIntoView(row, pending.withRowAbove);
}

bool MailList::FillMailList(int boxIndex) {
  if (boxIndex != boxes_.Selected || !boxes_.Box(boxIndex)) return false;
  MailBox& box = *boxes_.Box(boxIndex);
  if (&box != shown_) {
    sortKey_ = options_.LvAutoSort == 2 ? options_.LvSortItem : kSortBoxOrderKey;
  }
  shown_ = &box;
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  std::vector<MailItem*> rows;
  rows.reserve(box.Items.size());
  for (const ItemPtr& item : box.Items) {
    if (item) rows.push_back(item.get());
  }
  ApplyRows(std::move(rows), {}, nullptr);
  sortMarkKey_ = 0;
  UpdateHeaderMarks();
  if (ThreadView()) {
    SortMailList(kSortThread);
  } else if (options_.LvAutoSort == 2 || (options_.LvAutoSort == 1 && boxIndex == kSaveBoxIndex)) {
    SortMailList(options_.LvSortItem);
  }
  FocusFirstUnreadOrEnd(true);
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
  const int focused = FocusedRow();
  if (focused >= 0) ListView_EnsureVisible(list_, focused, FALSE);
  return true;
}

bool MailList::AppendListRows(int boxIndex, int from) {
  if (boxIndex != boxes_.Selected || boxIndex != ShownBox() || RowCount() != from) return false;
  MailBox* box = Box();
  if (!box) return false;
  // Rows before `from` keep their places, and with them the selection and the focus.
  const int before = RowCount();
  for (int i = from; i < box->ItemCount(); ++i) {
    if (MailItem* item = box->ItemAt(i)) rows_.push_back(item);
  }
  if (RowCount() == before) return true;
  ++rowsGeneration_;
  ListView_SetItemCountEx(list_, RowCount(), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
  if (ThreadView()) {
    SortMailList(kSortThread);
  } else if (options_.LvAutoSort == 2 || (options_.LvAutoSort == 1 && boxIndex == kSaveBoxIndex)) {
    SortMailList(options_.LvSortItem);
  }
  return true;
}

int MailList::FindRowOfItem(const MailItem* item) const {
  if (!item) return -1;
  auto it = std::find(rows_.begin(), rows_.end(), item);
  return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

// The search starts below the given row, so -1 searches from the top.
int MailList::NextRowWithBody(int row) const {
  for (int r = row + 1; r < RowCount(); ++r) {
    if (HasBody(*rows_[static_cast<size_t>(r)])) return r;
  }
  return -1;
}

int MailList::PreviousRowWithBody(int row) const {
  // A row beyond the end is brought back to it, so the search begins at the last row.
  for (int r = std::min(row, RowCount()) - 1; r >= 0; --r) {
    if (HasBody(*rows_[static_cast<size_t>(r)])) return r;
  }
  return -1;
}

int MailList::FirstUnreadRowFrom(int row) const {
  // Unlike the searches for the next row, this one includes the given row.
  for (int r = std::max(row, 0); r < RowCount(); ++r) {
    if (IsUnreadWithBody(*rows_[static_cast<size_t>(r)])) return r;
  }
  return -1;
}

int MailList::NextDeleteMarkedRow(int row) const {
  for (int r = row + 1; r < RowCount(); ++r) {
    if (rows_[static_cast<size_t>(r)]->Mark == kItemDeleteMark) return r;
  }
  return -1;
}

void MailList::OnHeaderClick(int column) {
  if (column < 0 || column >= kListColumns) return;
  const int current = sortKey_ < 0 ? -sortKey_ : sortKey_;
  // Keys are the column number plus one, since 0 could not carry a sign. Clicking column 2 gives
  // key 3, clicking it again -3, and a third time 3.
  const int key = current == column + 1 ? -sortKey_ : column + 1;
  SortPersistently(key);
}

void MailList::SortByIcon() {
  const int current = sortKey_ < 0 ? -sortKey_ : sortKey_;
  SortPersistently(current == kSortIconOrder ? -sortKey_ : kSortIconOrder);
}

void MailList::SortByArrival() {
  // The first use sorts descending; only a list already in that order turns to ascending.
  SortPersistently(sortKey_ == -kSortArrival ? kSortArrival : -kSortArrival);
}

// The path for an order chosen by the user: it ends the thread view, sorts, and stores the key.
// Setting LvAutoSort to 2 makes FillMailList apply the same order to other boxes later.
void MailList::SortPersistently(int key) {
  if (ThreadView()) {
    options_.LvThreadView = 0;
    host_.ThreadViewChanged(false);
  }
  WaitCursor wait;
  sortKey_ = key;
  SortMailList(key);
  const int focused = FocusedRow();
  if (focused >= 0) ListView_EnsureVisible(list_, focused, FALSE);
  options_.LvSortItem = key;
  options_.LvAutoSort = 2;
}

void MailList::ToggleThreadView() {
  WaitCursor wait;
  if (ThreadView()) {
    options_.LvThreadView = 0;
    // sortKey_ was not touched by the thread sort, so the earlier order comes back.
    SortMailList(sortKey_);
  } else {
    options_.LvThreadView = 1;
    SortMailList(kSortThread);
  }
  host_.ThreadViewChanged(ThreadView());
  const int focused = FocusedRow();
  if (focused >= 0) ListView_EnsureVisible(list_, focused, FALSE);
}

void MailList::ResortAfterRun() {
  WaitCursor wait;
  if (ThreadView()) {
    SortMailList(kSortThread);
  } else {
    if (options_.LvAutoSort == 2) SortMailList(options_.LvSortItem);
    // Outside the thread view the selection moves to the first unread row; with none, and in the
    // thread view, it stays on its items.
    const int unread = FirstUnreadRowFrom(0);
    if (unread >= 0) SelectOnly(unread, false);
  }
  const int focused = FocusedRow();
  if (focused >= 0) ListView_EnsureVisible(list_, focused, FALSE);
}

void MailList::ScrollLines(int lines) {
  RECT row = {};
  if (lines <= 0 || RowCount() == 0 || !ListView_GetItemRect(list_, 0, &row, LVIR_BOUNDS)) return;
  ListView_Scroll(list_, 0, lines * (row.bottom - row.top));
}

void MailList::RedrawRows(const std::vector<int>& rows) {
  if (rows.empty()) return;
  // Redraws the whole span from first to last, including rows between that are not in the list,
  // which costs little because only visible rows are painted.
  ListView_RedrawItems(list_, rows.front(), rows.back());
  UpdateWindow(list_);
}

void MailList::ApplyMark(MarkCommand command) {
  const std::vector<int> rows = SelectedRows();
  // The rule for one item is the engine's; the row's dimming follows the item when redrawn.
  for (int row : rows) ApplyMarkCommand(*rows_[static_cast<size_t>(row)], IsSendBox(), command);
  RedrawRows(rows);
  host_.MarksChanged();
}

void MailList::OpenFocused(bool warnWithoutBody) {
  const int row = FocusedRow();
  MailItem* item = ItemOfRow(row);
  if (!item) return;
  ListView_EnsureVisible(list_, row, FALSE);
  if (IsSendBox()) {
    host_.OpenInComposer(*item);
  } else if (HasBody(*item) || ShownBox() == kSaveBoxIndex) {
    host_.OpenInViewer(*item);
  } else if (warnWithoutBody) {
    Ask(kNoBodyText, L"開く", MB_OK | MB_ICONWARNING);
  } else {
    ToggleReceiveMarkOnOpen(*item);
    RedrawRows({row});
    host_.MarksChanged();
  }
}

void MailList::CopySelection() {
  MailBox* source = Box();
  const std::vector<int> rows = SelectedRows();
  if (!source || rows.empty()) return;
  std::vector<MailItem*> items;
  for (int row : rows) items.push_back(ItemOfRow(row));
  if (IsSendBox()) {
    MailBox& sendBox = boxes_.SendBox();
    const int firstNew = sendBox.ItemCount();
    for (MailItem* item : items) {
      if (!CopyItemToBox(sendBox, *item, std::nullopt, true)) {
        Ask(L"コピー作成に失敗しました", L"エラー", MB_OK | MB_ICONERROR);
        break;
      }
    }
    AppendListRows(kSendBoxIndex, RowCount());
    const int row = FindRowOfItem(sendBox.ItemAt(firstNew));
    if (row >= 0) {
      SelectOnly(row);
      SendMessageW(list_, WM_VSCROLL, SB_LINEDOWN, 0);
    }
    host_.MarksChanged();
    return;
  }
  ChosenItems chosen(items);
  if (options_.SaveMsg == 1) {
    if (Ask(Format(L"%d 件のメールを保存箱へコピーしてもよろしいですか？",
                   static_cast<int>(rows.size())),
            L"コピー", MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    if (Box() != source) return;
    chosen.Doubt();
  }
  MailBox& saveBox = boxes_.SaveBox();
  const bool shownIsSaveBox = source == &boxes_.SaveBox();
  std::vector<MailItem*> copied;
  for (size_t i = 0; i < chosen.Count(); ++i) {
    MailItem* item = chosen.Alive(*source, i);
    if (!item) continue;
    if (IsHeaderOnlyImap(*item)) {
      Ask(L"本文がまだ取得されていません。メールを開いて本文を取得してから実行してください。",
          L"Velmo Plus", MB_OK | MB_ICONINFORMATION);
      break;
    }
    const SaveBoxCopyPlan plan = PlanSaveBoxCopy(saveBox, *item, items);
    if (plan.losesBody) {
      wchar_t text[512];
      swprintf(text, 512,
               L"保存箱の「%ls」には本文があります。本文のないメールで置き換えてもよろしいですか？",
               plan.replaces->Subject ? plan.replaces->Subject->c_str() : L"");
      const bool replace = Ask(text, L"コピー", MB_YESNO | MB_ICONWARNING) == IDYES;
      chosen.Doubt();
      if (!replace) continue;
      // Planned again: the question let a check change both boxes.
      if (Box() != source || chosen.Alive(*source, i) != item) continue;
      if (PlanSaveBoxCopy(saveBox, *item, items).replaces != plan.replaces) continue;
    }
    if (!ApplySaveBoxCopy(*changes_, saveBox, *item, source->Name, plan)) {
      Ask(L"保存箱へのコピーに失敗しました", L"エラー", MB_OK | MB_ICONERROR);
      break;
    }
    copied.push_back(item);
  }
  CompactItems(saveBox);
  if (shownIsSaveBox) {
    std::vector<MailItem*> selected = copied;
    std::vector<MailItem*> all;
    for (const ItemPtr& item : saveBox.Items) {
      if (item) all.push_back(item.get());
    }
    ApplyRows(std::move(all), selected, nullptr);
  }
  host_.MarksChanged();
  host_.SaveBoxChanged();
}

void MailList::RemoveSelection() {
  MailBox* box = Box();
  const std::vector<int> rows = SelectedRows();
  if (!box || rows.empty()) return;
  std::vector<MailItem*> items;
  for (int row : rows) items.push_back(ItemOfRow(row));
  ChosenItems chosen(items);
  const std::uint64_t generation = rowsGeneration_;
  const std::wstring text =
      Format(L"%d 件のメールを一覧から削除してもよろしいですか？%ls", static_cast<int>(rows.size()),
             IsAccountBox() ? L"\n(サーバからは削除されません)" : L"");
  if (Ask(text, L"削除", MB_YESNO | MB_ICONWARNING) != IDYES) return;
  if (Box() != box) return;  // the user went elsewhere meanwhile
  if (generation != rowsGeneration_) chosen.Doubt();
  std::vector<const MailItem*> doomed;
  for (size_t i = 0; i < chosen.Count(); ++i)
    if (MailItem* item = chosen.Alive(*box, i)) doomed.push_back(item);
  if (doomed.empty()) return;
  WaitCursor wait;
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  changes_->Remove(*box, doomed);
  if (RowCount() > 0) SelectOnly(std::min(rows.front(), RowCount() - 1), false);
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
  host_.MarksChanged();
}

void MailList::SelectAll() {
  SetFocus(list_);
  // Item -1 applies the state to every row in one call.
  ListView_SetItemState(list_, -1, LVIS_SELECTED, LVIS_SELECTED);
}

void MailList::GoToNextUnreadBox() {
  // The search starts after the selected box, but never before the first account.
  int next = NextBoxWithUnread(boxes_, std::max(boxes_.Selected + 1, kFirstAccountIndex));
  // Wraps round to the first account, so the search can come back to the selected box itself.
  if (next < 0) next = NextBoxWithUnread(boxes_, kFirstAccountIndex);
  if (next >= 0) host_.ShowBox(next);
}

void MailList::OnGetDispInfo(NMLVDISPINFOW& info) const {
  LVITEMW& item = info.item;
  const MailItem* mail = ItemOfRow(item.iItem);
  if (!mail) return;
  if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
    const std::wstring text = ListCellText(*mail, item.iSubItem, IsSendBox(), ThreadView(),
                                           static_cast<size_t>(item.cchTextMax));
    // The copy writes the terminator too, so ListCellText has to return at most cchTextMax - 1
    // characters.
    wmemcpy(item.pszText, text.c_str(), text.size() + 1);
  }
  if (item.mask & LVIF_IMAGE) {
    // Mark values double as image indexes, with 7 the send error; a value outside 0…7 shows image
    // 0.
    item.iImage = mail->Mark >= 0 && mail->Mark <= kImageSendError ? mail->Mark : 0;
  }
  if (item.mask & LVIF_STATE) {
    UINT state = 0;
    switch (OverlayOf(*mail)) {
      case ItemOverlay::kLarge:
        state |= INDEXTOOVERLAYMASK(2);
        break;
      case ItemOverlay::kNew:
        state |= INDEXTOOVERLAYMASK(1);
        break;
      case ItemOverlay::kNone:
        break;
    }
    if (mail->Multipart == 1) state |= INDEXTOSTATEIMAGEMASK(1);
    if (IsDrawnDimmed(*mail, IsAccountBox())) state |= LVIS_CUT;
    // Only the bits named in the callback mask are replaced; the control keeps selection and focus
    // itself.
    item.state = (item.state & ~(LVIS_OVERLAYMASK | LVIS_STATEIMAGEMASK | LVIS_CUT)) | state;
  }
}

LRESULT MailList::OnCustomDraw(NMLVCUSTOMDRAW& draw) const {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // Without this answer the control would not ask again for each row.
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      // The highlight is for account boxes only, and it gives way to the user's high contrast
      // colours.
      if (!IsAccountBox() || IsHighContrast()) return CDRF_DODEFAULT;
      const int row = static_cast<int>(draw.nmcd.dwItemSpec);
      const MailItem* item = ItemOfRow(row);
      // A selected row keeps the control's selection colours.
      if (!item || (ListView_GetItemState(list_, row, LVIS_SELECTED) & LVIS_SELECTED)) {
        return CDRF_DODEFAULT;
      }
      const bool highlighted = item->New == 1 || (item->ImapNew == 1 && item->PreviewSeen == 0 &&
                                                  item->Status != kItemRead);
      if (!highlighted) return CDRF_DODEFAULT;
      COLORREF back = ListView_GetBkColor(list_);
      if (back == CLR_NONE) back = GetSysColor(COLOR_WINDOW);
      const int r = GetRValue(back), g = GetGValue(back), b = GetBValue(back);
      // Three parts of the background to one part of amber, so white becomes (255, 242, 207). On a
      // dark background, where the channels sum to less than 240, a fixed brown is used instead.
      draw.clrTextBk = r + g + b >= 240
                           ? RGB((3 * r + 255) / 4, (3 * g + 205) / 4, (3 * b + 64) / 4)
                           : RGB(108, 76, 27);
      COLORREF text = ListView_GetTextColor(list_);
      draw.clrText = text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : text;
      // Tells the control that the colours in the structure were changed.
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

bool MailList::OnNotify(NMHDR* header, LRESULT* result) {
  if (!header || header->hwndFrom != list_) return false;
  *result = 0;
  switch (header->code) {
    case LVN_GETDISPINFOW:
      OnGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(header));
      return true;
    case NM_CUSTOMDRAW:
      *result = OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(header));
      return true;
    case LVN_COLUMNCLICK:
      OnHeaderClick(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      return true;
    // Reports that nothing was found, so typing letters does not move the selection.
    case LVN_ODFINDITEMW:
      *result = -1;
      return true;
    case LVN_ITEMCHANGED:
    // A change to a range of rows comes with a different structure, yet is passed on as
    // LVN_ITEMCHANGED; a receiver may count only on the NMHDR at its start.
    case LVN_ODSTATECHANGED:
      if (!quiet_) {
        SendMessageW(GetParent(list_), WM_LIST_NOTIFY, static_cast<WPARAM>(LVN_ITEMCHANGED),
                     reinterpret_cast<LPARAM>(header));
      }
      return true;
    case NM_RCLICK:
    case NM_DBLCLK:
      SendMessageW(GetParent(list_), WM_LIST_NOTIFY, static_cast<WPARAM>(header->code),
                   reinterpret_cast<LPARAM>(header));
      return true;
    default:
      return false;
  }
}

void MailList::StoreColumnSettings(int) const {
  if (!list_) return;
  // Stored as current pixels, which Create uses again without scaling.
  for (int c = 0; c < kListColumns; ++c) options_.LvColSize[c] = ListView_GetColumnWidth(list_, c);
  int order[kListColumns];
  // The stored order is overwritten only when the control delivered a complete one.
  if (ListView_GetColumnOrderArray(list_, kListColumns, order)) {
    for (int c = 0; c < kListColumns; ++c) options_.LvColOrder[c] = order[c];
  }
}

LRESULT CALLBACK MailList::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<MailList*>(data);
  // GetKeyState is negative while a key is held down, so this means neither Ctrl nor Shift.
  const bool plain = GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_SHIFT) >= 0;
  switch (message) {
    case WM_KEYDOWN:
      // The control would toggle the selection on space; the character opens instead.
      if (wParam == VK_SPACE && plain) return 0;
      break;
    case WM_CHAR:
      // 0x3000 is the full-width space that Japanese input produces; it acts like the plain one.
      if ((wParam == L' ' || wParam == 0x3000) && plain) {
        if (self->RowCount() == 0) {
          // In an empty list, space goes on to the next box with unread mail, if the option allows
          // it.
          if (self->options_.MoveAllMailBox == 1) self->GoToNextUnreadBox();
        } else {
          const int focused = self->FocusedRow();
          // The focused row must also be selected, so space does nothing after the selection was
          // cleared.
          if (focused >= 0 &&
              (ListView_GetItemState(window, focused, LVIS_SELECTED) & LVIS_SELECTED)) {
            self->OpenFocused(false);
          }
        }
        return 0;
      }
      break;
    case WM_LIST_NEXT_UNREAD_BOX:
      self->GoToNextUnreadBox();
      return 0;
    default:
      break;
  }
  // Every message not answered above must go on to the control.
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace velmo
