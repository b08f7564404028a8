// The per-message store: content-addressed message files, the index versions, strict and
// tolerant loads, saves that touch only what changed, appending, uid-next records.
#include "store/maildir.h"

#include <gtest/gtest.h>

#include <cstring>

#include "store/box_file.h"
#include "store/item_block.h"
#include "store/paths.h"
#include "store/sha256.h"
#include "store/store_error.h"
#include "store/uid_next.h"
#include "store_test_support.h"

namespace velmo {
namespace {

using test::Exists;
using test::ListFolder;
using test::MakeItem;
using test::ReadBytes;
using test::WriteBytes;

constexpr wchar_t kStore[] = L"g00112233aabbccdd";

class Maildir : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CreateDirectoryW(Path(L"Maildir").c_str(), nullptr);
    CreateDirectoryW(Path(std::wstring(L"Maildir\\") + kStore).c_str(), nullptr);
    CurrentStoreSettings().MaildirMode = 1;
    CurrentStoreSettings().MailboxStore = kStore;
  }
  std::wstring BoxFolder(const wchar_t* name = L"SaveBox.dat") const {
    return Path(std::wstring(L"Maildir\\") + kStore + L"\\" + name);
  }
  std::vector<std::wstring> MessageFiles() const { return ListFolder(BoxFolder() + L"\\new"); }
};

MailBox ThreeItems() {
  MailBox box;
  box.Items.push_back(MakeItem(L"a", "first\r\n.\r\nstill first\r\n"));  // a raw dot line
  box.Items.push_back(MakeItem(L"b", "..dot-stuffed\r\n"));
  box.Items.push_back(MakeItem(L"c", ""));
  return box;
}

std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// An index of the given version with one entry whose message file is written too.
void WriteOldIndex(const std::wstring& boxFolder, std::uint32_t version, const std::string& header,
                   const std::string& body) {
  CreateDirectoryW(boxFolder.c_str(), nullptr);
  CreateDirectoryW((boxFolder + L"\\new").c_str(), nullptr);
  const std::string content = header + body;
  Sha256Digest whole{}, bodyDigest{};
  Sha256Of(content, whole);
  Sha256Of(body, bodyDigest);
  const std::string name = "0." + DigestHex(whole) + ".velmop";
  WriteBytes(boxFolder + L"\\new\\" + std::wstring(name.begin(), name.end()), content);
  WriteBytes(boxFolder + L"\\index.bin",
             std::string("VLMDIDX1") + U32(1) + U32(version) + U32(header.size()) +
                 U32(name.size()) +
                 std::string(reinterpret_cast<const char*>(bodyDigest.data()), 32) + name + header);
}

TEST_F(Maildir, RoundTripKeepsBodiesAndSharesIdenticalMessages) {
  MailBox box = ThreeItems();
  box.Items.push_back(MakeItem(L"a", "first\r\n.\r\nstill first\r\n"));  // same content as [0]
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_EQ(MessageFiles().size(), 3u);
  for (const std::wstring& name : MessageFiles()) {
    EXPECT_EQ(name.substr(0, 2), L"0.");
    EXPECT_EQ(name.size(), 2u + 64 + 7);
  }
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 4);
  EXPECT_EQ(back.Items[0]->Body, "first\r\n..\r\nstill first\r\n");
  EXPECT_EQ(back.Items[1]->Body, "..dot-stuffed\r\n");
  EXPECT_EQ(back.Items[2]->Body, "");
  EXPECT_EQ(back.Items[3]->Subject, L"a");

  // Dropping one of the two sharers keeps the file; dropping both deletes it.
  back.Items.erase(back.Items.begin() + 3);
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", back, kSaveBodies));
  EXPECT_EQ(MessageFiles().size(), 3u);
  back.Items.erase(back.Items.begin());
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", back, kSaveBodies));
  EXPECT_EQ(MessageFiles().size(), 2u);
  EXPECT_TRUE(ListFolder(BoxFolder() + L"\\tmp").empty());
  EXPECT_TRUE(ListFolder(BoxFolder() + L"\\cur").empty());
}

TEST_F(Maildir, AwkwardBodiesAndFieldsComeBackUnchanged) {
  MailBox box = test::AwkwardItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), box.ItemCount());
  for (size_t i = 0; i < box.Items.size(); ++i) {
    SCOPED_TRACE(i);
    std::string before, after;
    ASSERT_TRUE(WriteItemBlock(*box.Items[i], true, before));
    ASSERT_TRUE(WriteItemBlock(*back.Items[i], true, after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(back.Items[i]->Body, box.Items[i]->Body);
  }
}

TEST_F(Maildir, UnchangedSaveReadsNoMessageFile) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  // Hold every message file open without sharing: any read would fail the save.
  std::vector<HANDLE> held;
  for (const std::wstring& name : MessageFiles())
    held.push_back(CreateFileW((BoxFolder() + L"\\new\\" + name).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  for (HANDLE h : held) ASSERT_NE(h, INVALID_HANDLE_VALUE);
  box.Items.pop_back();  // a new index, the same message files
  EXPECT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  for (HANDLE h : held) CloseHandle(h);
  // A fresh load also fills the cache.
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  for (const ItemPtr& item : back.Items) EXPECT_EQ(item->StoreCacheValid, 1);
}

TEST_F(Maildir, MessageFileWithOtherContentIsWrittenAgainBySave) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  const std::wstring victim = BoxFolder() + L"\\new\\" + MessageFiles()[0];
  const std::string original = ReadBytes(victim);
  // A header part damaged on disk still loads (the index holds the fields, the digest
  // guards the body); the next save puts the right bytes back under the name.
  std::string bytes = original;
  bytes[0] ^= 1;
  WriteBytes(victim, bytes);
  MailBox loaded;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", loaded));
  EXPECT_TRUE(SaveBox(L"SaveBox.dat", loaded, kSaveBodies)) << LastStoreError();
  EXPECT_EQ(ReadBytes(victim), original);
  // Likewise a changed body, when the items in memory are whole.
  bytes = original;
  bytes.back() ^= 1;
  WriteBytes(victim, bytes);
  for (const ItemPtr& item : box.Items) item->StoreCacheValid = 0;
  EXPECT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_EQ(ReadBytes(victim), original);
  // An edited body fails the load; the box is left empty.
  WriteBytes(victim, bytes);
  MailBox back;
  back.Items.push_back(MakeItem(L"x", "y"));
  EXPECT_FALSE(LoadBox(L"SaveBox.dat", back));
  EXPECT_EQ(back.ItemCount(), 0);
}

TEST_F(Maildir, OneOversizedItemDoesNotBlockTheBox) {
  MailBox box = ThreeItems();
  // Made elsewhere than from a message, so not cut yet: its header block would exceed the
  // index's limit.
  box.Items[1]->Subject = std::wstring(300000, L'\u3042');
  EXPECT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies)) << LastStoreError();
  EXPECT_EQ(box.Items[1]->Subject->size(), kMaxStoredFieldLength);
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 3);
  EXPECT_EQ(back.Items[1]->Subject, box.Items[1]->Subject);
  EXPECT_EQ(back.Items[1]->Body, box.Items[1]->Body);
}

TEST_F(Maildir, MissingMessageFileIsSkippedOnlyWhenTolerant) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  ASSERT_TRUE(DeleteFileW((BoxFolder() + L"\\new\\" + MessageFiles()[0]).c_str()));
  MailBox back;
  EXPECT_FALSE(StoreLoadBox(BoxFolder(), back, false));
  ASSERT_TRUE(StoreLoadBox(BoxFolder(), back, true));
  EXPECT_EQ(back.ItemCount(), 2);
  // A missing box folder is an empty box only for the tolerant load.
  EXPECT_TRUE(StoreLoadBox(BoxFolder(L"SendBox.dat"), back, true));
  EXPECT_EQ(back.ItemCount(), 0);
  EXPECT_FALSE(StoreLoadBox(BoxFolder(L"SendBox.dat"), back, false));
}

TEST_F(Maildir, HeaderOnlyItemsReloadWithEmptyBody) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveHeaders));
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 3);
  for (const ItemPtr& item : back.Items) EXPECT_EQ(item->Body, "");
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveNoFile));
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  EXPECT_EQ(back.ItemCount(), 0);
  EXPECT_TRUE(MessageFiles().empty());
}

TEST_F(Maildir, OlderIndexVersionsDoubleLeadingDots) {
  const std::string header = "Subject: old\r\nX-Status: 1\r\n\r\n";
  WriteOldIndex(BoxFolder(), 1, header, ".top\r\nmid\r\n.\r\n");
  MailBox back;
  ASSERT_TRUE(StoreLoadBox(BoxFolder(), back, false));
  ASSERT_EQ(back.ItemCount(), 1);
  EXPECT_EQ(back.Items[0]->Body, "..top\r\nmid\r\n..\r\n");
  WriteOldIndex(BoxFolder(), 0, "Subject: \x93\xfa\x96\x7b\r\n\r\n", "x");  // 日本 in CP932
  ASSERT_TRUE(StoreLoadBox(BoxFolder(), back, false));
  EXPECT_EQ(back.Items[0]->Subject, L"日本");
}

TEST_F(Maildir, DamagedIndexFailsTheLoad) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  const std::wstring index = BoxFolder() + L"\\index.bin";
  const std::string good = ReadBytes(index);
  std::vector<std::string> bad = {
      "VLMDIDX2" + good.substr(8),
      good.substr(0, 8) + U32(1000001) + good.substr(12),
      good.substr(0, 8) + U32(50) + good.substr(12),
      good.substr(0, 12) + U32(3) + good.substr(16),
      good + "x",
      good.substr(0, good.size() - 1),
      good.substr(0, 16) + U32(3) + good.substr(20),   // header too short
      good.substr(0, 20) + U32(11) + good.substr(24),  // name too short
      good.substr(0, 56) + "/" + good.substr(57),      // bad name character
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    WriteBytes(index, bad[i]);
    MailBox back;
    EXPECT_FALSE(StoreLoadBox(BoxFolder(), back, true)) << i;
  }
  WriteBytes(index, good);
  MailBox back;
  EXPECT_TRUE(StoreLoadBox(BoxFolder(), back, false));
}

TEST_F(Maildir, AppendingExtendsTheIndexOrFallsBackToAFullSave) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  AppendState state = StoreCaptureAppendState(L"SaveBox.dat", box);
  ASSERT_EQ(state.Valid, 1);
  ASSERT_EQ(state.Count, 3);
  EXPECT_TRUE(StoreSaveAppending(L"SaveBox.dat", box, state));  // nothing new
  box.Items.push_back(MakeItem(L"d", "new one\r\n"));
  ASSERT_TRUE(StoreSaveAppending(L"SaveBox.dat", box, state));
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 4);
  EXPECT_EQ(back.Items[3]->Body, "new one\r\n");

  // Another writer replaced the index since the state was taken: full save.
  state = StoreCaptureAppendState(L"SaveBox.dat", box);
  Sleep(20);
  MailBox other = ThreeItems();
  ASSERT_TRUE(StoreSaveBox(BoxFolder(), other, kSaveBodies));
  box.Items.push_back(MakeItem(L"e", "fifth\r\n"));
  ASSERT_TRUE(StoreSaveAppending(L"SaveBox.dat", box, state));
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  EXPECT_EQ(back.ItemCount(), 5);

  // Header-only load of a version-2 index, then appending.
  AppendState headers;
  MailBox light;
  ASSERT_TRUE(StoreLoadHeaders(L"SaveBox.dat", light, headers));
  ASSERT_EQ(light.ItemCount(), 5);
  EXPECT_FALSE(light.Items[0]->Body);
  light.Items.push_back(MakeItem(L"f", "sixth\r\n"));
  ASSERT_TRUE(StoreSaveAppending(L"SaveBox.dat", light, headers));
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 6);
  EXPECT_EQ(back.Items[1]->Body, "..dot-stuffed\r\n");  // untouched entries keep their bodies
  EXPECT_EQ(back.Items[5]->Body, "sixth\r\n");
}

TEST_F(Maildir, HeaderOnlyBoxKeepsItsBodiesThroughFullSaves) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  AppendState state;
  MailBox light;
  ASSERT_TRUE(StoreLoadHeaders(L"SaveBox.dat", light, state));
  light.Items[1]->Status = kItemRead;  // a change: the append falls back to a full save
  light.Items.push_back(MakeItem(L"d", "fourth\r\n"));
  ASSERT_TRUE(StoreSaveAppending(L"SaveBox.dat", light, state));
  light.Items[0]->Mark = kItemDeleteMark;
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", light, kSaveBodies));
  EXPECT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", light, kSaveBodies));  // unchanged now
  MailBox back;
  ASSERT_TRUE(StoreLoadBox(BoxFolder(), back, false));
  ASSERT_EQ(back.ItemCount(), 4);
  EXPECT_EQ(back.Items[0]->Body, "first\r\n..\r\nstill first\r\n");
  EXPECT_EQ(back.Items[0]->Mark, kItemDeleteMark);
  EXPECT_EQ(back.Items[1]->Body, "..dot-stuffed\r\n");
  EXPECT_EQ(back.Items[1]->Status, kItemRead);
  EXPECT_EQ(back.Items[3]->Body, "fourth\r\n");
  EXPECT_EQ(MessageFiles().size(), 4u);  // replaced versions were dropped
}

TEST_F(Maildir, HeaderOnlyItemWhoseBodyCannotBeReadFailsTheSave) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  AppendState state;
  MailBox light;
  ASSERT_TRUE(StoreLoadHeaders(L"SaveBox.dat", light, state));
  light.Items[1]->Status = kItemRead;
  // Another program holds the message files: the bodies cannot be read now, and writing
  // the items without them would drop the mail.
  std::vector<HANDLE> held;
  for (const std::wstring& name : MessageFiles())
    held.push_back(CreateFileW((BoxFolder() + L"\\new\\" + name).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  const bool saved = SaveBox(L"SaveBox.dat", light, kSaveBodies);
  const bool fetched = LoadStoredBodies(BoxFolder(), light);  // the migration's way
  for (HANDLE h : held) CloseHandle(h);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(fetched);
  EXPECT_FALSE(light.Items[1]->Body);
  MailBox back;
  ASSERT_TRUE(StoreLoadBox(BoxFolder(), back, false));
  ASSERT_EQ(back.ItemCount(), 3);
  EXPECT_EQ(back.Items[1]->Body, "..dot-stuffed\r\n");
  // Once readable again the save goes through with the bodies.
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", light, kSaveBodies));
  ASSERT_TRUE(StoreLoadBox(BoxFolder(), back, false));
  EXPECT_EQ(back.Items[1]->Body, "..dot-stuffed\r\n");
  EXPECT_EQ(back.Items[1]->Status, kItemRead);
}

TEST_F(Maildir, UidNextRecordFollowsTheIndex) {
  MailBox box = ThreeItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  ASSERT_TRUE(WriteUidNext(L"SaveBox.dat", "key", 7, 100, 42));
  EXPECT_TRUE(Exists(Path(std::wstring(L"Maildir\\") + kStore + L"\\SaveBox.dat.uidnext")));
  std::optional<UidNextRecord> record = ReadUidNext(L"SaveBox.dat", "key");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->validity, 7u);
  EXPECT_EQ(record->next, 100u);
  EXPECT_EQ(record->count, 42u);
  EXPECT_FALSE(ReadUidNext(L"SaveBox.dat", "other"));
  EXPECT_FALSE(ReadUidNext(L"SaveBox.dat", "ke"));
  EXPECT_FALSE(WriteUidNext(L"SaveBox.dat", std::string(256, 'k'), 1, 1, 1));
  EXPECT_FALSE(WriteUidNext(L"Other.dat", "key", 1, 1, 1));
  Sleep(20);
  box.Items[0]->Status = kItemRead;
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_FALSE(ReadUidNext(L"SaveBox.dat", "key"));
}

TEST_F(Maildir, InterruptedFirstSaveNeverLeavesAFolderWithoutIndex) {
  // The box folder appears together with its empty index.
  MailBox box = ThreeItems();
  box.Items[0]->Body = std::string(kMaxMessageFile + 1, 'x');  // fails after the folder exists
  EXPECT_FALSE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_TRUE(Exists(BoxFolder() + L"\\index.bin"));
  MailBox back;
  EXPECT_TRUE(StoreLoadBox(BoxFolder(), back, false));
  EXPECT_EQ(back.ItemCount(), 0);
  std::vector<std::wstring> store = ListFolder(Path(std::wstring(L"Maildir\\") + kStore));
  EXPECT_EQ(store, std::vector<std::wstring>{L"SaveBox.dat"});
}

}  // namespace
}  // namespace velmo
