// Mailbox data files: round trips in each mode, legacy and damaged files, atomic saves
// with their ".bak", the skipped unchanged save, store folders and names.
#include "store/box_file.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include "mime/codepage.h"
#include "store/address_list.h"
#include "store/item_block.h"
#include "store/paths.h"
#include "store/store_error.h"
#include "store_test_support.h"

namespace velmo {
namespace {

using test::Exists;
using test::ListFolder;
using test::MakeItem;
using test::ReadBytes;
using test::WriteBytes;

// Tests below compare the complete folder listing, so they depend on the fixture giving each of
// them a folder of its own that starts empty.
class BoxFile : public test::StoreTest {};

// One downloaded item with a body and one that has only headers. Loading treats the two
// differently, so most save tests start from this pair.
MailBox TwoItems() {
  MailBox box;
  box.Items.push_back(MakeItem(L"一通目", "abc\r\n", 1));
  auto headerOnly = MakeItem(L"二通目", nullptr, 1);
  headerOnly->Download = 0;
  box.Items.push_back(std::move(headerOnly));
  return box;
}

TEST_F(BoxFile, RoundTripsInModesTwoAndOne) {
  MailBox box = TwoItems();
  box.Items[0]->Body = "line\r\n..dot-stuffed\r\nabc\r\n";
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 2);
  std::string block1, block2;
  // A block holds the fields that are saved, so comparing two blocks compares those fields at
  // once. Only item 0 is compared this way, because loading repairs the bodiless one.
  WriteItemBlock(*box.Items[0], true, block1);
  WriteItemBlock(*back.Items[0], true, block2);
  EXPECT_EQ(block1, block2);
  EXPECT_EQ(back.Items[0]->Body, "line\r\n..dot-stuffed\r\nabc\r\n");
  // The bodiless item was repaired: not downloaded, no icon.
  EXPECT_FALSE(back.Items[1]->Body);
  EXPECT_EQ(back.Items[1]->Status, 0);

  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveHeaders));
  // Loading into a box that already has items replaces them: the count stays 2 and does not become
  // 4.
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 2);
  EXPECT_EQ(back.Items[0]->Body, "");  // Download 1: an empty body
  EXPECT_EQ(back.Items[0]->Status, 1);
  EXPECT_FALSE(back.Items[1]->Body);
  EXPECT_EQ(back.Items[1]->Status, 0);
  EXPECT_EQ(back.SaveState.Valid, 1);
}

TEST_F(BoxFile, AwkwardBodiesAndFieldsComeBackUnchanged) {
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
    // The body is compared apart from the block so that a missing body and an empty one are told
    // apart.
    EXPECT_EQ(back.Items[i]->Body, box.Items[i]->Body);
  }
  // An empty field and a missing field are different values, and both must survive the file: To
  // stays empty while Cc stays unset.
  EXPECT_EQ(back.Items[0]->To, L"");
  EXPECT_FALSE(back.Items[0]->Cc);
}

// Nothing but the mark precedes the first block and nothing separates the blocks. An empty box
// still gives a file, holding just the mark.
TEST_F(BoxFile, FileHoldsMarkAndBlocksOnly) {
  MailBox empty;
  ASSERT_TRUE(SaveBox(L"SendBox.dat", empty, kSaveBodies));
  EXPECT_EQ(ReadBytes(Path(L"SendBox.dat")), kUtf8Mark);
  MailBox box = TwoItems();
  ASSERT_TRUE(SaveBox(L"SendBox.dat", box, kSaveBodies));
  std::string expected(kUtf8Mark);
  std::string block;
  for (const ItemPtr& item : box.Items) {
    // One string serves for both items, so WriteItemBlock has to replace its content. If it
    // appended, the first block would be expected twice.
    WriteItemBlock(*item, true, block);
    expected += block;
  }
  EXPECT_EQ(ReadBytes(Path(L"SendBox.dat")), expected);
  // The previous version is the ".bak"; no temporary file is left.
  EXPECT_EQ(ReadBytes(Path(L"SendBox.dat.bak")), kUtf8Mark);
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::wstring>{L"SendBox.dat", L"SendBox.dat.bak"}));
}

// A file without the UTF-8 mark is read in the system code page. The line end before the
// terminator belongs to the terminator, so "body", an empty line and "." load as "body\r\n".
TEST_F(BoxFile, LegacyFileLoadsInSystemCodePageAndIsRewrittenAsUtf8) {
  const std::string subject = ToSystem(L"日本語の件名");
  const std::string legacy =
      "Subject: " + subject + "\r\nX-Status: 1\r\nX-Download: 1\r\n\r\n" + "body\r\n\r\n.\r\n";
  WriteBytes(Path(L"MailBox0.dat"), legacy);
  MailBox box;
  ASSERT_TRUE(LoadBox(L"MailBox0.dat", box));
  ASSERT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(box.Items[0]->Subject, L"日本語の件名");
  EXPECT_EQ(box.Items[0]->Body, "body\r\n");
  // The load itself makes this copy, before any save. It is named ".back", unlike the ".bak" that
  // a save leaves for the previous version.
  EXPECT_EQ(ReadBytes(Path(L"MailBox0.dat.back")), legacy);
  ASSERT_TRUE(SaveBox(L"MailBox0.dat", box, kSaveBodies));
  const std::string saved = ReadBytes(Path(L"MailBox0.dat"));
  EXPECT_EQ(saved.substr(0, 3), kUtf8Mark);
  EXPECT_NE(saved.find(ToUtf8(L"日本語の件名")), std::string::npos);
}

TEST_F(BoxFile, EveryTruncationLoadsTheCompleteItemsBeforeIt) {
  MailBox box;
  for (int i = 0; i < 3; ++i) box.Items.push_back(MakeItem(L"s" + std::to_wstring(i), "b\r\n"));
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  const std::string whole = ReadBytes(Path(L"SaveBox.dat"));
  std::vector<size_t> ends;  // offsets after each terminator
  // The terminator with the line end before it is five bytes, so at + 5 is the first offset behind
  // an item.
  for (size_t at = whole.find("\r\n.\r\n"); at != std::string::npos;
       at = whole.find("\r\n.\r\n", at + 1))
    ends.push_back(at + 5);
  ASSERT_EQ(ends.size(), 3u);
  // Runs from an empty file through cuts inside the three-byte mark up to the whole file. No cut
  // may make the load fail.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    WriteBytes(Path(L"SaveBox.dat"), whole.substr(0, cut));
    MailBox back;
    ASSERT_TRUE(LoadBox(L"SaveBox.dat", back)) << cut;
    // Counts the items whose terminator lies wholly within the cut.
    int complete = 0;
    while (complete < 3 && ends[complete] <= cut) ++complete;
    // At least, not exactly: a partly cut item may be loaded as well. Only the complete ones have
    // to match.
    ASSERT_GE(back.ItemCount(), complete) << cut;
    for (int i = 0; i < complete; ++i) {
      ASSERT_TRUE(back.Items[i]) << cut;
      EXPECT_EQ(back.Items[i]->Subject, box.Items[i]->Subject);
      EXPECT_EQ(back.Items[i]->Body, "b\r\n");
    }
  }
}

TEST_F(BoxFile, LoadRecordsTheDigestOfWhatItLoaded) {
  // Large enough for the digest to be made alongside the parsing.
  MailBox box;
  for (int i = 0; i < 300; ++i) {
    // Together with the next line this mixes body and Download in all four combinations: item 0
    // has neither, item 1 has both, item 2 has a body but Download 0, and item 3 has Download 1
    // but no body. The inconsistent ones make the load repair them.
    box.Items.push_back(MakeItem(L"s" + std::to_wstring(i), i % 3 ? "body\r\n" : nullptr));
    box.Items.back()->Download = i % 2;
  }
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.SaveState.Valid, 1);
  Sha256Digest digest{};
  // Computed afresh from the items in memory. If the recorded digest described the file before
  // repair, the two would differ.
  ASSERT_TRUE(BoxContentDigest(back, kSaveBodies, digest));
  EXPECT_EQ(back.SaveState.Digest, digest);  // repaired items included as repaired
  // Changing only the last of 300 items must change the digest, so it has to cover the box to its
  // end.
  back.Items[299]->Status = kItemRead;
  ASSERT_TRUE(BoxContentDigest(back, kSaveBodies, digest));
  EXPECT_NE(back.SaveState.Digest, digest);
}

TEST_F(BoxFile, ReadingInPiecesGivesTheSameItems) {
  // Puts awkward spots in one file: body lines that start or end with a dot, a stray blank line
  // between items, an item with bare LF line ends, and a last terminator cut to ".\r".
  const std::string file =
      std::string(kUtf8Mark) +
      "Subject: one\r\nX-Status: 1\r\nX-Download: 1\r\n\r\n..a\r\n.b\r\n\r\n.\r\n\r\n"
      "Subject: two\r\nX-Status: 1\r\n\r\n.\r\n"
      "Subject: three\r\nX-Status: 1\r\nX-Download: 1\r\n\r\nlf\n.\nSubject: four\r\n\r\n"
      "x.\r\n.y\r\n.\r";
  // Flattens a box to one string for comparison. Null items and missing bodies get their own
  // marker, and the count at the end catches items lost or added.
  auto summary = [](const MailBox& box) {
    std::string out;
    for (const ItemPtr& item : box.Items) {
      if (!item) {
        out += "<null>|";
        continue;
      }
      std::string block;
      WriteItemBlock(*item, true, block);
      out += block + (item->Body ? "" : "<no body>") + "|";
    }
    return out + std::to_string(box.Items.size());
  };
  // Besides the whole file, the cuts leave a final "." without a line end, no terminator at all,
  // the first item broken off after "X-Download" (40), and the second after "Subject" (70).
  for (size_t cut : {file.size(), file.size() - 1, file.size() - 2, size_t{40}, size_t{70}}) {
    WriteBytes(Path(L"SaveBox.dat"), file.substr(0, cut));
    // 8 MiB holds the whole file in one piece, which gives the result the small pieces are
    // measured against.
    SetDataFileChunkSize(8 << 20);
    MailBox whole;
    ASSERT_TRUE(LoadBox(L"SaveBox.dat", whole));
    if (cut == file.size()) {
      ASSERT_EQ(whole.ItemCount(), 4);
      // Lines such as "..a" and ".b" do not end the item. Only a line that is a single dot does,
      // and the dots come back as stored.
      EXPECT_EQ(whole.Items[0]->Body, "..a\r\n.b\r\n");
      EXPECT_EQ(whole.Items[2]->Body, "lf");
      // At the end of the file ".\r" still counts as the terminator and does not become part of
      // the body.
      EXPECT_EQ(whole.Items[3]->Body, "x.\r\n.y");
    }
    // The sizes move the borders between reads across the mark, line ends and terminators. With
    // size 1, each of these is split.
    for (size_t piece = 1; piece <= 24; ++piece) {
      SetDataFileChunkSize(piece);
      MailBox pieces;
      ASSERT_TRUE(LoadBox(L"SaveBox.dat", pieces));
      EXPECT_EQ(summary(pieces), summary(whole)) << "cut " << cut << " piece " << piece;
    }
  }
  // The chunk size is not part of the fixture, so it is put back, or later tests would go on
  // reading in 24-byte pieces.
  SetDataFileChunkSize(8 << 20);
}

TEST_F(BoxFile, ADamagedHeaderBlockLosesNoLaterItem) {
  // Item b has no blank line after its headers, so its terminator comes while headers are still
  // being read. The loader must end the item there and not take item c as its continuation.
  const std::string original =
      "\xEF\xBB\xBFSubject: a\r\nX-Status: 1\r\nX-Download: 1\r\n\r\nA\r\n.\r\n"
      "Subject: b\r\nX-Status: 1\r\nX-Download: 1\r\n.\r\n"
      "Subject: c\r\nX-Status: 1\r\nX-Download: 1\r\n\r\nC\r\n.\r\n";
  WriteBytes(Path(L"SaveBox.dat"), original);
  MailBox box;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", box));
  ASSERT_EQ(box.ItemCount(), 3);
  EXPECT_EQ(box.Items[0]->Body, "A");
  ASSERT_TRUE(box.Items[1]);
  EXPECT_EQ(box.Items[1]->Subject, L"b");
  EXPECT_EQ(box.Items[1]->Download, 0);  // fetched again
  EXPECT_EQ(box.Items[1]->Status, 0);
  EXPECT_FALSE(box.Items[1]->Body);
  ASSERT_TRUE(box.Items[2]);
  EXPECT_EQ(box.Items[2]->Body, "C");
  // Two ordinary saves later every item is still there, and the file as it was is kept.
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_EQ(ReadBytes(Path(L"SaveBox.dat.damaged")), original);
  box.Items[0]->Mark = kItemRead;
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  // This save wrote a changed box over an already repaired file. The ".damaged" copy must still be
  // the first one, or the only copy of the original bytes would be lost.
  EXPECT_EQ(ReadBytes(Path(L"SaveBox.dat.damaged")), original);
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  ASSERT_EQ(back.ItemCount(), 3);
  EXPECT_EQ(back.Items[1]->Subject, L"b");
  EXPECT_EQ(back.Items[2]->Body, "C");
  // The saves wrote item b in proper form, so loading the result finds nothing to repair.
  EXPECT_EQ(back.RepairedOnLoad, 0);
  // A cut tail still ends the load.
  WriteBytes(Path(L"SaveBox.dat"), original.substr(0, original.size() - 20));
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  // Cutting 20 bytes breaks item c off after "X-D" of its X-Download line. It still counts as an
  // item.
  EXPECT_EQ(back.ItemCount(), 3);
  EXPECT_EQ(back.RepairedOnLoad, 1);
}

TEST_F(BoxFile, MissingEmptyAndFolderFilesAreEmptyBoxesButHugeFilesAreRefused) {
  MailBox box;
  // The box starts with an item so that a successful load of a missing file is seen to empty it.
  box.Items.push_back(MakeItem(L"x", "y"));
  ASSERT_TRUE(LoadBox(L"MailBox3.dat", box));
  EXPECT_EQ(box.ItemCount(), 0);
  WriteBytes(Path(L"MailBox3.dat"), "");
  ASSERT_TRUE(LoadBox(L"MailBox3.dat", box));
  EXPECT_EQ(box.ItemCount(), 0);

  // 2 GiB (sparse) must never be taken for an empty box.
  HANDLE file = CreateFileW(Path(L"MailBox4.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // Sparse only keeps the 2 GiB from taking disk space, so the result is not checked.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size{};
  // 0x80000000 is 2147483648, one more than a signed 32-bit size can hold.
  size.QuadPart = 0x80000000LL;
  SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(file));
  // The handle was opened without sharing. Left open, it would make the load fail for that reason
  // and not for the size.
  CloseHandle(file);
  EXPECT_FALSE(LoadBox(L"MailBox4.dat", box));
  EXPECT_FALSE(ReadWholeFile(Path(L"MailBox4.dat")));
}

TEST_F(BoxFile, SaveRefusesAFileTooLargeToLoadAgain) {
  // A lowered limit stands for 2 GiB: a file the load refuses would stop the next start.
  MailBox box = TwoItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  const std::string before = ReadBytes(Path(L"SaveBox.dat"));
  // The new body is 200 bytes in place of 5, so the file would grow by 195 and pass a limit that
  // leaves room for 100.
  SetDataFileSizeLimit(before.size() + 100);
  box.Items[0]->Body = std::string(200, 'x');
  const bool saved = SaveBox(L"SaveBox.dat", box, kSaveBodies);
  MailBox back;
  const bool loaded = LoadBox(L"SaveBox.dat", back);
  // The limit is restored before the results are checked, since it would otherwise apply to later
  // tests as well.
  SetDataFileSizeLimit(kMaxWholeFile);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(ReadBytes(Path(L"SaveBox.dat")), before);
  // No ".bak" either: the refusal comes before the existing file is touched.
  EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"SaveBox.dat"});
}

TEST_F(BoxFile, SavingOverAFolderFailsAndLeavesNoTemporaryFile) {
  // A folder holding the target's name lets the new content be written but makes putting it in
  // place fail.
  ASSERT_TRUE(CreateDirectoryW(Path(L"SaveBox.dat").c_str(), nullptr));
  MailBox box = TwoItems();
  EXPECT_FALSE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"SaveBox.dat"});
  // A failed save must not mark the box as saved, or the next SaveBoxIfChanged could skip the
  // write.
  EXPECT_EQ(box.SaveState.Valid, 0);
}

TEST_F(BoxFile, FailuresLeaveWhatFailedAndTheSystemsReason) {
  MailBox box = TwoItems();
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_TRUE(LastStoreError().empty());
  {
    // Another program holds the file without sharing it.
    FileHandle held(CreateFileW(Path(L"SaveBox.dat").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.Valid());
    MailBox back;
    EXPECT_FALSE(LoadBox(L"SaveBox.dat", back));
    EXPECT_EQ(LastStoreError(),
              L"open " + Path(L"SaveBox.dat") + L": " + SystemErrorText(ERROR_SHARING_VIOLATION));
  }
  ASSERT_TRUE(CreateDirectoryW(Path(L"SendBox.dat").c_str(), nullptr));
  EXPECT_FALSE(SaveBox(L"SendBox.dat", box, kSaveBodies));
  // rfind with position 0 tests for a prefix. The rest is the system's text, which is not fixed
  // here.
  EXPECT_EQ(LastStoreError().rfind(Path(L"SendBox.dat") + L": replace: ", 0), 0u)
      << LastStoreError();
  MailBox back;
  EXPECT_TRUE(LoadBox(L"SaveBox.dat", back));
  // A success clears the text of the earlier failure, so a caller never sees a stale reason.
  EXPECT_TRUE(LastStoreError().empty());
}

TEST_F(BoxFile, ModeZeroDeletesTheFile) {
  MailBox box = TwoItems();
  ASSERT_TRUE(SaveBox(L"MailBox0.dat", box, kSaveBodies));
  ASSERT_TRUE(SaveBox(L"MailBox0.dat", box, kSaveNoFile));
  EXPECT_FALSE(Exists(Path(L"MailBox0.dat")));
  // Deleting a file that is already gone counts as success.
  EXPECT_TRUE(SaveBox(L"MailBox0.dat", box, kSaveNoFile));
}

TEST_F(BoxFile, UnchangedSaveIsSkippedUntilContentModeOrFileChanges) {
  MailBox box = TwoItems();
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", box));  // nothing there yet
  // The assignment also drops the save state recorded by the load, so the next save has nothing to
  // compare with and writes.
  box = TwoItems();
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  ASSERT_EQ(box.SaveState.Valid, 1);
  // Another writer's file would be overwritten by a real save; a skipped one leaves it.
  const FILETIME first = box.SaveState.LastWrite;
  // Longer than the usual system clock tick of about 16 ms, so a real second write would show a
  // different time.
  Sleep(20);
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_TRUE(SameFileTime(box.SaveState.LastWrite, first));
  // A ".bak" appears only when an existing file is replaced. Its absence shows the second save was
  // skipped, and its presence below shows the third was not.
  EXPECT_FALSE(Exists(Path(L"SaveBox.dat.bak")));

  box.Items[0]->Status = kItemRead;  // a change in content
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_TRUE(Exists(Path(L"SaveBox.dat.bak")));
  MailBox back;
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  EXPECT_EQ(back.Items[0]->Status, kItemRead);

  // A file replaced behind the box's back is written again.
  WriteBytes(Path(L"SaveBox.dat"), "");
  // The items have not changed since the last save, so the digest alone would allow a skip. The
  // state of the file on disk has to be checked too.
  ASSERT_TRUE(SaveBoxIfChanged(L"SaveBox.dat", box, kSaveBodies));
  ASSERT_TRUE(LoadBox(L"SaveBox.dat", back));
  EXPECT_EQ(back.ItemCount(), 2);
}

TEST_F(BoxFile, StoreFolderMustExistAsRealFolderWithValidName) {
  // A reference to the live settings: the assignments further down take effect on the next save or
  // load.
  StoreSettings& settings = CurrentStoreSettings();
  settings.MailboxStore = L"g0123456789abcdef";
  MailBox box = TwoItems();
  // A missing store folder is an error and is not created. Quietly falling back to the data folder
  // would split the mail over two places.
  EXPECT_FALSE(SaveBox(L"SaveBox.dat", box, kSaveBodies));  // store folder missing
  EXPECT_FALSE(LoadBox(L"SaveBox.dat", box));
  ASSERT_TRUE(CreateDirectoryW(Path(L"MailboxData").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Path(L"MailboxData\\g0123456789abcdef").c_str(), nullptr));
  ASSERT_TRUE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_TRUE(Exists(Path(L"MailboxData\\g0123456789abcdef\\SaveBox.dat")));
  EXPECT_EQ(box.SaveState.StoreName, L"g0123456789abcdef");
  // A name that is not a data file name stays in the data folder.
  ASSERT_TRUE(SaveBox(L"Other.dat", box, kSaveBodies));
  EXPECT_TRUE(Exists(Path(L"Other.dat")));
  // A file outside the store naming scheme is written but not tracked for skipping, so the state
  // from the previous save is cleared.
  EXPECT_EQ(box.SaveState.Valid, 0);

  // Windows file names ignore case, so this would find the folder made above. The name check has
  // to refuse it, as it does the next one, which is a digit short.
  settings.MailboxStore = L"G0123456789abcdef";
  EXPECT_FALSE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  settings.MailboxStore = L"g0123456789abcde";
  EXPECT_FALSE(LoadBox(L"SaveBox.dat", box));
}

TEST_F(BoxFile, StoreFolderThatIsAReparsePointIsRefused) {
  ASSERT_TRUE(CreateDirectoryW(Path(L"real").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Path(L"MailboxData").c_str(), nullptr));
  // Creating a link can need a privilege the account lacks, so the test is skipped then and not
  // failed.
  if (!CreateSymbolicLinkW(Path(L"MailboxData\\g0123456789abcdef").c_str(), Path(L"real").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY))
    GTEST_SKIP() << "symbolic links unavailable here";
  CurrentStoreSettings().MailboxStore = L"g0123456789abcdef";
  MailBox box = TwoItems();
  EXPECT_FALSE(SaveBox(L"SaveBox.dat", box, kSaveBodies));
  EXPECT_FALSE(LoadBox(L"SaveBox.dat", box));
  // Checks the link's target: the refused save must not have written through it.
  EXPECT_TRUE(ListFolder(Path(L"real")).empty());
}

TEST_F(BoxFile, RefusesNamesThatLeaveTheFolder) {
  MailBox box = TwoItems();
  // In order: a parent folder, a subfolder, a path relative to a drive, an alternate data stream,
  // and no name at all.
  for (const wchar_t* name : {L"..\\SaveBox.dat", L"a/b.dat", L"C:x.dat", L"x.dat:stream", L""})
    EXPECT_FALSE(SaveBox(name, box, kSaveBodies)) << name;
}

TEST(StorePaths, JoinsWithLongPathForm) {
  std::wstring out;
  ASSERT_TRUE(JoinPath(L"C:\\data", L"a.dat", out));
  EXPECT_EQ(out, L"C:\\data\\a.dat");
  ASSERT_TRUE(JoinPath(L"C:\\data\\", L"a.dat", out));
  EXPECT_EQ(out, L"C:\\data\\a.dat");
  const std::wstring longName(250, L'x');
  ASSERT_TRUE(JoinPath(L"C:\\d", longName, out));
  // "C:\d\" and 250 characters make 255, which gets the long-path prefix. The short paths above
  // stay plain.
  EXPECT_EQ(out, L"\\\\?\\C:\\d\\" + longName);
  ASSERT_TRUE(JoinPath(L"\\\\server\\share", longName, out));
  // For a network path the two leading backslashes give way to the UNC form of the prefix.
  EXPECT_EQ(out, L"\\\\?\\UNC\\server\\share\\" + longName);
  // Windows does not resolve relative paths behind this prefix, so a long path needs an absolute
  // folder.
  EXPECT_FALSE(JoinPath(L"relative", longName, out));
  ASSERT_TRUE(JoinPath(L"\\\\?\\C:\\d", longName, out));
  // A folder that already has the prefix does not get a second one.
  EXPECT_EQ(out, L"\\\\?\\C:\\d\\" + longName);
  EXPECT_FALSE(JoinPath(L"C:\\d", std::wstring(1020, L'x'), out));
  // The optional last argument lowers the length limit: 205 characters do not fit in 100.
  EXPECT_FALSE(JoinPath(L"C:\\d", std::wstring(200, L'x'), out, 100));
}

TEST(StorePaths, DataFileAndStoreNames) {
  for (const wchar_t* name :
       {L"SaveBox.dat", L"SendBox.dat", L"MailBox0.dat", L"mailbox12.DAT", L"MailCache-ab-pop.dat",
        L"ImapFolder-0123-INBOX.dat", L"imapfolder-x.dat"})
    EXPECT_TRUE(IsValidDataFileName(name)) << name;
  // "savebox.dat" is refused although "mailbox12.DAT" passes: the fixed names must match in case,
  // the numbered and prefixed ones need not. The variable part accepts no space, underscore or
  // accented letter.
  for (const wchar_t* name :
       {L"savebox.dat", L"Other.dat", L"MailBox0.txt", L"ImapFolder-a b.dat", L"ImapFolder-a_b.dat",
        L".dat", L"MailBox0.dat.bak", L"MailCache-\u00e9.dat"})
    EXPECT_FALSE(IsValidDataFileName(name)) << name;
  // A lower-case "g" and exactly sixteen lower-case hex digits. The last case has seventeen.
  EXPECT_TRUE(IsValidStoreName(L"g0123456789abcdef"));
  EXPECT_FALSE(IsValidStoreName(L"g0123456789ABCDEF"));
  EXPECT_FALSE(IsValidStoreName(L"h0123456789abcdef"));
  EXPECT_FALSE(IsValidStoreName(L"g0123456789abcdef0"));
}

// The steps build on one box, each adding a field that outranks the earlier ones. Indexes 0 and 1
// have fixed names, and from 2 on the number is the index less two, so 5 gives "MailBox3.dat".
TEST(StorePaths, BoxFileNames) {
  MailBox box;
  EXPECT_EQ(BoxFileName(box, 0), L"SaveBox.dat");
  EXPECT_EQ(BoxFileName(box, 1), L"SendBox.dat");
  EXPECT_EQ(BoxFileName(box, 5), L"MailBox3.dat");
  // The slot counts from one and outranks the index: slot 4 gives 3, where index 9 alone would
  // give 7.
  box.ReceiveLegacySlot = 4;
  EXPECT_EQ(BoxFileName(box, 9), L"MailBox3.dat");
  box.ReceiveCacheId = L"0123456789abcdef0123456789abcdef";
  EXPECT_EQ(BoxFileName(box, 9), L"MailCache-0123456789abcdef0123456789abcdef-pop.dat");
  box.ReceiveProtocol = 1;
  EXPECT_EQ(BoxFileName(box, 9), L"MailCache-0123456789abcdef0123456789abcdef-imap.dat");
  // A folder key outranks the protocol suffix. The cache id stays in the name while it is set and
  // is simply left out once cleared.
  box.FolderKey = L"k1";
  EXPECT_EQ(BoxFileName(box, 9), L"ImapFolder-0123456789abcdef0123456789abcdef-k1.dat");
  box.ReceiveCacheId.clear();
  EXPECT_EQ(BoxFileName(box, 9), L"ImapFolder-k1.dat");
}

// The file has one entry per line with a tab between address and name, so a tab or line break
// inside a field would shift columns or split the entry. Each such character becomes one space,
// which is why "\r\n" turns into two.
TEST_F(BoxFile, AddressListEntriesStayOneLineEach) {
  MailBox list;
  auto entry = std::make_unique<MailItem>();
  entry->To = L"a\tb@example.jp";
  entry->Subject = L"line\r\nbreak\tand tab";
  list.Items.push_back(std::move(entry));
  entry = std::make_unique<MailItem>();
  entry->To = L"c@example.jp\nd@example.jp";
  list.Items.push_back(std::move(entry));
  ASSERT_TRUE(SaveAddressList(folder_, list));
  MailBox back;
  ASSERT_TRUE(LoadAddressList(folder_, back));
  ASSERT_EQ(back.ItemCount(), 2);
  EXPECT_EQ(back.Items[0]->To, L"a b@example.jp");
  EXPECT_EQ(back.Items[0]->Subject, L"line  break and tab");
  EXPECT_EQ(back.Items[1]->To, L"c@example.jp d@example.jp");
}

TEST_F(BoxFile, AddressListRoundTripAndLegacy) {
  MailBox list;
  auto entry = std::make_unique<MailItem>();
  entry->To = L"花子 <hanako@example.jp>";
  entry->Subject = L"友人";
  list.Items.push_back(std::move(entry));
  entry = std::make_unique<MailItem>();
  entry->To = L"b@example.jp";
  // No Subject is set, so the line is written without a tab and loads back with the field unset,
  // not empty.
  list.Items.push_back(std::move(entry));
  ASSERT_TRUE(SaveAddressList(folder_, list));
  EXPECT_EQ(ReadBytes(Path(L"Address.lst")),
            std::string(kUtf8Mark) + ToUtf8(L"花子 <hanako@example.jp>\t友人\r\nb@example.jp\r\n"));
  EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"Address.lst"});  // no temporary left
  MailBox back;
  ASSERT_TRUE(LoadAddressList(folder_, back));
  ASSERT_EQ(back.ItemCount(), 2);
  EXPECT_EQ(back.Items[0]->Subject, L"友人");
  EXPECT_FALSE(back.Items[1]->Subject);

  // Without the mark the list is read in the system code page. Columns after the second are
  // dropped, and a last line without a line end still counts.
  WriteBytes(Path(L"Address.lst"), ToSystem(L"太郎@example.jp\t同僚\textra\r\nlast"));
  ASSERT_TRUE(LoadAddressList(folder_, back));
  ASSERT_EQ(back.ItemCount(), 2);
  EXPECT_EQ(back.Items[0]->To, L"太郎@example.jp");
  EXPECT_EQ(back.Items[0]->Subject, L"同僚");
  EXPECT_EQ(back.Items[1]->To, L"last");
  EXPECT_TRUE(Exists(Path(L"Address.lst.back")));
  // A file with only the mark is a valid empty list, and loading it must clear the two entries
  // still in the box.
  WriteBytes(Path(L"Address.lst"), kUtf8Mark);
  ASSERT_TRUE(LoadAddressList(folder_, back));
  EXPECT_EQ(back.ItemCount(), 0);
}

}  // namespace
}  // namespace velmo
