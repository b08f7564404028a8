/*
 * Tests the account list and the item arrays of its boxes. The BoxListTest cases start from a list
 * that holds the two fixed boxes, with its hooks wired to a fake window, so a change can be
 * checked both in the list and in the drop-down entries. The ItemArray cases work on a bare
 * MailBox and check capacity, ownership and lookups. Scoped FailAllocations objects make
 * allocations throw, to check that a failed operation leaves the data as it was.
 */
#include "core/box_list.h"

#include <gtest/gtest.h>

#include "alloc_failure.h"
#include "core/messages.h"

namespace velmo {
namespace {

// Records what the box list asks of the main window.
struct FakeWindow {
  // Runs parallel to list.Boxes, and AddAccounts relies on that when it writes entries[i]. An
  // account added with false gets no entry, which ends the match.
  std::vector<std::wstring> entries;
  int selectedEntry = -1;
  std::vector<std::wstring> shown;

  // The hooks hold a pointer to this window, so it must stay in place and alive while the list
  // calls them.
  void Attach(BoxList& list) {
    list.Hooks.AppendEntry = [this](const std::wstring& label) { entries.push_back(label); };
    list.Hooks.RemoveEntry = [this](int i) { entries.erase(entries.begin() + i); };
    list.Hooks.ReplaceEntry = [this](int i, const std::wstring& label) { entries[i] = label; };
    list.Hooks.SelectEntry = [this](int i) { selectedEntry = i; };
    list.Hooks.ShowBox = [this](int i, bool sendForm, const std::wstring& column) {
      shown.push_back(std::to_wstring(i) + (sendForm ? L" send " : L" account ") + column);
    };
  }
};

class BoxListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitBoxList(list));
    // This loader accepts each file without filling the box. The send box therefore starts empty,
    // which the item indexes in NextToSendPrefersTheRequestedAccount depend on.
    ASSERT_TRUE(LoadFixedBoxes(list, [](MailBox&, const std::wstring&) { return true; }));
    window.Attach(list);
    window.entries = {msg::kSaveBoxName, msg::kSendBoxName};
  }
  // Adds named accounts; returns their indexes.
  void AddAccounts(std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
      const int i = AddAccount(list, true);
      ASSERT_GE(i, 0);
      list.Boxes[i]->Name = name;
      // The name is set behind the list's back, so no hook reports it and the entry has to be
      // overwritten by hand.
      window.entries[i] = name;
    }
  }
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    // A box without a name shows up as "(null)", which keeps it distinct from one with an empty
    // name.
    for (const auto& box : list.Boxes) names.push_back(box->Name.value_or(L"(null)"));
    return names;
  }
  BoxList list;
  FakeWindow window;
};

TEST_F(BoxListTest, InitAndFixedBoxes) {
  EXPECT_EQ(list.Count(), 2);
  ASSERT_NE(list.AddressList, nullptr);
  std::vector<std::wstring> loaded;
  auto loader = [&](MailBox& box, const std::wstring& file) {
    loaded.push_back(file);
    if (&box == list.AddressList.get()) {
      EXPECT_EQ(file, L"Address.lst");
    }
    return true;
  };
  ASSERT_TRUE(LoadFixedBoxes(list, loader));
  EXPECT_EQ(loaded, (std::vector<std::wstring>{L"SaveBox.dat", L"SendBox.dat", L"Address.lst"}));
  EXPECT_EQ(list.SaveBox().Name, L"[保存箱]");
  EXPECT_EQ(list.SendBox().Name, L"[送信箱]");

  loaded.clear();
  EXPECT_FALSE(LoadFixedBoxes(list, [&](MailBox&, const std::wstring& file) {
    loaded.push_back(file);
    return file != L"SaveBox.dat";
  }));
  // Loading stops at the first refusal: SendBox.dat and Address.lst are not asked for.
  EXPECT_EQ(loaded.size(), 1u);

  BoxList failing;
  {
    // The first allocation succeeds and the next one throws, so initialisation fails with work
    // half done. The count of 0 shows that no partial list is left behind.
    velmo::testing::FailAllocations fail(1);
    EXPECT_FALSE(InitBoxList(failing));
  }
  EXPECT_EQ(failing.Count(), 0);
}

TEST_F(BoxListTest, AddAccountGivesDefaultsAndAFreshCacheId) {
  const int a = AddAccount(list, true);
  const int b = AddAccount(list, false);
  // Indexes 0 and 1 belong to the save box and the send box, so accounts start at 2.
  ASSERT_EQ(a, 2);
  ASSERT_EQ(b, 3);
  const MailBox& box = *list.Boxes[a];
  EXPECT_EQ(box.Name, std::nullopt);
  EXPECT_EQ(box.Port, 110);
  EXPECT_EQ(box.ImapFolder, L"INBOX");
  EXPECT_EQ(box.ImapDays, 30);
  EXPECT_EQ(box.SmtpPort, 25);
  EXPECT_EQ(box.PopSSLVerify, 1);
  EXPECT_EQ(box.SmtpSSLVerify, 1);
  EXPECT_EQ(box.FilterEnable, 0);
  for (int i : {a, b}) {
    const std::wstring& id = list.Boxes[i]->ReceiveCacheId;
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << id;
  }
  EXPECT_NE(list.Boxes[a]->ReceiveCacheId, list.Boxes[b]->ReceiveCacheId);
  // Only the first asked for a drop-down entry.
  EXPECT_EQ(window.entries.size(), 3u);
  // The placeholder exists only in the label; Name itself stays nullopt, as checked above.
  EXPECT_EQ(window.entries[2], L"名称未設定");
  EXPECT_EQ(window.selectedEntry, 2);
}

TEST_F(BoxListTest, AddingAndCancellingLeavesTheListAsBefore) {
  AddAccounts({L"A", L"B"});
  list.Selected = 3;
  const auto names = Names();
  const auto entries = window.entries;
  const int added = AddAccount(list, true);
  list.Selected = added;
  // The new account sits at 4 and is selected. Deleting it moves the selection to the box before
  // it, 3, and returns that index.
  EXPECT_EQ(DeleteAccount(list, added), added - 1);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(window.entries, entries);
  EXPECT_EQ(list.Selected, 3);
  EXPECT_EQ(window.selectedEntry, 3);

  // Index 1 is a fixed box and 4 is past the end of boxes 0 to 3, so both calls are refused.
  EXPECT_EQ(DeleteAccount(list, 1), -1);
  EXPECT_EQ(DeleteAccount(list, 4), -1);

  {
    // AddAccount has to turn the bad_alloc into -1. The scope closes before Names() runs, because
    // building that vector allocates too.
    velmo::testing::FailAllocations fail(0);
    EXPECT_EQ(AddAccount(list, true), -1);
  }
  EXPECT_EQ(Names(), names);
}

TEST_F(BoxListTest, DeleteAccountKeepsItemsAComposerEdits) {
  AddAccounts({L"A", L"B"});
  MailBox& b = *list.Boxes[3];
  ASSERT_TRUE(AppendItem(b, std::make_unique<MailItem>()));
  ASSERT_TRUE(AppendItem(b, std::make_unique<MailItem>()));
  HWND composer = reinterpret_cast<HWND>(static_cast<intptr_t>(0x4242));
  // Only the second item is open in a composer. It must outlive its account: it is set aside until
  // TakeHeldEditItem asks for it with the same window handle.
  b.Items[1]->EditWindow = composer;
  b.Filters.push_back(FilterRule{});
  list.Selected = 3;
  EXPECT_EQ(DeleteAccount(list, 3), 2);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"[保存箱]", L"[送信箱]", L"A"}));
  EXPECT_EQ(list.Selected, 2);
  EXPECT_NE(TakeHeldEditItem(composer), nullptr);
}

TEST_F(BoxListTest, MoveAccountFollowsTheSelectionAndKeepsLegacySlots) {
  AddAccounts({L"A", L"B", L"C", L"D"});  // indexes 2..5
  list.Boxes[3]->ReceiveLegacySlot = 7;
  list.Selected = 3;
  // C moves from 4 to 2, which pushes A and B up by one. The selected B goes from 3 to 4 and the
  // selection goes with it.
  ASSERT_TRUE(MoveAccount(list, 4, 2));
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"[保存箱]", L"[送信箱]", L"C", L"A", L"B", L"D"}));
  EXPECT_EQ(list.Selected, 4);  // still B
  EXPECT_EQ(window.selectedEntry, 4);
  EXPECT_EQ(window.entries, Names());
  // Slots were fixed from the positions before the move; an explicit slot stays.
  EXPECT_EQ(list.Boxes[2]->ReceiveLegacySlot, 3);  // C was at 4
  EXPECT_EQ(list.Boxes[3]->ReceiveLegacySlot, 1);  // A was at 2
  EXPECT_EQ(list.Boxes[4]->ReceiveLegacySlot, 7);
  EXPECT_EQ(list.Boxes[5]->ReceiveLegacySlot, 4);  // D at 5: legacy file number 3

  struct Case {
    int from, to, selected, want;
  } cases[] = {{2, 5, 2, 5}, {2, 5, 4, 3}, {5, 2, 3, 4}, {2, 3, 5, 5}, {4, 5, 3, 3}};
  // The selection follows the moved account (2 to 5). A selected account between the two positions
  // shifts by one against the move: 4 becomes 3 for 2->5, and 3 becomes 4 for 5->2. Outside that
  // range it stays. The moves add up on the same list, which does no harm as only indexes are
  // compared.
  for (const Case& c : cases) {
    list.Selected = c.selected;
    ASSERT_TRUE(MoveAccount(list, c.from, c.to));
    EXPECT_EQ(list.Selected, c.want) << c.from << "->" << c.to << " sel " << c.selected;
  }
  // Refused are a fixed box as the source, a move onto itself, a target past the last index 5, and
  // a negative source.
  for (auto [from, to] : {std::pair{1, 3}, std::pair{3, 3}, std::pair{2, 6}, std::pair{-1, 2}})
    EXPECT_FALSE(MoveAccount(list, from, to));
}

TEST_F(BoxListTest, FindAccountIgnoresAsciiCase) {
  AddAccounts({L"Work", L"Home"});
  EXPECT_EQ(FindAccount(list, std::wstring_view(L"work")), 2);
  EXPECT_EQ(FindAccount(list, std::wstring_view(L"HOME")), 3);
  // The search covers the fixed boxes as well as the accounts.
  EXPECT_EQ(FindAccount(list, std::wstring_view(L"[送信箱]")), 1);
  EXPECT_EQ(FindAccount(list, OptText()), -1);
  EXPECT_EQ(FindAccount(list, std::wstring_view(L"other")), -1);
}

TEST_F(BoxListTest, SelectBoxClearsUnreadAndSwitchesTheListForm) {
  AddAccounts({L"A"});
  list.Boxes[2]->Unread = 1;
  EXPECT_EQ(AccountEntryLabel(*list.Boxes[2]), L"A *");
  EXPECT_EQ(UnreadAccountCount(list), 1);
  ASSERT_TRUE(SelectBox(list, 2));
  EXPECT_EQ(list.Selected, 2);
  EXPECT_EQ(list.Boxes[2]->Unread, 0);
  EXPECT_EQ(window.entries[2], L"A");
  ASSERT_TRUE(SelectBox(list, 1));
  // Box 2 uses the account form with the sender column, box 1 the send form with the recipient
  // column.
  EXPECT_EQ(window.shown, (std::vector<std::wstring>{L"2 account 差出人", L"1 send 受取人"}));
  EXPECT_FALSE(SelectBox(list, 3));
  // An empty name gets the same placeholder as a missing one.
  list.Boxes[2]->Name = L"";
  EXPECT_EQ(AccountEntryLabel(*list.Boxes[2]), L"名称未設定");
}

TEST_F(BoxListTest, UnreadSearches) {
  AddAccounts({L"A", L"B", L"C"});
  auto add = [&](int box, int status, int isNew) {
    auto item = std::make_unique<MailItem>();
    item->Status = status;
    item->New = isNew;
    ASSERT_TRUE(AppendItem(*list.Boxes[box], std::move(item)));
  };
  add(0, kItemUnread, 1);  // the save box never counts
  add(2, kItemRead, 1);
  add(3, kItemUnread, 0);
  add(4, kItemUnread, 1);
  // The start index is included in the search, and unread status alone is enough: box 3 counts
  // although its item is not new. A start of 1 lies in the fixed boxes and gives -1 even though
  // later boxes have unread items.
  EXPECT_EQ(NextBoxWithUnread(list, 2), 3);
  EXPECT_EQ(NextBoxWithUnread(list, 4), 4);
  EXPECT_EQ(NextBoxWithUnread(list, 5), -1);
  EXPECT_EQ(NextBoxWithUnread(list, 1), -1);
  // Here an item must be both unread and new. Box 2 fails on the status, box 3 on the new flag,
  // and only box 4 has both.
  EXPECT_FALSE(HasUnreadNew(list, 2));
  EXPECT_FALSE(HasUnreadNew(list, 3));
  EXPECT_TRUE(HasUnreadNew(list, 4));
  EXPECT_FALSE(HasUnreadNew(list, 9));
}

TEST_F(BoxListTest, NextToSendPrefersTheRequestedAccount) {
  AddAccounts({L"A", L"B", L"C"});
  MailBox& send = list.SendBox();
  auto add = [&](const wchar_t* account, int mark) {
    auto item = std::make_unique<MailItem>();
    item->BoxName = account;
    item->Mark = mark;
    ASSERT_TRUE(AppendItem(send, std::move(item)));
  };
  add(L"a", kItemSendMark);  // 0
  add(L"B", kItemSendMark);  // 1
  add(L"A", kItemSent);      // 2: not marked
  add(L"A", kItemSendMark);  // 3

  int account = 2;  // A
  // The search begins after the given index, so item 0 is passed over. Item 1 belongs to B and
  // item 2 is already sent, which leaves 3.
  EXPECT_EQ(NextToSend(list, send, 0, &account), 3);
  EXPECT_EQ(account, 2);
  account = 4;  // C has nothing: the first of any account, and the account follows it
  EXPECT_EQ(NextToSend(list, send, 0, &account), 1);
  EXPECT_EQ(account, 3);
  account = kAnyAccount;
  // With no preferred account, item 0 wins. Its account name "a" matches A without regard to case,
  // so the account becomes 2.
  EXPECT_EQ(NextToSend(list, send, -1, &account), 0);
  EXPECT_EQ(account, 2);
  account = 2;
  // When nothing is left, the account variable keeps its value.
  EXPECT_EQ(NextToSend(list, send, 3, &account), -1);
  EXPECT_EQ(account, 2);
  EXPECT_EQ(NextToSend(list, send, 1, nullptr), 3);

  // Unlike NextToSend, this search does not fall back to another account: C (4) gets -1 while
  // marked items of A and B are waiting.
  EXPECT_EQ(NextToSendFor(list, send, -1, 3), 1);
  EXPECT_EQ(NextToSendFor(list, send, 1, 3), -1);
  EXPECT_EQ(NextToSendFor(list, send, 0, 2), 3);
  EXPECT_EQ(NextToSendFor(list, send, -1, 4), -1);
}

TEST(ItemArray, GrowsByExactlyOneAndRespectsTheLimit) {
  MailBox box;
  ASSERT_TRUE(ReserveItems(box, 10));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(AppendItem(box, std::make_unique<MailItem>()));
  EXPECT_EQ(box.ItemCapacity(), 10);
  ASSERT_TRUE(AppendItem(box, std::make_unique<MailItem>()));
  EXPECT_EQ(box.ItemCapacity(), 11);
  EXPECT_EQ(box.ItemCount(), 11);

  EXPECT_FALSE(ReserveItems(box, kMaxBoxItems + 1));
  EXPECT_FALSE(ReserveItems(box, -1));
  EXPECT_EQ(box.ItemCapacity(), 11);
  MailBox full;
  ASSERT_TRUE(ReserveItems(full, kMaxBoxItems));
  EXPECT_GE(full.ItemCapacity(), kMaxBoxItems);
  // Null pointers are enough to bring the count to the limit.
  full.Items.resize(kMaxBoxItems);
  ItemPtr extra = std::make_unique<MailItem>();
  // A refused append must not move from its argument, or the item would be destroyed with the
  // parameter.
  EXPECT_FALSE(AppendItem(full, std::move(extra)));
  EXPECT_NE(extra, nullptr);  // still the caller's
}

TEST(ItemArray, AppendFailureLeavesTheItemWithTheCaller) {
  MailBox box;
  ASSERT_TRUE(AppendItem(box, std::make_unique<MailItem>()));
  // A nonzero NextNo stands for an existing thread order. A failed append must keep it, and a
  // successful one resets it to 0.
  box.Items[0]->NextNo = 5;
  // Made before the failing scope, since make_unique would throw inside it.
  ItemPtr item = std::make_unique<MailItem>();
  bool appended;
  {
    velmo::testing::FailAllocations fail(0);
    appended = AppendItem(box, std::move(item));
  }
  EXPECT_FALSE(appended);
  EXPECT_NE(item, nullptr);
  EXPECT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(box.Items[0]->NextNo, 5);
  ASSERT_TRUE(AppendItem(box, std::move(item)));
  EXPECT_EQ(box.Items[0]->NextNo, 0);  // thread order now stale
}

TEST(ItemArray, CompactKeepsOrderAndNeverLosesItems) {
  MailBox box;
  for (int i = 0; i < 6; ++i) {
    auto item = std::make_unique<MailItem>();
    item->No = i;
    ASSERT_TRUE(AppendItem(box, std::move(item)));
  }
  box.Items[0].reset();
  box.Items[3].reset();
  // Raw pointers, empty slots included, allow a comparison slot by slot after the failed call.
  std::vector<MailItem*> before;
  for (const ItemPtr& p : box.Items) before.push_back(p.get());
  {
    velmo::testing::FailAllocations fail(0);
    // Compacting needs memory of its own. If that is refused, the two holes have to stay where
    // they are.
    EXPECT_FALSE(CompactItems(box));
  }
  std::vector<MailItem*> after;
  for (const ItemPtr& p : box.Items) after.push_back(p.get());
  EXPECT_EQ(after, before);

  // This item moves to index 0 once the first hole is gone, so the last check below reads the same
  // item.
  box.Items[1]->NextNo = 9;
  ASSERT_TRUE(CompactItems(box));
  ASSERT_EQ(box.ItemCount(), 4);
  EXPECT_EQ(box.ItemCapacity(), 4);
  std::vector<int> numbers;
  for (const ItemPtr& p : box.Items) numbers.push_back(p->No);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(box.Items[0]->NextNo, 0);
}

TEST(ItemArray, Lookups) {
  MailBox box;
  const struct {
    int no;
    const wchar_t* id;
    int mark;
  } rows[] = {{1, L"<a>", kItemUnread},
               {2, L"<b>", kItemDeleteMark},
               {3, L"<a>", kItemReceiveMark},
               {4, nullptr, kItemDeleteMark}};
  for (const auto& s : rows) {
    auto item = std::make_unique<MailItem>();
    item->No = s.no;
    if (s.id) item->MessageId = s.id;
    item->Mark = s.mark;
    ASSERT_TRUE(AppendItem(box, std::move(item)));
  }
  // A null slot at index 4 that the lookups have to step over. ContainsItem(nullptr) must still be
  // false.
  ASSERT_TRUE(AppendItem(box, nullptr));
  EXPECT_TRUE(ContainsItem(box, box.Items[2].get()));
  MailItem stranger;
  EXPECT_FALSE(ContainsItem(box, &stranger));
  EXPECT_FALSE(ContainsItem(box, nullptr));
  EXPECT_EQ(FindByNo(box, 3), 2);
  EXPECT_EQ(FindByNo(box, 9), -1);
  // The search runs backwards from just below the limit: "<a>" is at 0 and 2, so limit 5 gives 2
  // and limit 2 gives 0. Unlike account names, ids are compared with case.
  EXPECT_EQ(FindByMessageId(box, L"<a>", box.ItemCount()), 2);
  EXPECT_EQ(FindByMessageId(box, L"<a>", 2), 0);
  EXPECT_EQ(FindByMessageId(box, L"<A>", 5), -1);
  EXPECT_EQ(FindByMessageId(box, L"<b>", 1), -1);
  int no = 0;
  // The search starts after the given index, and the item's No comes back through the last
  // argument.
  EXPECT_EQ(NextMarked(box, -1, kItemDeleteMark, &no), 1);
  EXPECT_EQ(no, 2);
  EXPECT_EQ(NextMarked(box, 1, kItemDeleteMark, &no), 3);
  EXPECT_EQ(no, 4);
  EXPECT_EQ(NextMarked(box, 3, kItemDeleteMark, &no), -1);
  EXPECT_EQ(NextMarked(box, -1, kItemReceiveMark, &no), 2);
  // Item 0 does carry this value, but it does not count as a mark to search for.
  EXPECT_EQ(NextMarked(box, -1, kItemUnread, &no), -1);
}

}  // namespace
}  // namespace velmo
