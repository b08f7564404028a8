// Row texts, thread indents, header titles and sort orders of the mail list.
#include "ui/mail_list_order.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace velmo {
namespace {

// Checks the list's texts and row orders on plain items, without a window. Expected times are
// written as local time, and the helper turns them into the 64-bit UTC value that ReceivedAt
// holds. The sort tests number their items, sort pointers to them and compare the resulting
// numbers. A sort key is the column plus one, negative for descending, so -4 is column 3 from high
// to low; keys above 100 belong to no column.
std::uint64_t FileTimeOfLocal(int y, int mo, int d, int h, int mi) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(y);
  local.wMonth = static_cast<WORD>(mo);
  local.wDay = static_cast<WORD>(d);
  local.wHour = static_cast<WORD>(h);
  local.wMinute = static_cast<WORD>(mi);
  FILETIME lft{}, utc{};
  SystemTimeToFileTime(&local, &lft);
  LocalFileTimeToFileTime(&lft, &utc);
  return (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
}

TEST(MailListText, CellsAndIndents) {
  MailItem item;
  item.Subject = L"会議の件";
  item.From = L"山田 <yamada@example.jp>";
  item.To = L"suzuki@example.jp";
  item.Date = L"2026/12/01 09:30";
  item.Size = L"2048";
  // The first flag shows the recipient instead of the sender in column 1, and the second adds the
  // thread prefix to the subject. The last argument is the size of the caller's buffer, including
  // the terminator.
  EXPECT_EQ(ListCellText(item, 0, false, false, 260), L"会議の件");
  EXPECT_EQ(ListCellText(item, 1, false, false, 260), L"山田 <yamada@example.jp>");
  EXPECT_EQ(ListCellText(item, 1, true, false, 260), L"suzuki@example.jp");
  EXPECT_EQ(ListCellText(item, 3, false, false, 260), L"2048");
  // Without an arrival time the date text stands in.
  EXPECT_EQ(ListCellText(item, 4, false, false, 260), L"2026/12/01 09:30");
  // Once an arrival time is set it wins over the date text.
  item.ReceivedAt = FileTimeOfLocal(2026, 12, 2, 7, 5);
  EXPECT_EQ(ListCellText(item, 4, false, false, 260), L"2026/12/02 07:05");

  item.Subject.reset();
  EXPECT_EQ(ListCellText(item, 0, false, false, 260), L"(no subject)");
  item.Subject = L"";
  EXPECT_EQ(ListCellText(item, 0, false, false, 260), L"(no subject)");

  // The prefix may not use up a small buffer, so the depth is cut to (buffer - 1) / 4. A buffer of
  // 4 gives 3 / 4 = 0, hence no prefix at all.
  struct Case {
    int indent;
    size_t buffer;
    std::wstring prefix;
  } cases[] = {{0, 260, L""},        {1, 260, L"  + "},
               {2, 260, L"     + "}, {3, 260, L"         + "},
               {3, 9, L"     + "},  // depth cut to (9 - 1) / 4 = 2
               {3, 4, L""}};
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadIndentPrefix(c.indent, c.buffer), c.prefix) << c.indent << " " << c.buffer;
  }
  item.Subject = L"Re: 会議";
  item.Indent = 3;
  EXPECT_EQ(ListCellText(item, 0, false, true, 260), L"         + Re: 会議");
  EXPECT_EQ(ListCellText(item, 0, false, false, 260), L"Re: 会議");
}

TEST(MailListText, LongTextIsCutToBufferAndLimit) {
  MailItem item;
  item.Subject = std::wstring(300, L'あ');
  // With ample room the fixed limit applies; with a buffer of 10 the text gets nine characters and
  // the terminator the tenth.
  EXPECT_EQ(ListCellText(item, 0, false, false, 1000).size(), kListTextMax);
  EXPECT_EQ(ListCellText(item, 0, false, false, 10).size(), 9u);
  // A surrogate pair is never split.
  item.Subject = L"ab\U0001F600";
  EXPECT_EQ(ListCellText(item, 0, false, false, 4), L"ab");
}

TEST(MailListText, HeaderTitles) {
  EXPECT_EQ(SortedColumnTitle(0, false, 1), L"\u25B2 件名 [昇順]");
  EXPECT_EQ(SortedColumnTitle(0, false, -1), L"\u25BC 件名 [降順]");
  EXPECT_EQ(SortedColumnTitle(1, true, 2), L"\u25B2 受取人 [昇順]");
  // Key 1 belongs to column 0, so column 1 keeps its plain title without arrow or direction.
  EXPECT_EQ(SortedColumnTitle(1, false, 1), L"差出人");
  EXPECT_EQ(SortedColumnTitle(4, false, -5), L"\u25BC 受信日時 [降順]");
  EXPECT_EQ(SortedColumn(101), -1);
  EXPECT_EQ(SortedColumn(103), -1);
}

class SortTest : public ::testing::Test {
 protected:
  // The reference stays valid while more items are added, because the vector holds pointers and
  // the items themselves do not move.
  MailItem& Add(int no) {
    items_.push_back(std::make_unique<MailItem>());
    items_.back()->No = no;
    return *items_.back();
  }
  // Starts from the order of creation on each call, so an earlier sort cannot affect how ties come
  // out.
  std::vector<int> Order(int key, bool sendBox = false) {
    std::vector<MailItem*> rows;
    for (auto& item : items_) rows.push_back(item.get());
    SortRows(rows, key, sendBox);
    std::vector<int> nos;
    for (MailItem* item : rows) nos.push_back(item->No);
    return nos;
  }
  std::vector<std::unique_ptr<MailItem>> items_;
};

TEST_F(SortTest, ColumnsIgnoreCaseAndCompareNumbers) {
  Add(1).Subject = L"beta";
  Add(2).Subject = L"Alpha";
  Add(3);  // no subject sorts as empty text
  Add(4).Subject = L"ALPHA";
  // As text, 10000 would come before 25 and 900. Item 3 has no size and sorts below all numbers.
  items_[0]->Size = L"900";
  items_[1]->Size = L"10000";
  items_[3]->Size = L"25";
  EXPECT_EQ(Order(1), (std::vector<int>{3, 2, 4, 1}));  // equal texts keep their order
  // Descending is not the ascending list reversed: the equal texts 2 and 4 keep their order here
  // too.
  EXPECT_EQ(Order(-1), (std::vector<int>{1, 2, 4, 3}));
  EXPECT_EQ(Order(4), (std::vector<int>{3, 4, 1, 2}));
  EXPECT_EQ(Order(-4), (std::vector<int>{2, 1, 4, 3}));
  EXPECT_EQ(Order(-101), (std::vector<int>{4, 3, 2, 1}));
}

TEST_F(SortTest, DatesInMixedFormsSortByTheirTime) {
  Add(1).Date = L"2026/12/01 09:30";
  Add(2).Date = L"2025/01/15 23:59";
  Add(3).Date = L"2026/11/30 10:00";
  EXPECT_EQ(Order(3), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(Order(-3), (std::vector<int>{1, 3, 2}));
}

TEST_F(SortTest, ArrivalPutsItemsWithoutTimeLastBothWays) {
  Add(1).ReceivedAt = FileTimeOfLocal(2026, 12, 1, 10, 0);
  Add(2);                             // neither arrival time nor date
  Add(3).Date = L"2026/12/01 09:00";  // date only: minute precision
  Add(4).ReceivedAt = FileTimeOfLocal(2026, 12, 1, 9, 0);
  // 3 and 4 are the same minute; the date-only item counts as second 0 of that minute.
  EXPECT_EQ(Order(5), (std::vector<int>{3, 4, 1, 2}));
  // Here 3 and 4 do change places. Item 2 has no time at all and stays last, so the direction does
  // not apply to it.
  EXPECT_EQ(Order(-5), (std::vector<int>{1, 4, 3, 2}));
}

TEST_F(SortTest, ArrivalTiesBetweenImapItemsGoByUid) {
  const std::uint64_t t = FileTimeOfLocal(2026, 12, 1, 10, 0);
  MailItem& a = Add(1);
  a.ReceivedAt = t;
  // The number after the last colon decides. Compared as text, 120 would come before 9.
  a.Uidl = L"IMAP1:abc:77:120";
  MailItem& b = Add(2);
  b.ReceivedAt = t;
  b.Uidl = L"IMAP1:abc:77:9";
  EXPECT_EQ(Order(5), (std::vector<int>{2, 1}));
  EXPECT_EQ(Order(-5), (std::vector<int>{1, 2}));
}

TEST_F(SortTest, IconOrder) {
  Add(1).Mark = kItemSendMark;
  MailItem& unread = Add(2);
  unread.Mark = kItemUnread;
  unread.Download = 1;
  Add(3).Mark = kItemDeleteMark;
  Add(4).Mark = kItemNone;
  // Key 102 ranks by state: the downloaded unread item first, then the delete mark, the send mark
  // and the unmarked item.
  EXPECT_EQ(Order(102), (std::vector<int>{2, 3, 1, 4}));
}

}  // namespace
}  // namespace velmo
