// The mail list control in this process: filling, selection rules, user sorting, marks,
// copying, removing and the space key, read back through the control's own messages.
#include "ui/mail_list.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/options.h"
#include "ui/mail_list_order.h"

namespace velmo {
namespace {

// Runs the mail list in a real window and checks it from outside: texts, titles and row states are
// read from the control, results from the boxes. A test adds items to a box, calls Show to select
// and fill it, picks rows with Select and then issues a command. The parent window passes
// notifications to the list, and the fake host records what the list asks for. Questions go to a
// callback that logs them, runs whileAsking_ and returns answer_, so a test can change the boxes
// while a question is open.
struct FakeHost : MailListHost {
  void OpenInViewer(MailItem& item) override { viewed.push_back(&item); }
  void OpenInComposer(MailItem& item) override { composed.push_back(&item); }
  void MarksChanged() override { ++marksChanged; }
  void ShowBox(int index) override { shownBox = index; }
  void SaveBoxChanged() override { ++saveBoxChanged; }
  void ThreadViewChanged(bool on) override { threadView = on; }
  std::vector<MailItem*> viewed, composed;
  int marksChanged = 0, shownBox = -1, saveBoxChanged = 0;
  bool threadView = false;
};

// Until SetUp stores the list pointer the user data is 0, so notifications sent while the list is
// being created go to DefWindowProcW.
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* list = reinterpret_cast<MailList*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (list && list->OnNotify(reinterpret_cast<NMHDR*>(lParam), &result)) return result;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class MailListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MailListTestParent";
    RegisterClassW(&wc);
    parent_ = CreateWindowW(L"MailListTestParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                            nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(InitBoxList(boxes_));
    account_ = AddAccount(boxes_, true);
    boxes_.Box(account_)->Name = L"acct";
    second_ = AddAccount(boxes_, true);
    list_ = std::make_unique<MailList>(boxes_, options_, host_);
    ASSERT_TRUE(list_->Create(parent_, GetModuleHandleW(nullptr), 96));
    SetWindowLongPtrW(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(list_.get()));
    // Caption and text are joined with a bar so that one string checks both. The hook runs before
    // the answer is returned, at the point where a modal question would let timers and other
    // messages through.
    list_->SetAsk([this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
      asked_.push_back(caption + L"|" + text);
      if (whileAsking_) whileAsking_();
      return answer_;
    });
  }
  void TearDown() override {
    list_.reset();
    DestroyWindow(parent_);
  }
  // Status and mark start out equal, and an item with a body also counts as downloaded. The
  // returned reference stays valid after the move, since only ownership passes on, but it dangles
  // once a test has the item removed.
  MailItem& Add(int box, const wchar_t* subject, int status, bool body) {
    auto item = std::make_unique<MailItem>();
    item->Subject = subject;
    item->Status = item->Mark = status;
    item->No = boxes_.Box(box)->ItemCount() + 1;
    if (body) {
      item->Body = std::string("body\r\n");
      item->Download = 1;
    }
    MailItem& ref = *item;
    EXPECT_TRUE(AppendItem(*boxes_.Box(box), std::move(item)));
    return ref;
  }
  void Show(int box) {
    // Has to come first, because FillMailList refuses a box that is not the selected one. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    boxes_.Selected = box;
    ASSERT_TRUE(list_->FillMailList(box));
  }
  // The text the control shows, asked as another process's reader would.
  std::wstring CellText(int row, int column) {
    wchar_t buffer[300] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 300;
    SendMessageW(list_->Window(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
    return buffer;
  }
  std::vector<std::wstring> Subjects() {
    std::vector<std::wstring> out;
    for (int row = 0; row < list_->RowCount(); ++row) out.push_back(CellText(row, 0));
    return out;
  }
  std::wstring HeaderText(int column) {
    wchar_t buffer[64] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 64;
    Header_GetItem(ListView_GetHeader(list_->Window()), column, &item);
    return buffer;
  }
  // Index -1 addresses all rows, so the old selection is cleared first. The focus goes to the
  // first row named, which is the one OpenFocused acts on; the list must therefore not be empty.
  void Select(std::initializer_list<int> rows) {
    ListView_SetItemState(list_->Window(), -1, 0, LVIS_SELECTED);
    for (int row : rows) ListView_SetItemState(list_->Window(), row, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list_->Window(), *rows.begin(), LVIS_FOCUSED, LVIS_FOCUSED);
  }

  HWND parent_ = nullptr;
  BoxList boxes_;
  Options options_;
  FakeHost host_;
  std::unique_ptr<MailList> list_;
  int account_ = -1, second_ = -1;
  std::vector<std::wstring> asked_;
  int answer_ = IDYES;
  std::function<void()> whileAsking_;  // what timers do while the question is open
};

TEST_F(MailListTest, FillShowsRowsAndFocusesFirstUnreadDownloaded) {
  Add(account_, L"一通目", kItemRead, true);
  Add(account_, L"ヘッダのみ", kItemUnread, false);
  Add(account_, L"未読", kItemUnread, true);
  Add(account_, L"最後", kItemRead, true);
  boxes_.Box(account_)->Items.push_back(nullptr);  // null slots get no row
  Show(account_);
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"一通目", L"ヘッダのみ", L"未読", L"最後"}));
  // Row 1 is unread too, but only its header is there, so it is passed over for the first unread
  // row with a body.
  EXPECT_EQ(list_->FocusedRow(), 2);
  EXPECT_EQ(list_->SelectedRows(), std::vector<int>{2});
  // Header-only rows of an account box are dimmed; their icon is the mark.
  EXPECT_TRUE(ListView_GetItemState(list_->Window(), 1, LVIS_CUT) & LVIS_CUT);
  EXPECT_FALSE(ListView_GetItemState(list_->Window(), 0, LVIS_CUT) & LVIS_CUT);
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = 1;
  ListView_GetItem(list_->Window(), &item);
  // The icon index is the mark value itself, so the image list has to follow the order of the mark
  // constants.
  EXPECT_EQ(item.iImage, kItemUnread);
  // Only the selected box fills.
  EXPECT_FALSE(list_->FillMailList(second_));
}

TEST_F(MailListTest, DefaultSelectPositionWithoutUnread) {
  Add(kSaveBoxIndex, L"a", kItemRead, true);
  Add(kSaveBoxIndex, L"b", kItemUnread, true);
  Add(kSaveBoxIndex, L"c", kItemRead, true);
  options_.LvDefSelectPos = 0;
  Show(kSaveBoxIndex);  // the save box ignores unread rows
  EXPECT_EQ(list_->FocusedRow(), 0);
  // Position 0 chose the first row; 1 chooses the last, row 2 of three. The unread item in the
  // middle is ignored both times.
  options_.LvDefSelectPos = 1;
  Show(kSaveBoxIndex);
  EXPECT_EQ(list_->FocusedRow(), 2);
}

TEST_F(MailListTest, HeaderClicksSortAscendingThenDescendingAndPersist) {
  Add(account_, L"b", kItemRead, true);
  Add(account_, L"a", kItemRead, true);
  Add(account_, L"c", kItemRead, true);
  // Thread view starts switched on, so the first header click has to turn it off in the options
  // before the column sort takes over.
  options_.LvThreadView = 1;
  Show(account_);
  list_->OnHeaderClick(0);
  EXPECT_FALSE(host_.threadView);
  EXPECT_EQ(options_.LvThreadView, 0);
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(HeaderText(0), L"\u25B2 件名 [昇順]");
  list_->OnHeaderClick(0);
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"c", L"b", L"a"}));
  EXPECT_EQ(HeaderText(0), L"\u25BC 件名 [降順]");
  // The sort is remembered as a signed key: column 0 plus one, negative for descending. Later
  // fills read it from the options.
  EXPECT_EQ(options_.LvSortItem, -1);
  EXPECT_EQ(options_.LvAutoSort, 2);
  // Arrival order starts newest first, then alternates.
  list_->SortByArrival();
  EXPECT_EQ(list_->CurrentSortKey(), -5);
  list_->SortByArrival();
  EXPECT_EQ(list_->CurrentSortKey(), 5);
  // The arrow left the subject column when the sort moved to arrival time, so the plain title is
  // back.
  EXPECT_EQ(HeaderText(0), L"件名");
  // The remembered sort applies when another box is filled.
  Add(second_, L"y", kItemRead, true);
  Add(second_, L"x", kItemRead, true);
  // The subject is no longer the sorted column, so this click starts again with ascending instead
  // of continuing from the earlier descending sort.
  list_->OnHeaderClick(0);
  Show(second_);
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"x", L"y"}));
}

TEST_F(MailListTest, SortKeepsSelectionOnTheSameItems) {
  MailItem& b = Add(account_, L"b", kItemRead, true);
  Add(account_, L"a", kItemRead, true);
  Add(account_, L"c", kItemRead, true);
  Show(account_);
  Select({0});
  list_->OnHeaderClick(0);
  // Item b moves from row 0 to row 1 when the list becomes a, b, c. Selection and focus have to
  // follow the item, not the row number.
  EXPECT_EQ(list_->SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(list_->ItemOfRow(list_->FocusedRow()), &b);
}

// Whatever the list carried before, one row ends up selected and focused.
TEST_F(MailListTest, SelectOnlyLeavesExactlyOneRowFromAnySelection) {
  for (const wchar_t* subject : {L"a", L"b", L"c", L"d", L"e"})
    Add(account_, subject, kItemRead, true);
  Show(account_);
  struct Case {
    std::vector<int> selected;
    int focused;  // -1: none
  };
  // The cases include a focused row that is not selected and a selection without focus on its
  // first row, since the control keeps the two states separately.
  const Case cases[] = {{{}, -1}, {{}, 3},        {{3}, 3},
                        {{1}, 3}, {{0, 2, 4}, 2}, {{0, 1, 2, 3, 4}, 0}};
  for (const Case& c : cases) {
    HWND list = list_->Window();
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (int row : c.selected) ListView_SetItemState(list, row, LVIS_SELECTED, LVIS_SELECTED);
    if (c.focused >= 0) ListView_SetItemState(list, c.focused, LVIS_FOCUSED, LVIS_FOCUSED);
    list_->SelectOnly(4, false);
    EXPECT_EQ(list_->SelectedRows(), std::vector<int>{4}) << c.selected.size() << " " << c.focused;
    EXPECT_EQ(list_->FocusedRow(), 4);
    // Looks at each other row itself, because FocusedRow reports one row and would not reveal a
    // focus state left on another.
    for (int row = 0; row < 4; ++row)
      EXPECT_EQ(ListView_GetItemState(list, row, LVIS_FOCUSED), 0u) << row;
  }
}

TEST_F(MailListTest, MarkCommands) {
  MailItem& headerOnly = Add(account_, L"h", kItemNone, false);
  MailItem& unread = Add(account_, L"u", kItemUnread, true);
  MailItem& sent = Add(account_, L"s", kItemSent, true);
  Show(account_);
  Select({0, 1, 2});
  // Applied to all three rows, but the receive mark is checked on the header-only item. There it
  // also lifts the dimming, which comes back when the toggle takes the mark away.
  list_->ApplyMark(MarkCommand::kReceive);
  EXPECT_EQ(headerOnly.Mark, kItemReceiveMark);
  EXPECT_FALSE(ListView_GetItemState(list_->Window(), 0, LVIS_CUT) & LVIS_CUT);
  list_->ApplyMark(MarkCommand::kToggleReceive);
  EXPECT_EQ(headerOnly.Mark, kItemNone);
  EXPECT_TRUE(ListView_GetItemState(list_->Window(), 0, LVIS_CUT) & LVIS_CUT);
  // The delete mark is set first to show that marking as read changes the status without covering
  // a mark the user has chosen.
  list_->ApplyMark(MarkCommand::kDelete);
  list_->ApplyMark(MarkCommand::kRead);
  // Read keeps the delete mark and leaves items outside 1…4 alone.
  EXPECT_EQ(unread.Status, kItemRead);
  EXPECT_EQ(unread.Mark, kItemDeleteMark);
  EXPECT_EQ(unread.PreviewSeen, 1);
  EXPECT_EQ(sent.Status, kItemSent);
  EXPECT_EQ(headerOnly.Status, kItemNone);
  list_->ApplyMark(MarkCommand::kUnmark);
  // Unmarking sets the mark back to the item's status. That status became read two commands
  // earlier, so the item does not return to unread.
  EXPECT_EQ(unread.Mark, kItemRead);
  EXPECT_EQ(sent.Mark, kItemSent);
  // Five commands were issued and each has to notify the host at least once; more calls are
  // allowed.
  EXPECT_GE(host_.marksChanged, 5);

  // The send box's receive mark is the send mark.
  MailItem& outgoing = Add(kSendBoxIndex, L"o", kItemNone, true);
  Show(kSendBoxIndex);
  Select({0});
  list_->ApplyMark(MarkCommand::kReceive);
  EXPECT_EQ(outgoing.Mark, kItemSendMark);
  // Filling the send box also changes the title of column 1 from sender to recipient.
  EXPECT_EQ(HeaderText(1), L"受取人");
}

TEST_F(MailListTest, OpeningRoutesByBoxAndBody) {
  MailItem& headerOnly = Add(account_, L"h", kItemNone, false);
  MailItem& full = Add(account_, L"f", kItemUnread, true);
  Show(account_);
  Select({0});
  // With true, a header-only item leads to a question instead of the viewer. With false, as for
  // the double click below, no question is asked and the receive mark flips on each call.
  list_->OpenFocused(true);
  ASSERT_EQ(asked_.size(), 1u);
  // Only the caption is compared, two characters and the bar, so the wording of the question may
  // change freely.
  EXPECT_EQ(asked_[0].substr(0, 3), L"開く|");
  list_->OpenFocused(false);  // the double click toggles the receive mark instead
  EXPECT_EQ(headerOnly.Mark, kItemReceiveMark);
  list_->OpenFocused(false);
  EXPECT_EQ(headerOnly.Mark, kItemNone);
  Select({1});
  list_->OpenFocused(true);
  // The list names just this one item, which shows that none of the calls on the header-only row
  // reached the viewer.
  EXPECT_EQ(host_.viewed, std::vector<MailItem*>{&full});
}

TEST_F(MailListTest, CopyToSaveBoxReplacesTheSameMessage) {
  MailItem& older = Add(kSaveBoxIndex, L"old copy", kItemRead, true);
  older.MessageId = L"<m1@example.jp>";
  MailItem& item = Add(account_, L"new", kItemRead, true);
  // The same message ID as the saved copy makes this a replacement; the other item has no ID and
  // is simply added.
  item.MessageId = L"<m1@example.jp>";
  Add(account_, L"other", kItemRead, true);
  options_.SaveMsg = 1;
  Show(account_);
  Select({0, 1});
  answer_ = IDNO;
  list_->CopySelection();
  // Answering no must leave the save box untouched, including the older copy that would have been
  // replaced.
  EXPECT_EQ(boxes_.SaveBox().ItemCount(), 1);
  answer_ = IDYES;
  list_->CopySelection();
  // One saved item plus two copies minus the one replaced leaves two. The reference to the older
  // item is no longer valid from here on.
  ASSERT_EQ(boxes_.SaveBox().ItemCount(), 2);
  EXPECT_EQ(*boxes_.SaveBox().ItemAt(0)->Subject, L"new");
  // Each copy records the name of the account it came from.
  EXPECT_EQ(*boxes_.SaveBox().ItemAt(0)->BoxName, L"acct");
  EXPECT_EQ(*boxes_.SaveBox().ItemAt(1)->Subject, L"other");
  EXPECT_EQ(asked_.back(), L"コピー|2 件のメールを保存箱へコピーしてもよろしいですか？");
  // The host hears once for the whole copy, not once per item, and not at all for the refused
  // attempt.
  EXPECT_EQ(host_.saveBoxChanged, 1);
}

// A message dropped by a check while the question was open is not touched afterwards.
TEST_F(MailListTest, CopyToSaveBoxSkipsWhatACheckDroppedWhileAsking) {
  for (const wchar_t* subject : {L"a", L"b", L"c"}) {
    MailItem& item = Add(account_, subject, kItemRead, true);
    item.MessageId = std::wstring(L"<") + subject + L"@x>";
  }
  options_.SaveMsg = 1;
  Show(account_);
  Select({0, 1, 2});
  // Does what a check does: frees b, closes the gap so that c moves from index 1 + 1 to 1, and
  // refills the list. Item pointers or row numbers noted before the question no longer fit, so the
  // selection has to be matched with the box again.
  whileAsking_ = [this] {
    MailBox& box = *boxes_.Box(account_);
    FreeItems(&box.Items[1], 1);
    CompactItems(box);
    ASSERT_TRUE(list_->FillMailList(account_));
  };
  list_->CopySelection();
  std::vector<std::wstring> copied;
  for (const ItemPtr& slot : boxes_.SaveBox().Items) copied.push_back(*slot->Subject);
  EXPECT_EQ(copied, (std::vector<std::wstring>{L"a", L"c"}));
}

TEST_F(MailListTest, CopyWithinTheSaveBoxKeepsSelectedSourcesAlive) {
  MailItem& a = Add(kSaveBoxIndex, L"a", kItemRead, true);
  MailItem& b = Add(kSaveBoxIndex, L"b", kItemRead, true);
  // Equal IDs make each item a duplicate of the other and of any copy, so a plain replacement
  // would delete a source that is still to be copied.
  a.MessageId = b.MessageId = L"<same@example.jp>";
  Show(kSaveBoxIndex);
  Select({0, 1});
  list_->CopySelection();
  // Both sources stay; the copy of the first is replaced by the copy of the second.
  ASSERT_EQ(boxes_.SaveBox().ItemCount(), 3);
  // Addresses are compared, not texts, to prove that the two originals are still there and were
  // not swapped for copies.
  EXPECT_EQ(boxes_.SaveBox().ItemAt(0), &a);
  EXPECT_EQ(boxes_.SaveBox().ItemAt(1), &b);
  EXPECT_EQ(*boxes_.SaveBox().ItemAt(2)->Subject, L"b");
  EXPECT_EQ(list_->RowCount(), 3);
}

TEST_F(MailListTest, CopyOfHeaderOnlyImapItemStops) {
  MailItem& imap = Add(account_, L"imap", kItemNone, false);
  imap.Uidl = L"IMAP1:0123:5:7";
  // With headers only there is no body to copy, so the command shows one message and adds nothing
  // to the save box.
  imap.ImapHeadersOnly = 1;
  Show(account_);
  Select({0});
  list_->CopySelection();
  EXPECT_EQ(boxes_.SaveBox().ItemCount(), 0);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].substr(0, 11), L"Velmo Plus|");
}

TEST_F(MailListTest, DuplicateInSendBoxSelectsTheCopy) {
  Add(kSendBoxIndex, L"draft", kItemSendMark, true);
  Show(kSendBoxIndex);
  Select({0});
  // In the send box the same command duplicates the item in place, and the selection moves to the
  // new row.
  list_->CopySelection();
  ASSERT_EQ(boxes_.SendBox().ItemCount(), 2);
  EXPECT_EQ(list_->RowCount(), 2);
  EXPECT_EQ(list_->SelectedRows(), std::vector<int>{1});
  // The original is marked for sending, but its copy must not inherit that mark, or the same mail
  // would go out twice.
  EXPECT_EQ(boxes_.SendBox().ItemAt(1)->Mark, kItemNone);
}

TEST_F(MailListTest, RemoveAsksThenFreesOnlyTheSelection) {
  Add(account_, L"a", kItemRead, true);
  Add(account_, L"b", kItemRead, true);
  Add(account_, L"c", kItemRead, true);
  Show(account_);
  // Two rows that are not neighbours: removing the first one shifts the later one, so working
  // through old row numbers would hit the wrong item.
  Select({0, 2});
  answer_ = IDNO;
  list_->RemoveSelection();
  EXPECT_EQ(list_->RowCount(), 3);
  EXPECT_EQ(asked_.back(),
            L"削除|2 件のメールを一覧から削除してもよろしいですか？\n(サーバからは削除されません)");
  answer_ = IDYES;
  list_->RemoveSelection();
  // The control and the box are both checked, because the row list and the stored items have to
  // shrink together.
  EXPECT_EQ(Subjects(), std::vector<std::wstring>{L"b"});
  ASSERT_EQ(boxes_.Box(account_)->ItemCount(), 1);
  EXPECT_EQ(*boxes_.Box(account_)->ItemAt(0)->Subject, L"b");
}

// A check running while the question is open re-sorts, adds and drops rows: what goes is
// exactly what was selected when the user was asked, wherever it now stands.
TEST_F(MailListTest, RemoveTakesWhatWasAskedAboutWhenTheListChangedMeanwhile) {
  for (const wchar_t* subject : {L"d", L"b", L"e", L"a", L"c"}) {
    MailItem& item = Add(account_, subject, kItemRead, true);
    item.MessageId = std::wstring(L"<") + subject + L"@x>";
  }
  Show(account_);
  Select({0, 1, 2});  // d, b, e
  whileAsking_ = [this] {
    // After this sort rows 0, 1 and 2 show a, b and c. Removing by the old row numbers would take
    // a and c, which the user never chose.
    list_->OnHeaderClick(0);  // a b c d e
    MailBox& box = *boxes_.Box(account_);
    // Freeing empties a slot without closing it. CompactItems then removes the gaps, and it has to
    // wait until the loop is over because it changes the container being walked.
    for (auto& slot : box.Items)  // e left the server
      if (slot && *slot->Subject == L"e") FreeItems(&slot, 1);
    CompactItems(box);
    ASSERT_TRUE(list_->FillMailList(account_));
    MailItem& late = Add(account_, L"f", kItemUnread, true);
    late.MessageId = std::wstring(L"<f@x>");
    // At this moment the list shows the four rows a to d and the box holds five items, so the
    // append starts at row 4 and the lists stay in step.
    list_->AppendListRows(account_, list_->RowCount());
  };
  list_->RemoveSelection();
  std::vector<std::wstring> left;
  for (const ItemPtr& slot : boxes_.Box(account_)->Items) left.push_back(*slot->Subject);
  // Sorted because only the set of survivors matters here, not the order in which the box keeps
  // them.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"a", L"c", L"f"}));
  EXPECT_EQ(list_->RowCount(), 3);
  // Switched to another box meanwhile: nothing goes.
  Select({0});
  // Row 0 now belongs to a different box than the one asked about, so the answer yes must not
  // remove anything from either the old box or its successor.
  whileAsking_ = [this] { Show(second_); };
  list_->RemoveSelection();
  EXPECT_EQ(boxes_.Box(account_)->ItemCount(), 3);
}

TEST_F(MailListTest, SpaceOnEmptyListGoesToNextAccountWithUnreadWrapping) {
  Add(account_, L"unread", kItemUnread, true);
  options_.MoveAllMailBox = 1;
  // The second account is the last one and empty. The search for unread mail has to run past the
  // end and start again to find the first account.
  Show(second_);
  SendMessageW(list_->Window(), WM_CHAR, L' ', 0);
  EXPECT_EQ(host_.shownBox, account_);
  // With rows, space opens the focused selected row.
  Show(account_);
  // 0x3000 is the full-width space that Japanese input produces; it has to act like the ordinary
  // one.
  SendMessageW(list_->Window(), WM_CHAR, 0x3000, 0);
  EXPECT_EQ(host_.viewed.size(), 1u);
}

TEST_F(MailListTest, AppendOnlyWhenInStep) {
  Add(account_, L"a", kItemRead, true);
  Show(account_);
  Add(account_, L"b", kItemUnread, true);
  // The second argument is the row count the caller believes is on show. One row is there, so 0 is
  // refused and nothing is added, while 1 matches and appends b.
  EXPECT_FALSE(list_->AppendListRows(account_, 0));
  EXPECT_TRUE(list_->AppendListRows(account_, 1));
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(list_->SelectedRows(), std::vector<int>{0});  // selection kept
}

// The list names its box by identity: moving the shown account (40069/40070, a drag in the
// tree) leaves every command working on that account.
TEST_F(MailListTest, ReorderedAccountsKeepTheListOnItsBox) {
  boxes_.Box(second_)->Name = L"two";
  for (const wchar_t* subject : {L"a", L"b"}) {
    MailItem& item = Add(account_, subject, kItemRead, true);
    item.MessageId = std::wstring(L"<") + subject + L"@x>";
  }
  Show(account_);
  ASSERT_TRUE(MoveAccount(boxes_, account_, second_));
  MailBox& shown = *boxes_.Box(second_);
  ASSERT_EQ(*shown.Name, L"acct");
  EXPECT_EQ(list_->ShownBox(), second_);
  Add(second_, L"c", kItemUnread, true);
  EXPECT_TRUE(list_->AppendListRows(second_, 2));
  EXPECT_EQ(Subjects(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  Select({0});
  list_->RemoveSelection();
  ASSERT_EQ(shown.ItemCount(), 2);
  EXPECT_EQ(*shown.ItemAt(0)->Subject, L"b");
  Select({0});
  list_->CopySelection();
  ASSERT_EQ(boxes_.SaveBox().ItemCount(), 1);
  EXPECT_EQ(*boxes_.SaveBox().ItemAt(0)->BoxName, L"acct");
}

}  // namespace
}  // namespace velmo
