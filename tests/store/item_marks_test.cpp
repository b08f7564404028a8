// A sent item's marks written into the send box's stored file in place, in both storage
// kinds: only the digits change, a reload sees them, and whenever the file or the item is
// not the one recorded the caller's full save takes over.
#include "store/item_marks.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "store/box_file.h"
#include "store/item_block.h"
#include "store/maildir.h"
#include "store_test_support.h"

namespace velmo {
namespace {

using test::MakeItem;
using test::ReadBytes;

constexpr wchar_t kStore[] = L"g0123456789abcdef";

struct Kind {
  const char* name;
  bool perMessage;
};
constexpr Kind kKinds[] = {{"data file", false}, {"per-message store", true}};

class ItemMarks : public test::StoreTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    if (GetParam().perMessage) {
      CurrentStoreSettings().MaildirMode = 1;
      CurrentStoreSettings().MailboxStore = kStore;
      CreateDirectoryW(Path(L"Maildir").c_str(), nullptr);
      CreateDirectoryW(Path(std::wstring(L"Maildir\\") + kStore).c_str(), nullptr);
    }
  }
  // The file that holds the header blocks.
  std::wstring StoredFile() const {
    return GetParam().perMessage
               ? Path(std::wstring(L"Maildir\\") + kStore + L"\\SendBox.dat\\index.bin")
               : Path(L"SendBox.dat");
  }
  // Queued items, all with the send mark: a new one (Status 0), one whose earlier sending
  // failed (Status 7), and one whose status is the mark (stored without an "X-Mark:" line).
  static MailBox Queue() {
    MailBox box;
    const int status[] = {kItemNone, kItemSendError, kItemSendMark};
    for (int i = 0; i < 3; ++i) {
      auto item = MakeItem(L"送信 " + std::to_wstring(i), "本文\r\n", status[i]);
      item->Mark = kItemSendMark;
      item->To = L"to@velmo.test";
      item->BoxName = L"account";
      box.Items.push_back(std::move(item));
    }
    return box;
  }
  static void Sent(MailItem& item) { item.Status = item.Mark = kItemSent; }
};

TEST_P(ItemMarks, OnlyTheDigitsChangeAndAReloadSeesThem) {
  MailBox box = Queue();
  ASSERT_TRUE(SaveBox(kSendBoxFileName, box, kSaveBodies));
  const std::string before = ReadBytes(StoredFile());
  for (int i : {2, 1}) {  // without and with an "X-Mark:" line
    Sent(*box.Items[i]);
    box.Items[i]->MessageId = L"<changed-by-sending@velmo.test>";  // left to the full save
    ASSERT_TRUE(WriteItemMarks(kSendBoxFileName, box, *box.Items[i])) << i;
  }
  const std::string after = ReadBytes(StoredFile());
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_EQ(changed, 3);  // "X-Status: 6" of one, "X-Status: 7" + "X-Mark: 6" of the other
  EXPECT_EQ(box.SaveState.Valid, 0);

  MailBox back;
  ASSERT_TRUE(LoadBox(kSendBoxFileName, back));
  ASSERT_EQ(back.ItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Items[i]->Mark, i > 0 ? kItemSent : kItemSendMark) << i;
    EXPECT_EQ(back.Items[i]->Status, i > 0 ? kItemSent : kItemNone) << i;
    EXPECT_EQ(back.Items[i]->Subject, box.Items[i]->Subject);
    EXPECT_EQ(back.Items[i]->Body, box.Items[i]->Body);
  }
  // The loaded box knows its places too; the full save then writes the usual form.
  Sent(*back.Items[0]);
  ASSERT_TRUE(WriteItemMarks(kSendBoxFileName, back, *back.Items[0]));
  Sent(*box.Items[0]);
  ASSERT_TRUE(SaveBoxIfChanged(kSendBoxFileName, box, kSaveBodies));
  ASSERT_TRUE(LoadBox(kSendBoxFileName, back));
  std::string a, b;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteItemBlock(*box.Items[i], true, a));
    ASSERT_TRUE(WriteItemBlock(*back.Items[i], true, b));
    EXPECT_EQ(a, b) << i;
  }
}

TEST_P(ItemMarks, AnythingNotAsRecordedFallsBackToTheFullSave) {
  struct Case {
    const char* what;
    void (*change)(MailBox& box, MailItem*& target);
  };
  const Case cases[] = {
      {"item queued after the save",
       [](MailBox& box, MailItem*& target) {
         box.Items.push_back(MakeItem(L"後から", "x\r\n", kItemSent));
         target = box.Items.back().get();
       }},
      {"file replaced by another writer",
       [](MailBox&, MailItem*&) {
         Sleep(20);  // a later last-write time
         MailBox other = Queue();
         other.Items[0]->Subject = L"別の書き手";
         ASSERT_TRUE(SaveBox(kSendBoxFileName, other, kSaveBodies));
       }},
      {"mark and status that need an X-Mark line",
       [](MailBox& box, MailItem*& target) {
         target = box.Items[2].get();  // stored without one
         target->Status = kItemSent;
         target->Mark = kItemSendMark;
       }},
      {"two-digit status", [](MailBox&, MailItem*& target) { target->Status = target->Mark = 15; }},
  };
  for (const Case& c : cases) {
    MailBox box = Queue();
    ASSERT_TRUE(SaveBox(kSendBoxFileName, box, kSaveBodies));
    MailItem* target = box.Items[0].get();
    Sent(*target);
    c.change(box, target);
    const std::string file = ReadBytes(StoredFile());
    EXPECT_FALSE(WriteItemMarks(kSendBoxFileName, box, *target)) << c.what;
    EXPECT_EQ(ReadBytes(StoredFile()), file) << c.what;
    // The caller's fallback: the whole box.
    ASSERT_TRUE(SaveItemMarks(kSendBoxFileName, box, *target, kSaveBodies)) << c.what;
    MailBox back;
    ASSERT_TRUE(LoadBox(kSendBoxFileName, back));
    ASSERT_EQ(back.ItemCount(), box.ItemCount()) << c.what;
    for (int i = 0; i < box.ItemCount(); ++i) {
      EXPECT_EQ(back.Items[i]->Status, box.Items[i]->Status) << c.what;
      EXPECT_EQ(back.Items[i]->Mark, box.Items[i]->Mark) << c.what;
    }
  }
}

TEST_P(ItemMarks, OtherBoxesKeepNoPlaces) {
  MailBox box = Queue();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_TRUE(box.SaveState.Places.empty());
  Sent(*box.Items[0]);
  EXPECT_FALSE(WriteItemMarks(L"SaveBox.dat", box, *box.Items[0]));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ItemMarks, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.perMessage ? "PerMessage" : "DataFile");
                         });

}  // namespace
}  // namespace velmo
