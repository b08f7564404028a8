// The account and folder tree: its nodes, fingerprint, selection, folder switching, the
// account drag and the icons drawn on the design grid.
#include "ui/folder_tree.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/grid_icons.h"

namespace velmo {
namespace {

// Runs the tree in a real window, checks which nodes it shows and what it asks of its host, then
// checks single pixels of the generated icons. Each fixture test builds a box list with accounts
// at indexes 2, 3 and 4 and a parent window that passes WM_NOTIFY on, so a selection made in code
// reaches FolderTree::OnNotify and from there the fake host. The host answers from plain maps and
// records its calls. Tests change boxes or maps first and then call RefreshTree, since the tree
// reads them there. The icon test needs no window.
struct FakeTreeHost : FolderTreeHost {
  bool ReorganisingAllowed() override { return allowed; }
  void SelectBox(int index) override { selected.push_back(index); }
  bool SwitchImapFolder(int account, const std::wstring& folder) override {
    switches.push_back(std::to_wstring(account) + L":" + folder);
    return switchOk;
  }
  void ScheduleRefresh() override { ++refreshes; }
  std::uint32_t CatalogGeneration() override { return generation; }
  std::vector<std::wstring> CatalogNames(int account) override { return catalog[account]; }
  // Only the presence of the key counts, so an entry set to 0 would still hide the folder. The
  // account is ignored, so a name hidden here is hidden for all accounts.
  bool IsFolderHidden(int, const std::wstring& folder) override { return hidden.count(folder); }
  bool FolderMarked(int, const std::wstring& folder) override { return marked.count(folder); }
  bool allowed = true, switchOk = true;
  std::vector<int> selected;
  std::vector<std::wstring> switches;
  int refreshes = 0;
  std::uint32_t generation = 1;
  std::map<int, std::vector<std::wstring>> catalog;
  std::map<std::wstring, int> hidden, marked;
};

// The tree pointer sits in the window's user data. While it is 0, before SetUp stores it and after
// TearDown clears it, notifications fall through to DefWindowProcW. When the tree handles one, its
// own result must go back, because the control reads the return value of some notifications.
LRESULT CALLBACK TreeParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* tree = reinterpret_cast<FolderTree*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (tree && tree->OnNotify(reinterpret_cast<NMHDR*>(lParam), &result)) return result;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSW wc{};
    wc.lpfnWndProc = TreeParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FolderTreeTestParent";
    // The class stays registered for the life of the process, so from the second test on this call
    // fails and the first registration serves. The result is therefore not checked.
    RegisterClassW(&wc);
    parent_ = CreateWindowW(L"FolderTreeTestParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 600,
                            nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(InitBoxList(boxes_));
    boxes_.SaveBox().Name = L"保存箱";
    boxes_.SendBox().Name = L"送信箱";
    // The empty middle name covers the placeholder text that an unnamed account gets in the tree.
    for (const wchar_t* name : {L"仕事", L"", L"個人"}) {
      const int i = AddAccount(boxes_, true);
      boxes_.Box(i)->Name = name;
    }
    tree_ = std::make_unique<FolderTree>(boxes_, host_);
    ASSERT_TRUE(tree_->Create(parent_, GetModuleHandleW(nullptr)));
    // Stored only after Create has succeeded, so notifications sent during creation do not reach
    // the tree.
    SetWindowLongPtrW(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tree_.get()));
    // The control needs a real size: item rectangles, which PointOn relies on, exist only for
    // visible nodes.
    MoveWindow(tree_->Window(), 0, 0, 380, 580, TRUE);
  }
  void TearDown() override {
    // Cleared before the tree is destroyed, so a notification sent during its destruction cannot
    // reach an object that is going away.
    SetWindowLongPtrW(parent_, GWLP_USERDATA, 0);
    tree_.reset();
    DestroyWindow(parent_);
  }
  // Walks the direct children only, from the first through its siblings, so the result is in
  // display order and leaves out deeper levels.
  std::vector<std::wstring> Children(HTREEITEM node) {
    std::vector<std::wstring> out;
    HWND t = tree_->Window();
    for (HTREEITEM c = TreeView_GetChild(t, node); c; c = TreeView_GetNextSibling(t, c)) {
      out.push_back(tree_->NodeText(c));
    }
    return out;
  }
  std::vector<std::wstring> TopLevel() {
    std::vector<std::wstring> out;
    HWND t = tree_->Window();
    for (HTREEITEM c = TreeView_GetRoot(t); c; c = TreeView_GetNextSibling(t, c)) {
      out.push_back(tree_->NodeText(c));
    }
    return out;
  }
  // TRUE limits the rectangle to the node's label. With a label from y = 20 to 38 the point is at
  // 21 for the upper half and 36 for the lower. The result is in screen coordinates, which is what
  // DragTargetAt is given.
  POINT PointOn(int box, bool lowerHalf) {
    RECT rect{};
    TreeView_GetItemRect(tree_->Window(), tree_->NodeOfBox(box), &rect, TRUE);
    POINT p{rect.left + 2, lowerHalf ? rect.bottom - 2 : rect.top + 1};
    ClientToScreen(tree_->Window(), &p);
    return p;
  }

  HWND parent_ = nullptr;
  BoxList boxes_;
  FakeTreeHost host_;
  std::unique_ptr<FolderTree> tree_;
};

TEST_F(FolderTreeTest, NodesCountsStarsAndImapFolders) {
  auto item = std::make_unique<MailItem>();
  item->New = 1;
  item->Status = kItemUnread;
  AppendItem(*boxes_.Box(2), std::move(item));
  boxes_.Box(2)->Unread = 1;
  MailBox& imap = *boxes_.Box(4);
  imap.ReceiveProtocol = 1;
  imap.CurrentFolder = L"Archive";
  host_.catalog[4] = {L"INBOX", L"Archive", L"送信済み", L"Trash"};
  host_.hidden[L"Trash"] = 1;
  // The mark must not change the node's text: the folder is expected below under its plain name.
  host_.marked[L"送信済み"] = 1;
  // Set before the refresh, which has to select the matching node itself. That selection must not
  // count as the user's, hence the check that nothing is pending.
  boxes_.Selected = 4;
  tree_->RefreshTree();
  EXPECT_EQ(TopLevel(),
            (std::vector<std::wstring>{L"受信アカウント", L"保存箱 (0)", L"送信箱 (0)"}));
  HTREEITEM root = TreeView_GetRoot(tree_->Window());
  EXPECT_EQ(Children(root),
            (std::vector<std::wstring>{L"* 仕事 (1)", L"名称未設定 (0)", L"個人 (0)"}));
  EXPECT_EQ(Children(tree_->NodeOfBox(4)),
            (std::vector<std::wstring>{L"INBOX", L"Archive", L"送信済み"}));
  // The shown folder's node is the selected one.
  EXPECT_EQ(tree_->NodeText(TreeView_GetSelection(tree_->Window())), L"Archive");
  EXPECT_FALSE(tree_->SelectionPending());

  // Unchanged state: no rebuild (the node handles stay); a change: rebuilt.
  HTREEITEM before = tree_->NodeOfBox(3);
  tree_->RefreshTree();
  EXPECT_EQ(tree_->NodeOfBox(3), before);
  // The second argument is the catalogue generation, 1 in the fake host. A changed box field and a
  // changed generation must each give a value other than h.
  const std::uint32_t h = TreeFingerprint(boxes_, 1);
  // Both settings are needed. The host's map decides whether the folder is drawn, while
  // TreeFingerprint gets no host and can notice the change only through the box's own
  // ImapHiddenFolders.
  host_.hidden[L"Archive"] = 1;
  imap.ImapHiddenFolders = L"Archive";
  EXPECT_NE(TreeFingerprint(boxes_, 1), h);
  EXPECT_NE(TreeFingerprint(boxes_, 2), h);
  tree_->RefreshTree();
  // The hidden shown folder disappears; the account node stays selected.
  EXPECT_EQ(Children(tree_->NodeOfBox(4)), (std::vector<std::wstring>{L"INBOX", L"送信済み"}));
  EXPECT_EQ(TreeView_GetSelection(tree_->Window()), tree_->NodeOfBox(4));
}

TEST_F(FolderTreeTest, UserSelectionIsAppliedOnRefresh) {
  // No catalogue is set for this account, yet it still gets an INBOX node, which the folder switch
  // below uses.
  boxes_.Box(3)->ReceiveProtocol = 1;
  tree_->RefreshTree();
  // The control notifies its parent at once, but the tree only notes the choice and asks the host
  // for one refresh. SelectBox is not called until ApplyTreeSelection.
  TreeView_SelectItem(tree_->Window(), tree_->NodeOfBox(kSendBoxIndex));
  EXPECT_TRUE(tree_->SelectionPending());
  EXPECT_EQ(host_.refreshes, 1);
  tree_->ApplyTreeSelection();
  EXPECT_EQ(host_.selected, std::vector<int>{kSendBoxIndex});
  // A folder node switches the account's folder, then selects the account.
  HTREEITEM inbox = TreeView_GetChild(tree_->Window(), tree_->NodeOfBox(3));
  // Makes INBOX differ from the folder on show, so that choosing its node calls for a switch.
  boxes_.Box(3)->CurrentFolder = L"Other";
  tree_->RefreshTree();
  // Looked up after the refresh, because a rebuild replaces the nodes and old handles no longer
  // name them.
  inbox = TreeView_GetChild(tree_->Window(), tree_->NodeOfBox(3));
  TreeView_SelectItem(tree_->Window(), inbox);
  tree_->ApplyTreeSelection();
  EXPECT_EQ(host_.switches, std::vector<std::wstring>{L"3:INBOX"});
  EXPECT_EQ(host_.selected.back(), 3);
}

TEST_F(FolderTreeTest, DragTargetsFollowTheHalfOfTheNode) {
  tree_->RefreshTree();
  // Start a drag of the third account (index 4) as the begin-drag notification would.
  NMTREEVIEWW begin{};
  begin.hdr.hwndFrom = tree_->Window();
  begin.hdr.code = TVN_BEGINDRAGW;
  begin.itemNew.hItem = tree_->NodeOfBox(4);
  // The node's lParam carries the box index, which DragAccount then reports.
  begin.itemNew.lParam = 4;
  LRESULT result = 0;
  ASSERT_TRUE(tree_->OnNotify(&begin.hdr, &result));
  ASSERT_EQ(tree_->DragAccount(), 4);
  // The target is the index the account would take: 2 puts it before the first account and 3 right
  // after it. A result of -1 means that no drop is possible there.
  EXPECT_EQ(tree_->DragTargetAt(PointOn(2, false), true), 2);  // upper half of the first
  EXPECT_EQ(tree_->DragTargetAt(PointOn(2, true), true), 3);   // lower half: after it
  EXPECT_EQ(tree_->DragTargetAt(PointOn(4, true), true), -1);  // onto itself
  EXPECT_EQ(tree_->DragTargetAt(PointOn(kSaveBoxIndex, true), true), -1);
  // Permission is asked for again during the drag, so a target that was valid a moment ago now
  // gives -1.
  host_.allowed = false;
  EXPECT_EQ(tree_->DragTargetAt(PointOn(2, false), true), -1);
  tree_->CancelAccountDrag();
  EXPECT_EQ(tree_->DragAccount(), -1);
}

// An IMAP account (its node holds the folder nodes) drags and takes drops as a POP3 one does.
TEST_F(FolderTreeTest, ImapAccountDragsLikeAnyOther) {
  boxes_.Box(3)->ReceiveProtocol = 1;
  host_.catalog[3] = {L"INBOX", L"Sent"};
  boxes_.Selected = 3;
  tree_->RefreshTree();
  NMTREEVIEWW begin{};
  begin.hdr.hwndFrom = tree_->Window();
  begin.hdr.code = TVN_BEGINDRAGW;
  begin.itemNew.hItem = tree_->NodeOfBox(3);
  begin.itemNew.lParam = 3;
  LRESULT result = 0;
  ASSERT_TRUE(tree_->OnNotify(&begin.hdr, &result));
  ASSERT_EQ(tree_->DragAccount(), 3);
  EXPECT_EQ(tree_->DragTargetAt(PointOn(2, false), true), 2);
  EXPECT_EQ(tree_->DragTargetAt(PointOn(4, true), true), 4);
  tree_->CancelAccountDrag();
}

TEST(GridIcons, NewMailFaceAndTreeIcons) {
  // One size just below the range and one just above: either gives an empty vector, so callers
  // must check for that before indexing.
  EXPECT_TRUE(NewMailIconPixels(15, 16).empty());
  EXPECT_TRUE(NewMailIconPixels(16, 65).empty());
  const auto face = NewMailIconPixels(32, 32);
  ASSERT_EQ(face.size(), 32u * 32u);
  // Maps a cell of the 16 by 16 design grid to its top left pixel at size 32. Cell (12, 2) is row
  // 4, column 24, so index 4 * 32 + 24 = 152.
  auto at = [&](int c, int r) { return face[static_cast<size_t>(r * 2) * 32 + c * 2]; };
  EXPECT_EQ(at(0, 0), 0u);            // transparent corner
  EXPECT_EQ(at(12, 2), 0xFFFFFFFFu);  // the exclamation mark
  EXPECT_EQ(at(12, 5), 0xFFDA3030u);  // the badge around it
  EXPECT_EQ(at(1, 13), 0xFF4D2B00u);  // envelope border
  EXPECT_EQ(at(2, 5), 0xFF875000u);   // the flap's edge at k = 0
  EXPECT_EQ(at(5, 12), 0xFFFFAD24u);  // below the flap
  // Every grid cell is 2 × 2 pixels.
  EXPECT_EQ(face[static_cast<size_t>(13 * 2 + 1) * 32 + 1 * 2 + 1], at(1, 13));

  // At size 16 a grid cell is one pixel, so the index is simply row * 16 + column.
  const auto box = TreeIconPixels(TreeIconKind::kBox, 16);
  EXPECT_EQ(box[5 * 16 + 2], 0xFF184524u);   // outline
  EXPECT_EQ(box[10 * 16 + 5], 0xFF31C258u);  // front face
  EXPECT_EQ(box[0], 0u);
  const auto account = TreeIconPixels(TreeIconKind::kAccount, 16);
  EXPECT_EQ(account[6 * 16 + 11], 0xFF00A8B5u);
  EXPECT_EQ(account[4 * 16 + 1], 0xFF24343Eu);
  HICON icon = DrawTreeIcon(TreeIconKind::kNewMail, 24);
  ASSERT_NE(icon, nullptr);
  // The caller owns the returned icon and has to destroy it.
  DestroyIcon(icon);
}

}  // namespace
}  // namespace velmo
