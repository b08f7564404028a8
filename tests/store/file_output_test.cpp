// Names from mail, the zone mark, saving and opening files, temporary files, the log.
#include "store/file_output.h"

#include <gtest/gtest.h>

#include "store/file_names.h"
#include "store/file_util.h"
#include "store/log_file.h"
#include "store/messages.h"
#include "store/store_ui.h"
#include "store_test_support.h"

namespace velmo {
namespace {

using test::Exists;
using test::ListFolder;
using test::ReadBytes;

// Each row shows one rule of CleanFileName. A reserved device name loses its first letter to "_",
// even with a space before the dot or a superscript digit, while CONSOLE and COM0 are left alone.
// Each trailing dot or space becomes "_", an inner run of blanks shrinks to one space, and a
// direction mark that could disguise an extension is replaced. A surrogate pair passes whole.
TEST(FileNames, Cleaning) {
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"CON.txt", L"_ON.txt"},
      {L"con .txt", L"_on .txt"},
      {L"COM\u00b9", L"_OM\u00b9"},
      {L"lpt9.log", L"_pt9.log"},
      {L"CONSOLE.txt", L"CONSOLE.txt"},
      {L"COM0", L"COM0"},
      {L"report.pdf.", L"report.pdf_"},
      {L"a. .", L"a___"},
      {L"a  \tb", L"a b"},
      {L"\ta", L"_a"},
      {L"a\u202Etxt.exe", L"a_txt.exe"},
      {L"x<>:\"/\\|?*;,y", L"x___________y"},
      {L"\u200b\u2066\ufeff\u061c\u007f", L"_____"},
      {L"\U0001F600.png", L"\U0001F600.png"},
      {L" ", L"_"},
  };
  for (const Case& c : cases) {
    // CleanFileName edits its argument in place, so each row works on a copy.
    std::wstring name = c.in;
    CleanFileName(name);
    EXPECT_EQ(name, c.out) << c.in.size();
  }
}

// The limit is 206 UTF-16 units. A short extension survives the cut: 300 units become 202 plus the
// 4 of ".txt". Without an extension 205 units are kept and "_" marks the cut.
TEST(FileNames, Limiting) {
  std::wstring name = std::wstring(296, L'a') + L".txt";
  LimitFileName(name);
  EXPECT_EQ(name.size(), 206u);
  EXPECT_EQ(name.substr(202), L".txt");
  name = std::wstring(300, L'b');
  LimitFileName(name);
  EXPECT_EQ(name, std::wstring(205, L'b') + L"_");
  // A surrogate pair at the cut is not split.
  name = std::wstring(204, L'c') + L"\U0001F600" + std::wstring(100, L'c');
  // The pair fills units 204 and 205, so keeping 205 units would leave half of it. The cut moves
  // back to 204, and with "_" the result is 205 long.
  LimitFileName(name);
  EXPECT_EQ(name, std::wstring(204, L'c') + L"_");
  name = std::wstring(250, L'd') + L"." + std::wstring(60, L'e');  // extension too long
  LimitFileName(name);
  EXPECT_EQ(name.size(), 206u);
  EXPECT_EQ(name.back(), L'_');
}

TEST(FileNames, DangerousExtensions) {
  // Pins the size of the table, so adding or dropping an extension must be matched here.
  EXPECT_EQ(DangerousExtensionCount(), 130u);
  for (const wchar_t* name : {L"setup.EXE", L"x.Ps1", L"a.b.lnk", L"c.appref-ms", L"d.p7b"})
    EXPECT_TRUE(IsDangerousExtension(name)) << name;
  // Only the text after the last dot counts, and it must match an entry in full: "a.exe.txt" ends
  // in txt, "exe" has no dot, and "x.ex" is just a prefix.
  for (const wchar_t* name : {L"exe", L"archive.zip", L"a.exe.txt", L"b.", L"x.ex"})
    EXPECT_FALSE(IsDangerousExtension(name)) << name;
}

class FileOutput : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // These callbacks stand in for the real dialogs and the shell: texts and paths are recorded
    // for the tests to count, and nothing is started.
    ui_.messageBox = [this](HWND, const std::wstring& text, const std::wstring&, UINT) {
      shown_.push_back(text);
      return answer_;
    };
    ui_.openWithShell = [this](HWND, const std::wstring& path) {
      opened_.push_back(path);
      return true;
    };
  }
  test::ScriptedStoreUi ui_;
  std::vector<std::wstring> shown_, opened_;
  // "No" is the default answer, so a test that needs consent must set IDYES itself.
  int answer_ = IDNO;
};

TEST_F(FileOutput, SaveBufferAsWritesAndMarks) {
  std::wstring offered;
  ui_.chooseFile = [&](HWND, std::wstring& path, const std::wstring&, const std::wstring&,
                       bool open) {
    EXPECT_FALSE(open);
    // The path argument brings the proposed name in and takes the chosen path out, so the proposal
    // is kept before it is overwritten.
    offered = path;
    path = Path(L"saved.bin");
    return true;
  };
  ASSERT_TRUE(SaveBufferAs(ui_, nullptr, L"CON.bin", L"bin", "payload"));
  EXPECT_EQ(offered, L"_ON.bin");
  EXPECT_EQ(ReadBytes(Path(L"saved.bin")), "payload");
  // The mark lives in a named stream of the saved file. On a volume without streams the file is
  // still kept, and one message says that it has no mark.
  if (VolumeSupportsStreams(Path(L"saved.bin"))) {
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(ReadBytes(Path(L"saved.bin:Zone.Identifier")), kZoneMark);
  } else {
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], store_msg::kSavedWithoutMark);
  }
  ui_.chooseFile = [](HWND, std::wstring&, const std::wstring&, const std::wstring&, bool) {
    return false;
  };
  EXPECT_TRUE(SaveBufferAs(ui_, nullptr, L"x", L"", "y"));  // cancel is success
  ui_.chooseFile = [&](HWND, std::wstring& path, const std::wstring&, const std::wstring&, bool) {
    // This folder does not exist, so the write fails. Unlike a cancelled dialog, that must return
    // false.
    path = Path(L"no\\such\\folder.bin");
    return true;
  };
  EXPECT_FALSE(SaveBufferAs(ui_, nullptr, L"x", L"", "y"));
}

TEST_F(FileOutput, OpenInAttachmentFolderWritesMarksAndOpens) {
  EXPECT_FALSE(OpenInAttachmentFolder(ui_, nullptr, L"a.txt", "x"));  // no attachment folder set
  CurrentStoreSettings().AttachPath = L"attach";
  EXPECT_FALSE(OpenInAttachmentFolder(ui_, nullptr, L"", "x"));
  EXPECT_FALSE(OpenInAttachmentFolder(ui_, nullptr, L"..\\up.txt", "x"));
  const bool streams = VolumeSupportsStreams(folder_);
  for (int attachDelete : {0, 1}) {
    CurrentStoreSettings().AttachDelete = attachDelete;
    opened_.clear();
    shown_.clear();
    // Set again in each round, because the first one leaves IDNO behind on a volume without
    // streams.
    answer_ = IDYES;
    ASSERT_TRUE(OpenInAttachmentFolder(ui_, nullptr, L"a.txt", "content"));
    EXPECT_EQ(ReadBytes(Path(L"attach\\a.txt")), "content");
    // Nothing is left behind in the data folder.
    EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"attach"});
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], Path(L"attach\\a.txt"));
    EXPECT_EQ(shown_.size(), streams ? 0u : 1u);
    if (streams) continue;
    // Without streams the user is asked first; "No" removes the file again.
    EXPECT_EQ(shown_[0], store_msg::kConfirmOpenWithoutStreams);
    answer_ = IDNO;
    opened_.clear();
    // Declining counts as success, like cancelling a save: the call returns true although nothing
    // was opened.
    ASSERT_TRUE(OpenInAttachmentFolder(ui_, nullptr, L"a.txt", "content"));
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(Exists(Path(L"attach\\a.txt")));
  }
}

// The setting must be a plain relative path, with either slash as separator. Climbing, rooted,
// drive and server paths are refused, and so are a trailing slash, a stream name, "." and the
// empty string. "C:x" is relative to the current folder of drive C, so it also leaves the data
// folder.
TEST_F(FileOutput, AttachPathMustStayInsideTheDataFolder) {
  struct Case {
    const wchar_t* value;
    bool safe;
  } cases[] = {
      {L"attach", true},
      {L"a\\b", true},
      {L"a/b", true},
      {L"..", false},
      {L"..\\..", false},
      {L"a\\..\\..\\b", false},
      {L"\\rooted", false},
      {L"/rooted", false},
      {L"C:\\x", false},
      {L"C:x", false},
      {L"\\\\server\\s", false},
      {L"a\\", false},
      {L"a:stream", false},
      {L".", false},
      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeAttachPath(c.value), c.safe) << c.value;
  // A refused setting gives an empty folder name, which callers must check before they build a
  // path from it.
  EXPECT_EQ(AttachmentFolder(folder_, L"..\\.."), L"");
  EXPECT_EQ(AttachmentFolder(folder_, L"attach"), Path(L"attach"));

  CurrentStoreSettings().AttachPath = L"..\\outside";
  EXPECT_FALSE(OpenInAttachmentFolder(ui_, nullptr, L"a.txt", "content"));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], store_msg::kBadAttachPath);
  EXPECT_TRUE(opened_.empty());
  // The refusal must come before any folder or temporary file is created.
  EXPECT_TRUE(ListFolder(folder_).empty());
  EXPECT_FALSE(Exists(folder_ + L"..\\outside"));
}

TEST_F(FileOutput, ConfirmOpenUnmarkedRefusesOnStreamVolumes) {
  if (!VolumeSupportsStreams(folder_)) GTEST_SKIP() << "volume without named streams";
  EXPECT_FALSE(ConfirmOpenUnmarked(ui_, nullptr, Path(L"x.txt")));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], store_msg::kOpenCancelledNoMark);
}

TEST_F(FileOutput, TemporaryFilesWholeFilesAndDeletion) {
  std::optional<TempFile> a = CreateUniqueTempFile(folder_);
  std::optional<TempFile> b = CreateUniqueTempFile(folder_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  const std::wstring name = a->path.substr(folder_.size());
  // Only the length, 25 characters, and the prefix are fixed; the digits differ from file to file.
  EXPECT_EQ(name.size(), std::wstring(L"vl-01234567-89ab-cdef.tmp").size());
  EXPECT_EQ(name.substr(0, 3), L"vl-");
  // On Windows an open handle without delete sharing would make the deletion below fail.
  a->handle.Close();
  b->handle.Close();
  test::WriteBytes(Path(L"keep.txt"), "k");
  // A folder whose name fits the pattern shows that only files are deleted.
  CreateDirectoryW(Path(L"dir.tmp").c_str(), nullptr);
  ASSERT_TRUE(DeleteMatchingFiles(folder_, L"*.tmp"));
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::wstring>{L"dir.tmp", L"keep.txt"}));
  std::optional<std::string> bytes = ReadWholeFile(Path(L"keep.txt"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "k");
  EXPECT_EQ(bytes->c_str()[1], '\0');
  EXPECT_FALSE(ReadWholeFile(Path(L"dir.tmp")));
  EXPECT_FALSE(ReadWholeFile(Path(L"missing")));
}

// Each append adds CR LF even after a text that ends in LF, hence "line\n\r\n". The first 23 bytes
// are 12 for four Japanese characters, 2 for CR LF, 7 for the second line and 2 dashes of the
// separator.
TEST_F(FileOutput, LogAppendsLinesInUtf8) {
  ASSERT_TRUE(AppendToLog(folder_, kLogFileName, L"受信開始"));
  ASSERT_TRUE(AppendToLog(folder_, kLogFileName, L"line\n"));
  ASSERT_TRUE(AppendLogSeparator(folder_, kLogFileName, L"label"));
  const std::string log = ReadBytes(Path(kLogFileName));
  EXPECT_EQ(log.substr(0, 23), "\xE5\x8F\x97\xE4\xBF\xA1\xE9\x96\x8B\xE5\xA7\x8B\r\nline\n\r\n--");
  EXPECT_EQ(log.substr(log.size() - 10), " (label)\r\n");
}

}  // namespace
}  // namespace velmo
