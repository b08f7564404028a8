// The storage kind command: its questions, and what it tells after each outcome.
#include "ui/migration_command.h"

#include <gtest/gtest.h>

#include "core/box_list.h"
#include "store/box_file.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store/store_test_support.h"

namespace velmo {
namespace {

// The command, with every dialog answered by the test.
class MigrationCommand : public test::StoreTest, public MigrationPeers, public StoreRecord {
 protected:
  // StoreTest::SetUp comes first; the list and the box file made here build on it.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(InitBoxList(list_));
    list_.SaveBox().Items.push_back(test::MakeItem(L"saved", "kept\r\n"));
    // Puts a one-mail .dat file on disk, so that the run has a saved box to convert.
    ASSERT_TRUE(SaveBox(L"SaveBox.dat", list_.SaveBox(), kSaveBodies));
  }
  // The fixture is both the peers and the record of the run, so a test steers it through busy_,
  // answer_ and settingsWritable_ and reads the dialogs from shown_.
  void Run() { MigrateStorage(nullptr, *this, *this); }

  BoxList& Boxes() override { return list_; }
  bool Busy() override { return busy_; }
  bool DataFolderChangePending() override { return false; }
  void StopPushWorkers() override {}
  // The text is kept before the answer is given, so shown_ lists the dialogs in order: the
  // question at 0, the outcome at 1.
  int Ask(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    shown_.push_back(text);
    return answer_;
  }
  bool Record(const std::wstring&, int) override { return settingsWritable_; }

  BoxList list_;
  bool busy_ = false;
  bool settingsWritable_ = true;
  int answer_ = IDYES;
  std::vector<std::wstring> shown_;
};

TEST_F(MigrationCommand, SwitchesAndRecordsTheNewStore) {
  Run();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_NE(shown_[0].find(L"現在の保存形式：.dat"), std::wstring::npos);
  EXPECT_EQ(shown_[1], store_msg::kMigrateDone);
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 1);
  EXPECT_TRUE(IsValidStoreName(CurrentStoreSettings().MailboxStore));
  // Choosing the kind in use does nothing.
  shown_.clear();
  // Kept to prove that the second run makes no new store: it shows one dialog and leaves the name
  // as it was.
  const std::wstring store = CurrentStoreSettings().MailboxStore;
  Run();
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(CurrentStoreSettings().MailboxStore, store);
}

TEST_F(MigrationCommand, UnrecordedSwitchKeepsTheOldStore) {
  // With the record refused, the settings in memory must stay on the old store too: an empty name
  // and mode 0.
  settingsWritable_ = false;
  Run();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1], store_msg::kMigrateRecordFailed);
  EXPECT_TRUE(CurrentStoreSettings().MailboxStore.empty());
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 0);
}

TEST_F(MigrationCommand, FailureNamesBoxAndStep) {
  // These bytes make the load of this box fail, so the outcome text has to name the file and the
  // reading step.
  test::WriteBytes(Path(L"MailBox7.dat"), "X: 1\r\n\r\n");
  Run();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1],
            L"メールの移行に失敗しました。元の保存形式で引き続き使用します。\r\n\r\n"
            L"対象: MailBox7.dat\r\n処理: 元のメールを読み込んでいます");
  EXPECT_TRUE(CurrentStoreSettings().MailboxStore.empty());
}

TEST_F(MigrationCommand, CancelAndBusyRunsDoNothing) {
  answer_ = IDCANCEL;
  Run();
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_FALSE(test::Exists(Path(L"Maildir")));
  // A busy run gets the notice as its only dialog, so it ends before the question.
  busy_ = true;
  shown_.clear();
  Run();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], store_msg::kMigrateBusy);
}

}  // namespace
}  // namespace velmo
