#include "shell/main_panes.h"

#include <richedit.h>
#include <shellapi.h>

#include <algorithm>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "imap/imap_folders.h"
#include "res/resource_ids.h"
#include "shell/app_wiring.h"
#include "shell/cycle_steps.h"
#include "shell/fonts.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/preview_requests.h"
#include "shell/push_ticks.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"
#include "ui/attachment_ui.h"

namespace velmo {
namespace {

int ClientWidth(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return r.right - r.left;
}

int HeightOf(HWND window) {
  // A missing or hidden bar takes no room. IsWindowVisible also asks the parents, so while the
  // main window itself is hidden its bars count as 0.
  if (!window || !IsWindowVisible(window)) return 0;
  RECT r{};
  GetWindowRect(window, &r);
  return r.bottom - r.top;
}

void Place(HWND window, const RECT& r, bool shown) {
  if (!window) return;
  // Moved windows paint themselves whole: bits copied from their old place leave stale
  // pictures where panes swap places (tree off, preview right).
  SetWindowPos(
      window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
      SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

// Status part 0 as wide as its text in the bar's font, within its limits.
void SetStatusParts(HWND status, int clientWidth, int dpi) {
  if (!status) return;
  wchar_t text[512] = {};
  SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
  HDC dc = GetDC(status);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0));
  // The text is measured in the bar's own font, because the DC starts with another one; the old
  // font goes back before the DC is released.
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
  SelectObject(dc, old);
  ReleaseDC(status, dc);
  // The right edge of -1 lets part 1 run to the end of the bar.
  const int parts[2] = {StatusPartWidth(size.cx, clientWidth, dpi), -1};
  SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
}

}  // namespace

MainPanes::MainPanes(MainWindow& window)
    : window_(window),
      tree_(window.Boxes(), *this),
      preview_(window.Boxes(), CurrentOptions(), *this) {
  preview_.ListenTo(window.Changes());
}

MainPanes::~MainPanes() {
  if (treeFont_) DeleteObject(treeFont_);
}

int MainPanes::Dpi() const {
  const int percent = DpiScalePercent();
  // 150 percent gives 144 and 100 gives 96; a percentage of 0 or less falls back to 96.
  return percent > 0 ? MulDiv(96, percent, 100) : 96;
}

bool MainPanes::Create(HINSTANCE instance) {
  HWND parent = window_.Handle();
  if (!RegisterSplitterClass(instance) || !tree_.Create(parent, instance) ||
      !preview_.Create(parent, instance)) {
    return false;
  }
  SendMessageW(tree_.Window(), WM_SETFONT,
               reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  // The handlers are filled in before the splitters are created, since the windows get their
  // addresses; as members they must outlive those windows.
  treeSplitterHandler_.horizontal = [] { return true; };
  treeSplitterHandler_.dragged = [this](POINT p) {
    CurrentOptions().QTreeWidth = TreeWidthFromDrag(p.x, lastWidth_, Dpi());
    LayoutWorkAreaNow();
  };
  // Asked through a function rather than fixed at creation, because the option can move the
  // preview between right and below.
  previewSplitterHandler_.horizontal = [] { return CurrentOptions().QPreviewRight == 1; };
  previewSplitterHandler_.dragged = [this](POINT p) {
    const int percent = ListPercentFromDrag(CurrentOptions().QPreviewRight == 1, p.x, p.y,
                                            listLeft_, lastTop_, lastBottom_, lastWidth_);
    // A negative result means the drag gives no usable share, so the option keeps its value.
    if (percent < 0) return;
    CurrentOptions().QListPercent = percent;
    LayoutWorkAreaNow();
  };
  treeSplitter_ = CreateSplitter(parent, kTreeSplitterId, instance, &treeSplitterHandler_);
  previewSplitter_ = CreateSplitter(parent, kPreviewSplitterId, instance, &previewSplitterHandler_);
  return treeSplitter_ && previewSplitter_;
}

void MainPanes::Layout() {
  HWND main = window_.Handle();
  // A minimised window has no useful client area; returning keeps the band measured last.
  if (IsIconic(main)) return;
  MainChildren& c = window_.Children();
  const int width = ClientWidth(main);
  const int dpi = Dpi();
  // Both bars size themselves on these messages, so their heights are read only afterwards.
  if (c.Toolbar) SendMessageW(c.Toolbar, TB_AUTOSIZE, 0, 0);
  if (c.StatusBar) {
    SendMessageW(c.StatusBar, WM_SIZE, 0, 0);
    SetStatusParts(c.StatusBar, width, dpi);
  }
  int top = HeightOf(c.Toolbar);
  // Width and DPI decide along with the tree option, so the drop-down can appear or vanish on a
  // plain resize.
  const bool dropDownHidden = DropDownHidden(CurrentOptions().QTree != 0, width, dpi);
  if (c.AccountBox) {
    ShowWindow(c.AccountBox, dropDownHidden ? SW_HIDE : SW_SHOW);
    if (!dropDownHidden) {
      RECT box{};
      GetWindowRect(c.AccountBox, &box);
      SetWindowPos(c.AccountBox, nullptr, 0, top, width, box.bottom - box.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // A drop-down's window height is its edit part.
      top += box.bottom - box.top;
    }
  }
  RECT client{};
  GetClientRect(main, &client);
  lastTop_ = top;
  // Never above the top, so the band cannot get a negative height: with a client bottom of 60, a
  // status bar of 22 and a top of 50, 38 is raised to 50.
  lastBottom_ = std::max(top, static_cast<int>(client.bottom) - HeightOf(c.StatusBar));
  lastWidth_ = width;
  LayoutWorkAreaNow();
}

void MainPanes::LayoutWorkAreaNow() {
  const Options& o = CurrentOptions();
  LayoutSettings s;
  s.tree = o.QTree != 0;
  s.preview = o.QPreview != 0;
  s.previewRight = o.QPreviewRight == 1;
  s.treeWidth = o.QTreeWidth;
  s.listPercent = o.QListPercent;
  // The buttons depend on the item in the preview, so the layout can change without any resize.
  s.attachmentButtons = preview_.AttachmentButtonsShown();
  s.dpi = Dpi();
  const WorkAreaLayout l = LayoutWorkArea(lastTop_, lastBottom_, lastWidth_, s);
  // Kept for the preview splitter, whose drag position is turned into a share of the list's area.
  listLeft_ = l.listLeft;
  Place(tree_.Window(), l.tree, l.treeShown);
  Place(treeSplitter_, l.treeSplitter, l.treeShown);
  Place(window_.Children().MailList, l.list, true);
  Place(previewSplitter_, l.previewSplitter, l.previewShown);
  PanePlacement pane;
  pane.shown = l.previewShown;
  pane.caption = l.caption;
  pane.htmlButton = l.htmlButton;
  pane.saveButton = l.saveButton;
  pane.saveAllButton = l.saveAllButton;
  pane.text = l.text;
  preview_.Place(pane);
}

void MainPanes::Refresh() {
  if (tearingDown_ || !tree_.Window()) return;
  // Messages sent during a refresh can lead back here; the nested call only schedules a later
  // pass, so the tree and preview are not changed halfway through.
  if (refreshing_) {
    window_.SchedulePreviewRefresh();
    return;
  }
  refreshing_ = true;
  // A selection still waiting is applied first, so the tree and preview below work with the box it
  // leads to.
  tree_.ApplyTreeSelection();
  tree_.RefreshTree();
  // The tree takes the list's font; the pane's text the list's background.
  if (HWND list = window_.Children().MailList) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Compared first, so the tree gets a new font and icons only when the list's font has changed.
    if (reinterpret_cast<HFONT>(SendMessageW(tree_.Window(), WM_GETFONT, 0, 0)) != font) {
      SendMessageW(tree_.Window(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      tree_.UpdateTreeIcons();
    }
    COLORREF back = ListView_GetBkColor(list);
    // CLR_NONE says that the list has no background colour and is not a colour itself, so the
    // window colour takes its place.
    preview_.SetBackground(back == CLR_NONE ? GetSysColor(COLOR_WINDOW) : back);
  }
  preview_.Refresh();
  refreshing_ = false;
  if (preview_.WantsAnotherRefresh()) window_.SchedulePreviewRefresh();
}

void MainPanes::TearDown() {
  tree_.CancelAccountDrag();
  // From here on Refresh returns at once, even for a call that was already scheduled.
  tearingDown_ = true;
  preview_.TearDown();
  KillTimer(window_.Handle(), kTimerPreview);
}

bool MainPanes::MoveAccountInTree(int from, int to) {
  BoxList& boxes = window_.Boxes();
  if (to < kFirstAccountIndex || to >= boxes.Count() || from == to || !ReorganisingAllowed()) {
    return false;
  }
  // The watchers are stopped only once the checks have passed, and before the boxes change places
  // under them.
  StopPushWatchers();
  if (!MoveAccount(boxes, from, to)) return false;
  // A selection still waiting was made against the old order.
  tree_.DropPendingSelection();
  tree_.Invalidate();
  // The drop-down follows the box order.
  if (HWND combo = window_.Children().AccountBox) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // Entries are added in box order, so an entry's index equals its box index; the selection set
    // below relies on that.
    for (int i = 0; i < boxes.Count(); ++i) {
      const std::wstring label = AccountEntryLabel(*boxes.Box(i));
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(boxes.Selected), 0);
  }
  // The move can change the selected box's index, so the shell state takes it over before the tree
  // and commands are refreshed.
  window_.State().SelectedBox = boxes.Selected;
  tree_.RefreshTree();
  window_.RefreshCommandStates();
  window_.SchedulePreviewRefresh();
  return true;
}

bool MainPanes::OnDragMessage(UINT message, LPARAM lParam) {
  if (tree_.DragAccount() < kFirstAccountIndex) return false;
  // The casts keep the sign: left of the client area x may arrive as 0xFFF6, which must be read as
  // -10 and not 65526.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ClientToScreen(window_.Handle(), &p);
  switch (message) {
    case WM_MOUSEMOVE:
      tree_.DragTargetAt(p, true);
      return true;
    case WM_LBUTTONUP: {
      const int from = tree_.DragAccount();
      // Source and target are read while the drag still exists; the move comes after the cancel
      // because it rebuilds the tree.
      const int target = tree_.DragTargetAt(p, false);
      tree_.CancelAccountDrag();
      if (target >= kFirstAccountIndex) MoveAccountInTree(from, target);
      return true;
    }
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      tree_.CancelAccountDrag();
      return true;
    default:
      return false;
  }
}

bool MainPanes::OnNotify(NMHDR* header, LRESULT* result) {
  if (header && header->hwndFrom == tree_.Window() && header->code == NM_RCLICK) {
    // The tree itself would only send WM_CONTEXTMENU; the account menu needs the click's point.
    PostMessageW(window_.Handle(), WM_TREE_CONTEXTMENU, 0, static_cast<LPARAM>(GetMessagePos()));
    *result = 1;
    return true;
  }
  if (tree_.OnNotify(header, result)) {
    window_.State().TreeSelectionPending = tree_.SelectionPending();
    return true;
  }
  return preview_.OnNotify(header, result);
}

void MainPanes::CycleFocus(bool backward) {
  const Options& o = CurrentOptions();
  if (!o.QTree && !o.QPreview) return;
  MainChildren& c = window_.Children();
  std::vector<HWND> ring;
  if (IsWindowVisible(tree_.Window())) {
    ring.push_back(tree_.Window());
  } else if (c.AccountBox && IsWindowVisible(c.AccountBox)) {
    ring.push_back(c.AccountBox);
  }
  ring.push_back(c.MailList);
  if (o.QPreview) {
    ring.push_back(preview_.HtmlViewActive() ? preview_.HtmlWindow() : preview_.TextControl());
    for (int id : {kPreviewSaveButtonId, kPreviewSaveAllButtonId, kPreviewHtmlButtonId}) {
      HWND button = GetDlgItem(window_.Handle(), id);
      if (button && IsWindowVisible(button) && IsWindowEnabled(button)) ring.push_back(button);
    }
  }
  HWND focus = GetFocus();
  int at = -1;
  for (size_t i = 0; i < ring.size(); ++i) {
    if (ring[i] && (ring[i] == focus || IsChild(ring[i], focus))) at = static_cast<int>(i);
  }
  const int n = static_cast<int>(ring.size());
  int next = at < 0 ? (backward ? n - 1 : 0) : (at + (backward ? n - 1 : 1)) % n;
  if (ring[static_cast<size_t>(next)]) SetFocus(ring[static_cast<size_t>(next)]);
}

// --- The tree's needs. ---

bool MainPanes::ReorganisingAllowed() {
  const ShellState& s = window_.State();
  return !IsBusyForReorganising(s, window_.RunState()) && !s.ExitInProgress && !s.Fetch &&
         s.PushFolderBox < 0;
}

void MainPanes::SelectBox(int index) { window_.ShowBoxAt(index); }

bool MainPanes::SwitchImapFolder(int account, const std::wstring& folder) {
  const ShellState& s = window_.State();
  const CycleState& run = window_.RunState();
  if (SessionRuns(run) || run.CycleActive || run.ChainRun || s.Fetch || s.ExitInProgress ||
      run.ModalErrorOpen) {
    return false;
  }
  MailBox* box = window_.Boxes().Box(account);
  if (!box) return false;
  for (const ItemPtr& item : box->Items) {
    if (item && item->EditWindow) return false;  // a composer holds one of its items
  }
  std::wstring error;
  // The road refills the list and closes a viewer of the left folder.
  return velmo::SwitchImapFolder(*box, account, folder, error, &window_.Changes());
}

void MainPanes::ScheduleRefresh() { window_.SchedulePreviewRefresh(); }

std::uint32_t MainPanes::CatalogGeneration() { return CurrentImapCatalog().Generation(); }

std::vector<std::wstring> MainPanes::CatalogNames(int account) {
  const MailBox* box = window_.Boxes().Box(account);
  if (!box) return {};
  const std::vector<std::wstring>* names = CurrentImapCatalog().Names(*box);
  // A null list becomes an empty one, so the caller cannot tell unknown names from none.
  return names ? *names : std::vector<std::wstring>{};
}

bool MainPanes::IsFolderHidden(int account, const std::wstring& folder) {
  const MailBox* box = window_.Boxes().Box(account);
  return box && IsHiddenFolder(*box, folder);
}

bool MainPanes::FolderMarked(int account, const std::wstring& folder) {
  const MailBox* box = window_.Boxes().Box(account);
  return box && CurrentImapCatalog().FolderMarked(*box, account, folder);
}

// --- The preview's needs. ---

MailItem* MainPanes::FocusedItem() { return FocusedListItem(window_); }

bool MainPanes::MayRequestBody(int) {
  const ShellState& s = window_.State();
  const CycleState& run = window_.RunState();
  if (s.ExitInProgress || run.ModalErrorOpen || s.Fetch) return false;
  // No request goes beside a running session.
  return !SessionRuns(run) && !run.CycleActive && !run.ChainRun;
}

bool MainPanes::RequestPreviewBody(int box, MailItem& item) {
  if (item.ImapHeadersOnly == 1 && RequestPreviewThroughChannel(window_, box, item)) return true;
  return RequestItemBody(window_, box, &item);
}

void MainPanes::OpenHtmlInBrowser(int box, MailItem& item) {
  OpenHtmlPartInBrowser(window_, box, &item);
}

namespace {

POINT SaveButtonCorner(HWND main) {
  RECT r{};
  GetWindowRect(GetDlgItem(main, kPreviewSaveButtonId), &r);
  return POINT{r.left, r.bottom};
}

}  // namespace

void MainPanes::SaveAttachments(int, MailItem& item, bool all) {
  DialogStoreUi store;
  WindowsAttachmentPrompts prompts(store, &ListFont);
  velmo::SaveAttachments(window_.Handle(), item, all, prompts, SaveButtonCorner(window_.Handle()));
}

void MainPanes::SaveLargeAttachments(const std::wstring& path, bool all) {
  DialogStoreUi store;
  WindowsAttachmentPrompts prompts(store, &ListFont);
  velmo::SaveLargeAttachments(window_.Handle(), path, all, prompts,
                              SaveButtonCorner(window_.Handle()));
}

bool MainPanes::FetchForAttachments(int box, MailItem& item, std::uint32_t generation) {
  return RequestItemBodyFor(window_, box, &item, FetchFollowUp::kAttachments, false, false,
                            static_cast<int>(generation));
}

void MainPanes::ShowLargeFile(const std::wstring& path) {
  const std::wstring parameters = L"/select,\"" + path + L"\"";
  ShellExecuteW(window_.Handle(), L"open", L"explorer.exe", parameters.c_str(), nullptr,
                SW_SHOWNORMAL);
}

void MainPanes::FetchLargeMessage(int box, MailItem& item) { RequestItemBody(window_, box, &item); }

bool MainPanes::FetchForHtmlView(int box, MailItem& item, std::uint32_t generation) {
  return RequestItemBodyFor(window_, box, &item, FetchFollowUp::kHtmlView, false, false,
                            static_cast<int>(generation));
}

std::wstring MainPanes::HtmlViewDataFolder() {
  const std::wstring folder = CurrentOptions().DataFolder + L"cache\\WebView2";
  wchar_t full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n > 255) return {};
  return std::wstring(full, n);
}

bool MainPanes::IsWindowInFront() {
  HWND main = window_.Handle();
  return IsWindowVisible(main) && !IsIconic(main) &&
         GetAncestor(GetForegroundWindow(), GA_ROOT) == main;
}

// --- The main window's calls. ---

MainWindow::MainWindow() { changes_.Subscribe(*this); }
MainWindow::~MainWindow() = default;

void RefreshPreviewPane(MainWindow& w) {
  if (MainPanes* panes = w.Panes()) panes->Refresh();
}

void TearDownPreviewPane(MainWindow& w) {
  if (MainPanes* panes = w.Panes()) panes->TearDown();
}

bool ApplyPendingTreeSelection(MainWindow& w) {
  MainPanes* panes = w.Panes();
  if (!panes) return true;
  panes->Tree().ApplyTreeSelection();
  w.State().TreeSelectionPending = panes->Tree().SelectionPending();
  // True is returned with or without panes; whether a selection still waits is told by
  // TreeSelectionPending.
  return true;
}

bool HandleViewCommand(MainWindow& w, int id) {
  MainPanes* panes = w.Panes();
  if (!panes) return false;
  // While the preview text has the focus, select-all and copy act on the text.
  HWND text = panes->Preview().TextControl();
  if (!text || GetFocus() != text) return false;
  if (id == IDM_SELECT_ALL) {
    panes->Preview().CompleteText();
    SendMessageW(text, EM_SETSEL, 0, -1);
    return true;
  }
  if (id == IDM_COPY_TO_SAVEBOX) {
    SendMessageW(text, WM_COPY, 0, 0);
    return true;
  }
  return false;
}

LRESULT OnChildNotify(MainWindow& w, NMHDR* header, bool& handled) {
  LRESULT result = 0;
  MainPanes* panes = w.Panes();
  // The result has a meaning only when handled is true; otherwise it stays 0.
  handled = panes && panes->OnNotify(header, &result);
  return result;
}

bool TreeDragMessage(MainWindow& w, UINT message, WPARAM, LPARAM lParam) {
  MainPanes* panes = w.Panes();
  return panes && panes->OnDragMessage(message, lParam);
}

HMENU TreeContextMenuAt(MainWindow& w, POINT screen) {
  MainPanes* panes = w.Panes();
  if (!panes) return nullptr;
  const int account = panes->Tree().TreeContextTarget(screen);
  // The menu's commands act on the selected account, so no menu is given for a target that is not
  // the selected one.
  if (account < kFirstAccountIndex || account != w.Boxes().Selected) return nullptr;
  SetFocus(panes->TreeWindow());
  w.RefreshCommandStates();
  w.SchedulePreviewRefresh();
  // The submenu belongs to the window's menu bar, so the caller must not destroy it.
  return GetSubMenu(GetMenu(w.Handle()), 1);
}

MailItem* FocusedListItem(MainWindow& w) {
  MailList* list = w.List();
  if (!list) return nullptr;
  const int row = list->FocusedRow();
  // Focus alone is not enough, because Ctrl with the arrow keys moves it to a row that is not
  // selected.
  if (row < 0 || !(ListView_GetItemState(list->Window(), row, LVIS_SELECTED) & LVIS_SELECTED)) {
    return nullptr;
  }
  MailItem* item = list->ItemOfRow(row);
  const MailBox* box = w.Boxes().Box(w.State().SelectedBox);
  // A row may still point at an item that has left the box, so the pointer is returned only if the
  // box contains it.
  return item && box && ContainsItem(*box, item) ? item : nullptr;
}

}  // namespace velmo
