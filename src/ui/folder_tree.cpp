/*
 * Shows the boxes, and the folders of IMAP accounts, in a tree view and passes the user's choices
 * to the host. RefreshTree compares a fingerprint of the shown data with the last one, rebuilds
 * the tree when it differs, and then selects the node of the current box. A click only sets
 * pending_ and schedules a refresh; the switch happens in ApplyTreeSelection. While the code
 * itself changes the tree, filling_ keeps those changes from being taken for clicks. Nodes carry a
 * box index as their parameter, and the accounts' root carries -1.
 */
#include "ui/folder_tree.h"

#include <algorithm>
#include <cwchar>

#include "mime/codepage.h"
#include "ui/grid_icons.h"

namespace velmo {
namespace {

constexpr std::uint32_t kPrime = 16777619u;
constexpr size_t kMaxNodeName = 215;
constexpr size_t kMaxFolderName = 127;

// Mixes a text into the running hash character by character. Unsigned arithmetic wraps on
// overflow, which is intended here.
std::uint32_t Absorb(std::uint32_t h, std::wstring_view text) {
  for (wchar_t c : text) h = (h ^ static_cast<std::uint32_t>(c)) * kPrime;
  return h;
}

bool IsImap(const MailBox& box) { return box.ReceiveProtocol == 1; }

}  // namespace

// Takes the current folder, else the configured one, else INBOX, so the result is never empty.
std::wstring ShownFolder(const MailBox& box) {
  if (!box.CurrentFolder.empty()) return box.CurrentFolder;
  if (!box.ImapFolder.empty()) return box.ImapFolder;
  return L"INBOX";
}

std::wstring BoxDisplayName(const MailBox& box) {
  if (!box.Name || box.Name->empty()) return L"名称未設定";
  return *box.Name;
}

// Hashes what the node texts, icons and folder lists depend on. Data that newly affects the tree
// has to be mixed in here as well, or RefreshTree will not notice when it changes.
std::uint32_t TreeFingerprint(const BoxList& boxes, std::uint32_t catalogGeneration) {
  std::uint32_t h = static_cast<std::uint32_t>(boxes.Count());
  for (int i = 0; i < boxes.Count(); ++i) {
    const MailBox& box = *boxes.Box(i);
    if (box.Name) h = Absorb(h, *box.Name);
    std::uint32_t g = (h ^ static_cast<std::uint32_t>(box.ReceiveProtocol)) * kPrime;
    // Folders are shown for IMAP accounts only, so a folder change elsewhere causes no rebuild.
    if (i >= kFirstAccountIndex && IsImap(box)) {
      g = Absorb(g, ShownFolder(box));
      g = Absorb(g, box.ImapHiddenFolders);
    }
    h = ((g ^ static_cast<std::uint32_t>(box.ItemCount())) * kPrime ^
         static_cast<std::uint32_t>(box.Unread)) *
        kPrime;
    if (i >= kFirstAccountIndex) h = (h ^ (BoxHasNewMail(box) ? 1u : 0u)) * kPrime;
  }
  // The generation stands for the host's folder catalog, whose names are not hashed one by one.
  return (catalogGeneration ^ h) * kPrime;
}

FolderTree::FolderTree(BoxList& boxes, FolderTreeHost& host) : boxes_(boxes), host_(host) {}

// The tree view does not own its image list, so the list is destroyed here, after the window that
// uses it.
FolderTree::~FolderTree() {
  if (tree_) DestroyWindow(tree_);
  if (images_) ImageList_Destroy(images_);
}

bool FolderTree::Create(HWND parent, HINSTANCE instance) {
  tree_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                              TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                          0, 0, 100, 100, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFolderTreeControlId)),
                          instance, nullptr);
  if (!tree_) return false;
  UpdateTreeIcons();
  return true;
}

// Builds the icons to fit the tree's font and DPI. It may be called repeatedly: with an unchanged
// size it returns early, and on failure the old icons stay in use.
void FolderTree::UpdateTreeIcons() {
  if (!tree_) return;
  int edge = 16;
  HDC dc = GetDC(tree_);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(tree_, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics{};
  if (GetTextMetricsW(dc, &metrics)) edge = metrics.tmHeight;
  if (old) SelectObject(dc, old);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(tree_, dc);
  // The larger of font height and scaled 16 pixels wins, within 16 to 64: at 144 DPI a font 20
  // pixels high gives max(20, 24) = 24.
  edge = std::clamp(std::max(edge, MulDiv(16, dpi, 96)), 16, 64);
  if (edge == iconEdge_ && images_) return;
  HIMAGELIST list = ImageList_Create(edge, edge, ILC_COLOR32 | ILC_MASK, 3, 0);
  if (!list) return;
  // The order fixes the image numbers used in Rebuild: 0 for a box or folder, 1 for an account, 2
  // for new mail.
  for (TreeIconKind kind : {TreeIconKind::kBox, TreeIconKind::kAccount, TreeIconKind::kNewMail}) {
    HICON icon = DrawTreeIcon(kind, edge);
    const int added = icon ? ImageList_AddIcon(list, icon) : -1;
    if (icon) DestroyIcon(icon);
    if (added < 0) {
      ImageList_Destroy(list);
      return;  // the previous icons stay
    }
  }
  // The tree switches to the new list before the old one is destroyed, so it never refers to a
  // dead list.
  TreeView_SetImageList(tree_, list, TVSIL_NORMAL);
  if (images_) ImageList_Destroy(images_);
  images_ = list;
  iconEdge_ = edge;
  // Height -1 returns the rows to the default height, which the control works out again for the
  // new icons.
  TreeView_SetItemHeight(tree_, -1);
}

// Appends a node after its siblings. The selected image is set as well, since a node would
// otherwise change its icon when selected. The control copies the text.
HTREEITEM FolderTree::AddNode(HTREEITEM parent, const std::wstring& text, int image, LPARAM param) {
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = const_cast<wchar_t*>(text.c_str());
  insert.item.iImage = insert.item.iSelectedImage = image;
  insert.item.lParam = param;
  return TreeView_InsertItem(tree_, &insert);
}

// Empties the tree and builds it from the boxes. The old node handles become invalid, so nodes_ is
// reset in the same step.
void FolderTree::Rebuild() {
  // Deleting and inserting nodes can move the selection and send notifications, which OnNotify
  // must ignore.
  filling_ = true;
  SendMessageW(tree_, WM_SETREDRAW, FALSE, 0);
  TreeView_DeleteAllItems(tree_);
  nodes_.assign(static_cast<size_t>(boxes_.Count()), nullptr);
  HTREEITEM root = AddNode(TVI_ROOT, L"受信アカウント", 0, -1);
  wchar_t count[32];
  for (int i = kFirstAccountIndex; i < boxes_.Count(); ++i) {
    const MailBox& box = *boxes_.Box(i);
    std::wstring text = box.Unread ? L"* " : L"";
    text += BoxDisplayName(box).substr(0, kMaxNodeName);
    swprintf(count, 32, L" (%d)", box.ItemCount());
    text += count;
    const bool hasNew = BoxHasNewMail(box);
    HTREEITEM node = AddNode(root, text, hasNew ? 2 : 1, i);
    nodes_[static_cast<size_t>(i)] = node;
    if (IsImap(box)) {
      const std::wstring shown = ShownFolder(box);
      // INBOX comes first, then the shown folder even if the catalog lacks it, then the other
      // names without repeating these two. With "Work" shown and a catalog of INBOX, Sent and Work
      // the order is INBOX, Work, Sent.
      std::vector<std::wstring> folders{L"INBOX"};
      if (!EqualsNoCase(shown, L"INBOX")) folders.push_back(shown);
      for (const std::wstring& name : host_.CatalogNames(i)) {
        if (!EqualsNoCase(name, L"INBOX") && name != shown) folders.push_back(name);
      }
      for (const std::wstring& folder : folders) {
        // INBOX is shown even if the host would call it hidden.
        if (folder != L"INBOX" && host_.IsFolderHidden(i, folder)) continue;
        // The box's own new-mail state describes the folder it shows; for other folders the host
        // is asked.
        const bool marked = folder == shown ? hasNew : host_.FolderMarked(i, folder);
        // A folder node carries its account's index, so the index alone does not tell the two
        // kinds apart; IsFolderNode and NodeOfBox do.
        AddNode(node, folder, marked ? 2 : 0, i);
      }
    }
    // Comes after the folders were added, because a node without children cannot be expanded.
    TreeView_Expand(tree_, node, TVE_EXPAND);
  }
  TreeView_Expand(tree_, root, TVE_EXPAND);
  for (int i : {kSaveBoxIndex, kSendBoxIndex}) {
    if (i >= boxes_.Count()) break;
    const MailBox& box = *boxes_.Box(i);
    swprintf(count, 32, L" (%d)", box.ItemCount());
    nodes_[static_cast<size_t>(i)] = AddNode(TVI_ROOT, BoxDisplayName(box) + count, 0, i);
  }
  SendMessageW(tree_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(tree_, nullptr, TRUE);
  filling_ = false;
}

void FolderTree::RefreshTree() {
  // The refreshing_ flag stops a nested call, made while the tree or the host is at work, from
  // rebuilding the tree underneath this one.
  if (!tree_ || refreshing_ || boxes_.Count() == 0) return;
  refreshing_ = true;
  const std::uint32_t h = TreeFingerprint(boxes_, host_.CatalogGeneration());
  if (nodes_.empty() || h != fingerprint_) {
    Rebuild();
    fingerprint_ = h;
  }
  // Runs without a rebuild too, since the selected box can change while the fingerprint stays the
  // same.
  SelectShownNode();
  refreshing_ = false;
}

// Selects the shown folder under an IMAP account. If that folder has no node, for example because
// it is hidden, the account node is selected.
void FolderTree::SelectShownNode() {
  HTREEITEM node = NodeOfBox(boxes_.Selected);
  if (!node) return;
  const MailBox* box = boxes_.Box(boxes_.Selected);
  if (box && boxes_.Selected >= kFirstAccountIndex && IsImap(*box)) {
    const std::wstring shown = ShownFolder(*box);
    for (HTREEITEM child = TreeView_GetChild(tree_, node); child;
         child = TreeView_GetNextSibling(tree_, child)) {
      if (NodeText(child) == shown) {
        node = child;
        break;
      }
    }
  }
  // Selecting only on a difference avoids needless notifications, and filling_ keeps this one from
  // counting as a click.
  if (TreeView_GetSelection(tree_) != node) {
    filling_ = true;
    TreeView_SelectItem(tree_, node);
    filling_ = false;
  }
}

HTREEITEM FolderTree::NodeOfBox(int index) const {
  return index >= 0 && index < static_cast<int>(nodes_.size()) ? nodes_[static_cast<size_t>(index)]
                                                               : nullptr;
}

std::wstring FolderTree::NodeText(HTREEITEM node) const {
  wchar_t text[260] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = node;
  item.pszText = text;
  item.cchTextMax = 260;
  TreeView_GetItem(tree_, &item);
  return text;
}

// A node is a folder when its parent carries an account index. The account is written only when
// the result is true.
bool FolderTree::IsFolderNode(HTREEITEM node, int* account) const {
  HTREEITEM parent = TreeView_GetParent(tree_, node);
  if (!parent) return false;
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = parent;
  TreeView_GetItem(tree_, &item);
  if (item.lParam < kFirstAccountIndex) return false;  // the root's children are accounts
  *account = static_cast<int>(item.lParam);
  return true;
}

// Carries out the selection that OnNotify recorded. pending_ is cleared first, so a click is acted
// on once; while filling_ is set it stays recorded for a later call.
void FolderTree::ApplyTreeSelection() {
  if (!pending_ || filling_) return;
  pending_ = false;
  HTREEITEM node = TreeView_GetSelection(tree_);
  if (!node) return;
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = node;
  TreeView_GetItem(tree_, &item);
  const int index = static_cast<int>(item.lParam);
  // Drops the accounts' root with its -1, and indexes past the end of the box list.
  if (index < 0 || index >= boxes_.Count()) return;
  int account = -1;
  if (IsFolderNode(node, &account)) {
    std::wstring folder = NodeText(node).substr(0, kMaxFolderName);
    if (folder != L"INBOX" && host_.IsFolderHidden(account, folder)) return;
    if (!host_.SwitchImapFolder(account, folder)) {
      MessageBoxW(GetParent(tree_),
                  L"IMAPフォルダーを切り替えられませんでした。受信の完了を待つか、メール編集画面"
                  L"を閉じてからお試しください。",
                  L"Velmo Plus", MB_OK | MB_ICONWARNING);
      return;
    }
    // The folder is switched before the account is selected, and a refused switch returns above
    // without selecting it.
    host_.SelectBox(account);
    return;
  }
  if (index != boxes_.Selected) host_.SelectBox(index);
}

// Returns the index the dragged account would have after the drop, or -1 when there is no valid
// target or the place would not change.
int FolderTree::DragTargetAt(POINT screen, bool showMark) {
  if (!tree_ || !host_.ReorganisingAllowed()) return -1;
  TVHITTESTINFO hit{};
  hit.pt = screen;
  ScreenToClient(tree_, &hit.pt);
  HTREEITEM node = TreeView_HitTest(tree_, &hit);
  if (!node || !(hit.flags & TVHT_ONITEM)) {
    if (showMark) TreeView_SetInsertMark(tree_, nullptr, FALSE);
    return -1;
  }
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = node;
  TreeView_GetItem(tree_, &item);
  int target = static_cast<int>(item.lParam);
  int account = -1;
  // Only account nodes are targets; the root, the boxes outside the accounts and the folder nodes
  // are not.
  if (target < kFirstAccountIndex || IsFolderNode(node, &account)) {
    if (showMark) TreeView_SetInsertMark(tree_, nullptr, FALSE);
    return -1;
  }
  RECT rect{};
  TreeView_GetItemRect(tree_, node, &rect, TRUE);
  // The lower half of a node means after it, the upper half before it.
  const bool after = hit.pt.y >= (rect.top + rect.bottom) / 2;
  if (showMark) TreeView_SetInsertMark(tree_, node, after ? TRUE : FALSE);
  // Taking the account out shifts those behind it, so the target is corrected. Dragging 5 onto the
  // lower half of 3 gives 4, and onto its upper half 3. Dragging 3 onto the upper half of 5 gives
  // 4, and onto its lower half 5.
  const int d = dragAccount_;
  if (target < d && after) {
    ++target;
  } else if (target > d && !after) {
    --target;
  }
  if (target == d) return -1;
  if (showMark && target < kFirstAccountIndex) TreeView_SetInsertMark(tree_, nullptr, FALSE);
  return target;
}

void FolderTree::CancelAccountDrag() {
  if (tree_) TreeView_SetInsertMark(tree_, nullptr, FALSE);
  dragAccount_ = -1;
  // Releases the mouse only if the parent still holds it, so another window's capture is left
  // alone.
  if (GetCapture() == GetParent(tree_)) ReleaseCapture();
}

// Finds the account a context menu is for and switches to it at once, or returns -1.
int FolderTree::TreeContextTarget(POINT screen) {
  if (!tree_ || !IsWindowVisible(tree_)) return -1;
  HTREEITEM node = nullptr;
  // Windows passes -1, -1 when the menu was opened from the keyboard; the selected node is then
  // meant.
  if (screen.x == -1 && screen.y == -1) {
    node = TreeView_GetSelection(tree_);
  } else {
    TVHITTESTINFO hit{};
    hit.pt = screen;
    ScreenToClient(tree_, &hit.pt);
    node = TreeView_HitTest(tree_, &hit);
    if (!(hit.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) node = nullptr;
  }
  if (!node) return -1;
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = node;
  TreeView_GetItem(tree_, &item);
  const int index = static_cast<int>(item.lParam);
  // A folder node has a valid account index too, but it is not the node stored for that index, so
  // it is turned away here.
  if (index < kFirstAccountIndex || index >= boxes_.Count() || NodeOfBox(index) != node) return -1;
  // The notification is suppressed and pending_ set by hand, so the switch happens now and not
  // with the next scheduled refresh.
  filling_ = true;
  TreeView_SelectItem(tree_, node);
  filling_ = false;
  pending_ = true;
  ApplyTreeSelection();
  return index;
}

bool FolderTree::OnNotify(NMHDR* header, LRESULT* result) {
  if (!header || header->hwndFrom != tree_) return false;
  *result = 0;
  switch (header->code) {
    case TVN_SELCHANGEDW:
      // The switch is put off because it can rebuild the tree, which should not happen inside the
      // tree's own notification.
      if (!filling_) {
        pending_ = true;
        host_.ScheduleRefresh();
      }
      return true;
    case TVN_BEGINDRAGW: {
      auto* view = reinterpret_cast<NMTREEVIEWW*>(header);
      const int index = static_cast<int>(view->itemNew.lParam);
      // A drag starts from an account node only; the handle comparison excludes its folders.
      if (index >= kFirstAccountIndex && NodeOfBox(index) == view->itemNew.hItem &&
          host_.ReorganisingAllowed()) {
        dragAccount_ = index;
        // The parent captures the mouse, so it receives the moves and the button release even
        // outside the tree.
        SetCapture(GetParent(tree_));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace velmo
