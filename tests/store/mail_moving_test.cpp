// Import and export of messages: the mbox splitter fed in every split, the stored form of
// a file, damaged and duplicate messages, cancel, and the written mbox and .eml files.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/mail_export.h"
#include "store/mail_import.h"
#include "store/mbox_reader.h"
#include "store/messages.h"
#include "store_test_support.h"

namespace velmo {
namespace {

std::vector<MboxMessage> Split(std::string_view bytes, size_t piece, size_t limit = 1 << 20) {
  MboxSplitter splitter(limit);
  std::vector<MboxMessage> out;
  const MboxSplitter::Sink sink = [&](MboxMessage& m) {
    out.push_back(m);
    return true;
  };
  for (size_t at = 0; at < bytes.size(); at += piece) splitter.Feed(bytes.substr(at, piece), sink);
  splitter.Finish(sink);
  return out;
}

constexpr std::string_view kMbox =
    "From a@x Mon Jan  4 00:00:00 2027\n"
    "Subject: one\n"
    "\n"
    ">From quoted once\n"
    ">>From quoted twice\n"
    ".dot\n"
    "\n"
    "From b@x Mon Jan  4 00:00:00 2027\r\n"
    "Subject: two\r\n"
    "\r\n"
    "last line without end";

TEST(MboxSplitter, SameMessagesForEverySplitOfTheInput) {
  const std::vector<MboxMessage> whole = Split(kMbox, kMbox.size());
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].text,
            "Subject: one\r\n\r\nFrom quoted once\r\n>From quoted twice\r\n..dot\r\n");
  EXPECT_EQ(whole[0].number, 1);
  EXPECT_EQ(whole[0].offset, 0u);
  EXPECT_EQ(whole[1].text, "Subject: two\r\n\r\nlast line without end\r\n");
  EXPECT_EQ(whole[1].offset, kMbox.find("From b@x"));
  for (size_t piece : std::vector<size_t>{1, 2, 3, 7, 64}) {
    const std::vector<MboxMessage> split = Split(kMbox, piece);
    ASSERT_EQ(split.size(), 2u) << piece;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(split[i].text, whole[i].text) << piece;
      EXPECT_EQ(split[i].offset, whole[i].offset) << piece;
    }
  }
}

TEST(MboxSplitter, OversizedMessagesAndLinesAreMarkedAndTheRestGoesOn) {
  const std::string big = "From a@x\nSubject: big\n\n" + std::string(300, 'x') + "\n" +
                          "From b@x\nSubject: small\n\nok\n" + "From c@x\n" +
                          std::string(300, 'y') + "\nFrom d@x\nSubject: after\n\nok\n";
  for (size_t piece : std::vector<size_t>{1, 50, big.size()}) {
    const std::vector<MboxMessage> m = Split(big, piece, 100);
    ASSERT_EQ(m.size(), 4u) << piece;
    EXPECT_TRUE(m[0].tooLarge);
    EXPECT_EQ(m[1].text, "Subject: small\r\n\r\nok\r\n");
    EXPECT_TRUE(m[2].tooLarge) << piece;
    EXPECT_EQ(m[3].text, "Subject: after\r\n\r\nok\r\n") << piece;
    EXPECT_EQ(m[3].number, 4);
  }
}

TEST(MboxSplitter, TextBeforeTheFirstSeparator) {
  EXPECT_EQ(Split("\n\nFrom a@x\nSubject: s\n\nb\n", 5).size(), 1u);
  const std::vector<MboxMessage> m = Split("Subject: stray\n\nFrom a@x\nSubject: s\n\nb\n", 4);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text, "Subject: stray\r\n");
}

TEST(StoredForm, LineEndsAndDots) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"A: 1\n\n.x\nend", "A: 1\r\n\r\n..x\r\nend\r\n"},
      {"A: 1\r\n\r\nb\r\n", "A: 1\r\n\r\nb\r\n"},
      {"A: 1\r\rb\n", "A: 1\r\rb\r\n"},  // a lone CR is not a line end
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredFormOfFile(c.in), c.out) << c.in;
}

TEST(ImportDamage, WhatCannotBeTaken) {
  struct Case {
    std::string_view text;
    const wchar_t* reason;
  } cases[] = {
      {"Subject: fine\r\n\r\nbody\r\n", L""},
      {"X-Only-Header: fine\r\n", L""},
      {"\r\n\r\n", store_msg::kImportEmpty},
      {"no header here\r\n\r\nbody\r\n", store_msg::kImportNoHeader},
      {": empty name\r\n", store_msg::kImportNoHeader},
      {std::string_view("Subject: a\0b\r\n\r\n", 16), store_msg::kImportBadHeader},
      {std::string_view("Subject: a\r\n\r\nbody \0 is fine\r\n", 29), L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ImportDamage(c.text), c.reason) << c.text;
}

TEST(MboxSplitter, MutatedInputNeverLosesOrInventsBytesBeyondTheLimit) {
  const std::string good = std::string(kMbox) + "\nFrom c@x\nSubject: three\n\n>>From x\n";
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::string bytes = good;
    for (int e = 0; e < 1 + static_cast<int>(random() % 4) && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = "\r\n>F. \0"[random() % 7];
          break;
        case 1:
          bytes.erase(at, 1 + random() % 8);
          break;
        case 2:
          bytes.insert(at, "From ");
          break;
        default:
          bytes.resize(at);
          break;
      }
    }
    const std::vector<MboxMessage> messages = Split(bytes, 1 + random() % 9, 64);
    for (const MboxMessage& m : messages) {
      EXPECT_LE(m.text.size(), 64u);
      EXPECT_LT(m.offset, bytes.size() + 1);
      ImportDamage(m.text);
    }
  }
}

TEST(AcceptsImport, SaveBoxAndPop3AccountsOnly) {
  MailBox pop, imap;
  imap.ReceiveProtocol = 1;
  EXPECT_TRUE(AcceptsImport(pop, 0));
  EXPECT_FALSE(AcceptsImport(pop, 1));  // the send box holds outgoing mail
  EXPECT_TRUE(AcceptsImport(pop, 2));
  EXPECT_FALSE(AcceptsImport(imap, 3));  // its next check would drop what the server lacks
}

class MailMovingTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder(); }
  void TearDown() override { test::RemoveTree(folder_); }
  std::wstring Path(const wchar_t* name) const { return folder_ + L"\\" + name; }
  std::wstring folder_;
};

std::string Message(int n, const char* id) {
  return "From x@example.jp Mon Jan  4 00:00:00 2027\n"
         "From: x@example.jp\nSubject: m" +
         std::to_string(n) + "\nMessage-Id: " + id +
         "\nDate: Mon, 04 Jan 2027 09:00:00 +0900\n\nbody " + std::to_string(n) + "\n\n";
}

TEST_F(MailMovingTest, DamagedMessageReportedWithItsPlaceAndTheRestImported) {
  const std::string mbox = Message(1, "<1@x>") + "From y\n\x01 garbage\n\n" + Message(3, "<3@x>");
  test::WriteBytes(Path(L"in.mbox"), mbox);
  MailBox box;
  MailImporter importer(box, {}, nullptr);
  importer.ImportFiles({Path(L"in.mbox")});
  const ImportReport& report = importer.Report();
  EXPECT_EQ(report.imported, 2);
  EXPECT_EQ(report.damaged, 1);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].number, 2);
  EXPECT_EQ(report.problems[0].offset, Message(1, "<1@x>").size());
  EXPECT_NE(ImportSummary(report).find(L"(2 通目、位置 "), std::wstring::npos);
  ASSERT_EQ(box.ItemCount(), 2);
  const MailItem& first = *box.Items[0];
  EXPECT_EQ(*first.Subject, L"m1");
  EXPECT_EQ(*first.Body, "body 1\r\n");
  EXPECT_EQ(first.Status, kItemUnread);
  EXPECT_EQ(first.Download, 1);
  EXPECT_EQ(first.ReceivedAt, ArrivalTimeOfDate("Mon, 04 Jan 2027 09:00:00 +0900"));
  // 2027-01-04 00:00:00 UTC as a FILETIME count.
  EXPECT_EQ(first.ReceivedAt, 134434944000000000ull);
  EXPECT_EQ(box.Items[0]->NextNo, 0);  // the thread order is rebuilt
}

TEST_F(MailMovingTest, DuplicatesSkippedOnlyWhenAsked) {
  test::WriteBytes(Path(L"a.mbox"),
                   Message(1, "<1@x>") + Message(2, "<2@x>") + Message(3, "<1@x>"));
  for (bool skip : {false, true}) {
    MailBox box;
    ImportOptions options;
    options.skipDuplicates = skip;
    MailImporter importer(box, options, nullptr);
    importer.ImportFiles({Path(L"a.mbox"), Path(L"a.mbox")});
    EXPECT_EQ(importer.Report().imported, skip ? 2 : 6);
    EXPECT_EQ(importer.Report().duplicates, skip ? 4 : 0);
  }
}

TEST_F(MailMovingTest, CancelKeepsWhatWasImported) {
  std::string mbox;
  const char* const ids[] = {"<0@x>", "<1@x>", "<2@x>", "<3@x>", "<4@x>"};
  for (int i = 0; i < 5; ++i) mbox += Message(i, ids[i]);
  test::WriteBytes(Path(L"c.mbox"), mbox);
  MailBox box;
  int calls = 0;
  MailImporter importer(box, {}, [&](const ImportStatus& status) {
    EXPECT_EQ(status.imported, calls + 1);
    return ++calls < 4;
  });
  importer.ImportFiles({Path(L"c.mbox"), Path(L"c.mbox")});
  EXPECT_TRUE(importer.Report().cancelled);
  EXPECT_EQ(box.ItemCount(), 4);
  EXPECT_EQ(importer.Report().imported, 4);
}

TEST_F(MailMovingTest, FolderOfEmlFilesInNameOrder) {
  CreateDirectoryW(Path(L"in").c_str(), nullptr);
  test::WriteBytes(Path(L"in\\b.eml"), "Subject: b\n\nbee\n");
  test::WriteBytes(Path(L"in\\a.EML"), "Subject: a\r\n\r\nay\r\n");
  test::WriteBytes(Path(L"in\\notes.txt"), "Subject: not mail\n\n");
  test::WriteBytes(Path(L"in\\empty.eml"), "");
  const std::vector<std::wstring> files = ImportFileList({Path(L"in")});
  ASSERT_EQ(files.size(), 3u);
  MailBox box;
  MailImporter importer(box, {}, nullptr);
  importer.ImportFiles(files);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(*box.Items[0]->Subject, L"a");
  EXPECT_EQ(*box.Items[1]->Body, "bee\r\n");
  EXPECT_EQ(importer.Report().damaged, 1);  // the empty one
  MailImporter missing(box, {}, nullptr);
  missing.ImportFiles({Path(L"nothing.eml")});
  EXPECT_EQ(missing.Report().unreadableFiles, 1);
}

TEST_F(MailMovingTest, ExportedMboxReadsBackTheSame) {
  MailBox box;
  test::WriteBytes(Path(L"in.eml"),
                   "From: A <a@example.jp>\nSubject: s\nMessage-Id: <m@x>\n\n"
                   "From here\n>From there\n..two dots\n.\n\nend\n");
  MailImporter importer(box, {}, nullptr);
  importer.ImportFiles({Path(L"in.eml")});
  ASSERT_EQ(box.ItemCount(), 1);
  auto pending = std::make_unique<MailItem>();  // header only: nothing whole to write
  pending->Subject = L"pending";
  box.Items.push_back(std::move(pending));
  std::vector<const MailItem*> items = {box.Items[0].get(), box.Items[1].get()};
  ExportReport report;
  ASSERT_TRUE(ExportMbox(items, Path(L"out.mbox"), nullptr, report));
  EXPECT_EQ(report.written, 1);
  EXPECT_EQ(report.skipped, 1);
  const std::string written = test::ReadBytes(Path(L"out.mbox"));
  EXPECT_EQ(written.rfind("From a@example.jp ", 0), 0u) << written;
  EXPECT_NE(written.find("\r\n>From here\r\n>>From there\r\n..two dots\r\n.\r\n\r\nend\r\n\n"),
            std::string::npos)
      << written;
  MailBox again;
  MailImporter reader(again, {}, nullptr);
  reader.ImportFiles({Path(L"out.mbox")});
  ASSERT_EQ(again.ItemCount(), 1);
  EXPECT_EQ(*again.Items[0]->Body, *box.Items[0]->Body);
  EXPECT_EQ(*again.Items[0]->From, L"A <a@example.jp>");
}

TEST_F(MailMovingTest, CancelledOrFailedMboxExportLeavesTheFileAsItWas) {
  test::WriteBytes(Path(L"keep.mbox"), "old");
  MailItem item;
  item.Body = "x\r\n";
  std::vector<const MailItem*> items = {&item, &item};
  ExportReport report;
  EXPECT_FALSE(ExportMbox(
      items, Path(L"keep.mbox"), [](int, int) { return false; }, report));
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(test::ReadBytes(Path(L"keep.mbox")), "old");
  EXPECT_EQ(test::ListFolder(folder_), std::vector<std::wstring>{L"keep.mbox"});
  ExportReport failed;
  EXPECT_FALSE(ExportMbox(items, Path(L"no-such-folder\\x.mbox"), nullptr, failed));
  EXPECT_EQ(failed.error, store_msg::kExportWriteFailed);
}

TEST_F(MailMovingTest, EmlNamesAreSafeAndUnique) {
  MailItem a, b, c;
  a.Subject = L"CON";
  b.Subject = L"re: a/b?";
  a.Body = b.Body = c.Body = "x\r\n";
  std::vector<const MailItem*> items = {&a, &b, &b, &c};
  ExportReport report;
  ASSERT_TRUE(ExportEmlFolder(items, Path(L"out"), nullptr, report));
  EXPECT_EQ(test::ListFolder(Path(L"out")),
            (std::vector<std::wstring>{L"_ON.eml", L"re_ a_b_ (2).eml", L"re_ a_b_.eml",
                                       L"件名なし.eml"}));
}

TEST(ExportMessageText, KeptHeaderNamesTheDecodedEncodingAgain) {
  MailItem item;
  const std::string header =
      "Subject: s\r\nMessage-Id: <k@x>\r\nContent-Type: text/plain\r\n"
      "Content-Transfer-Encoding:\r\n base64\r\n\r\n";
  item.MessageId = L"<k@x>";
  item.Body = header + "decoded text\r\n";
  EXPECT_EQ(ExportMessageText(item),
            "Subject: s\r\nMessage-Id: <k@x>\r\nContent-Type: text/plain\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\ndecoded text\r\n");
  item.MessageId = L"<other@x>";  // a body that only looks like a header is not one
  EXPECT_EQ(ExportMessageText(item), "Message-ID: <other@x>\r\n\r\n" + *item.Body);
}

}  // namespace
}  // namespace velmo
