// The fast check: the state recorded after a run lets the next run skip or narrow SEARCH.
#include <windows.h>

#include <filesystem>

#include "imap/imap_test_support.h"
#include "store/box_file.h"
#include "store/maildir.h"
#include "store/store_settings.h"

namespace velmo::imaptest {
namespace {

// Gives each test a data folder of its own with a saved box in it, then lets Record make a first
// run whose state the second run starts from. The session and box carry over between the two runs.
class FastCheckTest : public ImapFixture {
 protected:
  FastCheckTest() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ =
        std::wstring(temp) + L"velmo-imap-fast-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // The store settings are shared by the whole process, so they are kept here and put back by
    // the destructor; otherwise later tests would work in a folder that has been removed.
    saved_ = CurrentStoreSettings();
    CurrentStoreSettings() = StoreSettings();
    CurrentStoreSettings().DataFolder = folder_;
    box.ReceiveCacheId = L"0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(SaveBox(kFile, box, kSaveBodies));
    setup.fastCheckFile = kFile;
  }
  ~FastCheckTest() override {
    CurrentStoreSettings() = saved_;
    std::filesystem::remove_all(folder_);
  }
  // A run of two new messages in the given generation and next UID; the state is recorded.
  void Record(unsigned validity, unsigned next) {
    const unsigned count = 2;
    std::string uids;
    for (unsigned uid = 1; uid <= count; ++uid) uids.append(" ").append(std::to_string(uid));
    Dialogue d;
    d.Login().Select(3, validity, next).C("N4 UID SEARCH ALL").S("* SEARCH" + uids).S("N4 OK");
    // The newest message is fetched first, so the answers below count down from UID 2 as well.
    d.C("N5 UID FETCH 2,1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
    for (unsigned uid = count; uid >= 1; --uid) {
      const std::string m = MessageText(static_cast<int>(uid));
      d.FetchLiteral(static_cast<int>(uid),
                     "UID " + std::to_string(uid) + " RFC822.SIZE " + std::to_string(m.size()),
                     "BODY[HEADER]", HeaderOf(m));
    }
    d.S("N5 OK").C("N6 LOGOUT").S("N6 OK");
    ASSERT_EQ(Receive(d).result, 1);
    ASSERT_TRUE(session.PendingFastCheck());
    // The box is saved before the state, because the state holds only for the file as it stands at
    // that moment. The last test saves the box again and the state no longer counts.
    ASSERT_TRUE(SaveBox(kFile, box, kSaveBodies));
    ASSERT_TRUE(ImapSaveFastCheckState(session.PendingFastCheck(), true));
  }
  static constexpr wchar_t kFile[] = L"MailCache-0123456789abcdef0123456789abcdef-imap.dat";
  std::wstring folder_;
  StoreSettings saved_;
};

TEST_F(FastCheckTest, UnchangedNextUidSendsNoSearch) {
  Record(5, 3);
  Dialogue d;
  // Generation 5 and next UID 3 are what Record stored, so nothing can have arrived and LOGOUT
  // follows the folder selection directly.
  d.Login().Select(3, 5, 3).C("N4 LOGOUT").S("N4 OK");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.MailCnt, 2);
}

TEST_F(FastCheckTest, AHigherNextUidSearchesOnlyTheNewRange) {
  Record(5, 3);
  const std::string m = MessageText(3);
  Dialogue d;
  // The next UID went from 3 to 5, so only 3 and 4 can be new. The server also names 1, which lies
  // outside the range asked for, and the fetch below must leave it out.
  d.Login().Select(3, 5, 5).C("N4 UID SEARCH UID 3:4").S("* SEARCH 3 1").S("N4 OK");
  d.C("N5 UID FETCH 3 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  d.FetchLiteral(3, "UID 3 RFC822.SIZE " + std::to_string(m.size()), "BODY[HEADER]", HeaderOf(m));
  d.S("N5 OK").C("N6 LOGOUT");
  ASSERT_EQ(Receive(d).result, 1);
  EXPECT_EQ(box.ItemCount(), 3);
  EXPECT_EQ(box.MailCnt, 3);  // the stored count and the new one
}

TEST_F(FastCheckTest, AnotherGenerationOrAChangedFileSearchesEverything) {
  Record(5, 3);
  Dialogue other;
  // The next UID is unchanged, but generation 6 is not the recorded 5, so the old UIDs mean
  // nothing and the whole folder is searched. The script stops at that command, as the choice of
  // search is what is tested.
  other.Login().Select(3, 6, 3).C("N4 UID SEARCH ALL");
  EXPECT_EQ(Receive(other).result, 1);

  box.Items.clear();
  ASSERT_TRUE(SaveBox(kFile, box, kSaveBodies));  // the file the state was written for changed
  Sleep(20);
  Dialogue changed;
  changed.Login().Select(3, 5, 3).C("N4 UID SEARCH ALL");
  EXPECT_EQ(Receive(changed).result, 1);
}

}  // namespace
}  // namespace velmo::imaptest
