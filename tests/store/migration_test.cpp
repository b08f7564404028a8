// Switching between data files and the per-message store: copies compared with their
// sources, the failures that must stop the switch, and the command's decisions.
#include "store/migration.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/box_list.h"
#include "store/box_file.h"
#include "store/fault_points.h"
#include "store/maildir.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store_test_support.h"

namespace velmo {
namespace {

using test::Exists;
using test::ListFolder;
using test::MakeItem;
using test::ReadBytes;
using test::WriteBytes;

class Migration : public test::StoreTest {
 protected:
  // StoreTest::SetUp must run first, because it creates the folder and points the settings at it;
  // the saves at the end write there.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(InitBoxList(list_));
    list_.SaveBox().Items.push_back(MakeItem(L"saved", "kept\r\n..dot\r\n"));
    list_.SendBox().Items.push_back(MakeItem(L"outgoing", "to send\r\n", 0));
    // MakeItem gives Status and Mark the same value, so the send mark is set afterwards and the
    // two differ in this item.
    list_.SendBox().Items[0]->Mark = kItemSendMark;
    const int account = AddAccount(list_, false);
    MailBox& box = *list_.Box(account);
    box.ReceiveCacheId = L"0123456789abcdef0123456789abcdef";
    box.ReceiveProtocol = 1;
    // An item without body text but with ImapNew set, next to a read item that has a body, so the
    // copy meets both kinds in one account.
    auto item = MakeItem(L"imap", "", 1);
    item->ImapNew = 1;
    box.Items.push_back(std::move(item));
    box.Items.push_back(MakeItem(L"read", "body\r\n", kItemRead));
    // The boxes now exist both in memory and as data files. The tests damage the files or change
    // the items and see whether the copy notices.
    for (int i = 0; i < list_.Count(); ++i)
      ASSERT_TRUE(SaveBox(BoxFileName(*list_.Box(i), i), *list_.Box(i), kSaveBodies));
  }

  // Fills store_ with the name of the new store, and name_ and step_ with the box and step
  // reached. After a failure those two tell where the copy stopped.
  bool Copy(bool toPerMessage) {
    return CopyAllBoxes(toPerMessage, list_, list_.Count(), store_, name_, step_, nullptr);
  }
  // Puts the store of the last Copy in force. Tests call it between two copies, since the second
  // copy and later loads read from whatever the settings name.
  void Switch(bool toPerMessage) {
    CurrentStoreSettings().MailboxStore = store_;
    CurrentStoreSettings().MaildirMode = toPerMessage ? 1 : 0;
  }

  BoxList list_;
  std::wstring store_, name_, step_;
};

TEST_F(Migration, ThereAndBackGivesEqualBoxes) {
  // No box in list_ owns this file, so it can only reach the new store if the copy also looks at
  // the data folder itself.
  WriteBytes(Path(L"MailBox9.dat"), ReadBytes(Path(L"SaveBox.dat")));  // a stale account file
  ASSERT_TRUE(Copy(true)) << name_ << " " << step_;
  EXPECT_TRUE(IsValidStoreName(store_));
  const std::wstring first = store_;
  EXPECT_TRUE(Exists(Path(L"Maildir\\" + first + L"\\MailBox9.dat\\index.bin")));
  Switch(true);
  ASSERT_TRUE(Copy(false)) << name_ << " " << step_;
  // Each copy goes to a store with a name of its own, so going back does not write over an earlier
  // one.
  EXPECT_NE(store_, first);
  Switch(false);
  for (int i = 0; i < list_.Count(); ++i) {
    MailBox copy;
    // A new MailBox does not know the account's protocol, so it is given before the load.
    copy.ReceiveProtocol = list_.Box(i)->ReceiveProtocol;
    ASSERT_TRUE(LoadBox(BoxFileName(*list_.Box(i), i), copy));
    EXPECT_TRUE(SameContent(*list_.Box(i), copy)) << i;
    // SameContent does not look at subjects, so the subject is compared separately.
    EXPECT_EQ(copy.Items[0]->Subject, list_.Box(i)->Items[0]->Subject);
  }
  EXPECT_TRUE(Exists(Path(L"MailboxData\\" + store_ + L"\\MailBox9.dat")));
  // The stale file began as a byte copy of SaveBox.dat, so after both conversions it must still
  // equal that file.
  EXPECT_EQ(ReadBytes(Path(L"MailboxData\\" + store_ + L"\\MailBox9.dat")),
            ReadBytes(Path(L"SaveBox.dat")));
  // The first data files are untouched.
  EXPECT_TRUE(Exists(Path(L"SaveBox.dat")));
}

TEST_F(Migration, DamagedSourceFilesStopTheMigration) {
  // The file ends with a dot line of three bytes, ".\r\n". Cutting three bytes removes just that
  // line, while the second case keeps the length and puts a NUL in place of byte 20.
  const std::string good = ReadBytes(Path(L"SaveBox.dat"));
  struct Case {
    std::string bytes;
  } cases[] = {
      {good.substr(0, good.size() - 3)},  // last terminator line missing
      {good.substr(0, 20) + std::string(1, '\0') + good.substr(21)},
  };
  for (const Case& c : cases) {
    WriteBytes(Path(L"MailBox7.dat"), c.bytes);
    EXPECT_FALSE(Copy(true));
    EXPECT_EQ(name_, L"MailBox7.dat");
    EXPECT_EQ(step_, kStepReadSourceName);
    EXPECT_EQ(StepDisplayText(step_), L"元のメールを読み込んでいます");
  }
}

TEST_F(Migration, MissingMessageFileStopsTheMigrationBack) {
  ASSERT_TRUE(Copy(true));
  Switch(true);
  const std::wstring news = Path(L"Maildir\\" + store_ + L"\\SendBox.dat\\new");
  // SendBox holds one item, so this is its only message file. The index stays and still lists the
  // message, and the copy must fail rather than leave it out.
  ASSERT_TRUE(DeleteFileW((news + L"\\" + ListFolder(news)[0]).c_str()));
  EXPECT_FALSE(Copy(false));
  EXPECT_EQ(name_, L"SendBox.dat");
  EXPECT_EQ(step_, kStepReadSourceName);
}

TEST_F(Migration, BoxLoadedFromHeadersOnlyIsCopiedWithItsBodies) {
  ASSERT_TRUE(Copy(true));
  Switch(true);
  MailBox& account = *list_.Box(2);
  AppendState state;
  // Reloading from headers replaces the account's items in memory, and their bodies are then
  // unset. Item 1 is the one with body text, so it shows whether the copy fetched the body from
  // the store.
  ASSERT_TRUE(StoreLoadHeaders(BoxFileName(account, 2), account, state));
  ASSERT_FALSE(account.Items[1]->Body);
  ASSERT_TRUE(Copy(false)) << name_ << " " << step_;
  Switch(false);
  MailBox copy;
  ASSERT_TRUE(LoadBox(BoxFileName(account, 2), copy));
  ASSERT_EQ(copy.ItemCount(), 2);
  EXPECT_EQ(copy.Items[1]->Body, "body\r\n");
}

TEST_F(Migration, CopyThatDiffersFailsTheComparison) {
  // A body that only looks complete until it is written: one line of a single dot.
  list_.SaveBox().Items[0]->Body = "a\r\n.\r\nb";
  // Written to a data file, the lone dot ends the item after "a", so what is read back no longer
  // matches memory. Only the comparison after writing can notice this.
  EXPECT_FALSE(Copy(false));
  EXPECT_EQ(name_, L"SaveBox.dat");
  EXPECT_EQ(step_, kStepCompareName);
}

// The disk fills up at the n-th write of the copy.
int g_writesLeft = -1;
bool DiskFullAtWrite(const char* point) {
  return std::string_view(point) == "write" && g_writesLeft >= 0 && g_writesLeft-- == 0;
}

// A copy that fails on a full disk takes what it wrote away again, or the disk stays full and
// the next save fails too; what was there before stays.
TEST_F(Migration, CopyThatFillsTheDiskRemovesWhatItWrote) {
  ASSERT_TRUE(Copy(false));
  const std::wstring earlier = store_;
  for (bool toPerMessage : {true, false}) {
    const std::wstring base = Path(toPerMessage ? L"Maildir" : L"MailboxData");
    const std::vector<std::wstring> before =
        Exists(base) ? ListFolder(base) : std::vector<std::wstring>();
    SetStoreFaultHook(DiskFullAtWrite);
    int failures = 0;
    for (int n = 0;; ++n) {
      SCOPED_TRACE(n);
      g_writesLeft = n;
      const bool copied = Copy(toPerMessage);
      if (copied) break;
      ++failures;
      EXPECT_EQ(step_, kStepWriteDestinationName);
      if (before.empty())
        EXPECT_FALSE(Exists(base));
      else
        EXPECT_EQ(ListFolder(base), before);
    }
    SetStoreFaultHook(nullptr);
    g_writesLeft = -1;
    EXPECT_GT(failures, 2);
    EXPECT_TRUE(Exists(Path(L"MailboxData\\" + earlier + L"\\SaveBox.dat")));
  }
}

// The result is the number of terminator lines, or -1 when the content does not end with one. An
// empty file and one with just the byte order mark are valid and count 0.
TEST(MigrationChecks, CountTerminators) {
  const std::wstring folder = test::MakeTempFolder();
  struct Case {
    std::string bytes;
    int count;
  } cases[] = {
      {"", 0},
      {"\xEF\xBB\xBF", 0},
      {"ab", -1},
      {"a", -1},
      {"\xEF\xBB\xBFX: 1\r\n\r\n.\r\n", 1},
      {"X: 1\r\n\r\nb\r\n.\r\nX: 2\r\n\r\n.\r\n", 2},
      {"X: 1\r\n\r\n.\r\n.\r\n", 2},  // overlapping windows
      {"X: 1\r\n\r\n.\r\nX", -1},
      {"X: 1\r\n\r\nb", -1},
      {"X: 1\r\n\r\n\0\r\n.\r\n", -1},
  };
  for (const Case& c : cases) {
    test::WriteBytes(folder + L"f.dat", std::string(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(CountTerminators(folder, L"f.dat"), c.count) << c.bytes;
  }
  // A missing file gives -1 like a damaged one, so it cannot be taken for an empty box.
  EXPECT_EQ(CountTerminators(folder, L"missing.dat"), -1);
  test::RemoveTree(folder);
}

TEST_F(Migration, AFileTheLoadHadToRepairIsNotCopied) {
  // Every item is counted and loads, but one header block never ended.
  WriteBytes(Path(L"MailBox7.dat"), "\xEF\xBB\xBFSubject: b\r\nX-Status: 1\r\n.\r\n");
  // The file has one item and one terminator, so the counts agree. The copy has to refuse it
  // because the load made a repair.
  EXPECT_FALSE(Copy(true));
  EXPECT_EQ(name_, L"MailBox7.dat");
  EXPECT_EQ(step_, kStepReadSourceName);
}

// An unset body equals an empty one, null entries are skipped and subjects are ignored, so these
// two boxes count as equal at first.
TEST(MigrationChecks, SameContentComparesMarkStatusAndBody) {
  MailBox a, b;
  a.Items.push_back(MakeItem(L"x", nullptr));
  a.Items.push_back(nullptr);
  b.Items.push_back(MakeItem(L"other subject", ""));
  EXPECT_TRUE(SameContent(a, b));
  b.Items[0]->Mark = 4;
  EXPECT_FALSE(SameContent(a, b));
  // Mark is put back so that the extra item is the only difference left. Both lists then have two
  // entries, but one of a's is null, so comparing the list sizes would not be enough.
  b.Items[0]->Mark = a.Items[0]->Mark;
  b.Items.push_back(MakeItem(L"extra", ""));
  EXPECT_FALSE(SameContent(a, b));
}

// The switch as a whole: the new store is in force only once it is recorded.
class RecordedSwitch : public Migration, public StoreRecord {
 protected:
  // Stands in for the place where the switch is recorded. It notes each call as name/mode, for
  // example a name followed by "/1", and writable_ decides whether the write succeeds.
  bool Record(const std::wstring& storeName, int maildirMode) override {
    recorded_.push_back(storeName + L"/" + std::to_wstring(maildirMode));
    // What the record sees in force while it writes.
    EXPECT_EQ(CurrentStoreSettings().MailboxStore, storeName);
    return writable_;
  }
  std::vector<std::wstring> recorded_;
  bool writable_ = true;
};

TEST_F(RecordedSwitch, RecordsTheCopyOrKeepsTheOldStore) {
  SwitchReport report;
  writable_ = false;
  EXPECT_EQ(SwitchStorage(true, list_, *this, nullptr, report), SwitchResult::kRecordFailed);
  // The record was tried once and refused. The settings already named the new store during that
  // call, so SwitchStorage has to put the old values back.
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_TRUE(CurrentStoreSettings().MailboxStore.empty());
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 0);
  writable_ = true;
  EXPECT_EQ(SwitchStorage(true, list_, *this, nullptr, report), SwitchResult::kDone);
  EXPECT_EQ(recorded_.back(), report.newStore + L"/1");
  EXPECT_EQ(CurrentStoreSettings().MailboxStore, report.newStore);
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 1);
  // A copy that fails records nothing and names the box and the step.
  // (a box folder without its index)
  ASSERT_TRUE(
      CreateDirectoryW(Path(L"Maildir\\" + report.newStore + L"\\MailBox7.dat").c_str(), nullptr));
  // The count is taken before the failing switch, so an unchanged size proves that Record was not
  // called again.
  const size_t records = recorded_.size();
  EXPECT_EQ(SwitchStorage(false, list_, *this, nullptr, report), SwitchResult::kCopyFailed);
  EXPECT_EQ(recorded_.size(), records);
  EXPECT_EQ(report.currentName, L"MailBox7.dat");
  EXPECT_EQ(report.currentStep, kStepReadSourceName);
  // The per-message store stays in force after the failed way back.
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 1);
}

}  // namespace
}  // namespace velmo
