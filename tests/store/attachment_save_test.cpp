// Saving attachments: safe names, free names that never overwrite, the zone mark, the
// refusal of incomplete messages, large-message parts through a temporary file.
#include "store/attachment_save.h"

#include <gtest/gtest.h>

#include "mime/codepage.h"
#include "mime/large_mail_reader.h"
#include "store/file_output.h"
#include "store/store_test_support.h"

namespace velmo {
namespace {

using test::ListFolder;
using test::ReadBytes;
using test::StoreTest;
using test::WriteBytes;

TEST(AttachmentName, SafeNames) {
  struct Row {
    const wchar_t* fileName;  // nullptr = none
    int position;
    const wchar_t* expected;
  } rows[] = {
      // The file-name cleaner defuses device names and trailing dots in place.
      {nullptr, 2, L"attachment-3.bin"},
      {L"", 0, L"attachment-1.bin"},
      {L"folder/", 0, L"attachment.bin"},
      {L"a\\b/c.txt", 0, L"c.txt"},
      {L"report. . ", 0, L"report____"},
      {L"CON", 0, L"_ON"},
      {L"con.txt", 0, L"_on.txt"},
      {L"Com1.tar.gz", 0, L"_om1.tar.gz"},
      {L"lpt9", 0, L"_pt9"},
      {L"CONOUT$.log", 0, L"_ONOUT$.log"},
      {L"conin$", 0, L"_onin$"},
      {L"COM0.txt", 0, L"COM0.txt"},
      {L"COM10.txt", 0, L"COM10.txt"},
      {L"報告書.pdf", 0, L"報告書.pdf"},
      // Characters the system code page lacks reach the file system as they are.
      {L"HasenundFrösche.txt", 0, L"HasenundFrösche.txt"},
      {L"nyan cat ✔.gif", 0, L"nyan cat ✔.gif"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.fileName ? row.fileName : L"(none)"));
    std::optional<std::wstring> name;
    if (row.fileName) name = row.fileName;
    EXPECT_EQ(AttachmentName(name, row.position), row.expected);
  }
  // Reserved characters never reach the file system, and long names are shortened with
  // their extension kept.
  const std::wstring cleaned = AttachmentName(L"a<b>c:d\"e|f?g*h.txt", 0);
  EXPECT_EQ(cleaned.find_first_of(L"<>:\"|?*\\/"), std::wstring::npos);
  const std::wstring shortened = AttachmentName(std::wstring(400, L'x') + L".pdf", 0);
  EXPECT_LE(shortened.size(), 206u);
  EXPECT_EQ(shortened.substr(shortened.size() - 4), L".pdf");
}

class AttachmentSave : public StoreTest {};

// "a.txt" is already taken on disk, so the two entries of that name get " (2)" and " (3)". The
// number goes before the extension, but ".profile" counts as a stem without one and becomes
// ".profile (2)". The entry with empty data is still saved, which makes five.
TEST_F(AttachmentSave, UniqueNamesNeverOverwrite) {
  WriteBytes(Path(L"a.txt"), "mine");
  // folder_ ends with a separator. It is cut off here because the save functions add their own
  // backslash, as the expected path below shows.
  const std::wstring folder = folder_.substr(0, folder_.size() - 1);
  const std::vector<AttachmentEntry> entries = {{L"a.txt", "first", 0},
                                                {L"a.txt", "second", 1},
                                                {L".profile", "p1", 2},
                                                {L".profile", "p2", 3},
                                                {L"b.bin", "", 4}};
  const SaveAllResult result = SaveEntriesInFolder(folder, entries);
  EXPECT_EQ(result.saved, 5);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(ReadBytes(Path(L"a.txt")), "mine");
  EXPECT_EQ(ReadBytes(Path(L"a (2).txt")), "first");
  EXPECT_EQ(ReadBytes(Path(L"a (3).txt")), "second");
  EXPECT_EQ(ReadBytes(Path(L".profile (2)")), "p2");
  EXPECT_EQ(result.paths[0], folder + L"\\a (2).txt");
  // Every written file carries the mark, or the caller learns that it does not.
  if (VolumeSupportsStreams(folder_)) {
    EXPECT_EQ(result.markFailed, 0);
    for (const std::wstring& path : result.paths)
      EXPECT_EQ(ReadBytes(path + L":Zone.Identifier"), kZoneMark);
  } else {
    // Without stream support the mark fails for the five files, yet they still count as saved and
    // not as failed.
    EXPECT_EQ(result.markFailed, 5);
  }
  // The fields are 2 saved, 1 failed and 0 unmarked. The zero adds no line to the text.
  EXPECT_EQ(SaveAllSummary({2, 1, 0, {}}), L"保存しました: 2件\n保存できなかったファイル: 1件");

  // Too long for the folder, or no such folder: a failure, nothing written.
  const WrittenFile tooLong =
      WriteUniqueInFolder(folder, {std::wstring(250, L'y') + L".txt", "x", 0});
  EXPECT_FALSE(tooLong.ok);
  EXPECT_FALSE(WriteUniqueInFolder(folder + L"\\missing", {L"b.txt", "x", 0}).ok);
  // Six is the original "a.txt" plus the five saved entries, so neither failed write left a file.
  EXPECT_EQ(ListFolder(folder_).size(), 6u);
}

// Wraps a raw body as a received multipart item. The boundary is fixed, so bodies passed in must
// separate their parts with "--b". Passing false for download makes an item whose content was not
// fetched.
MailItem Received(const std::string& body, bool download = true) {
  MailItem item;
  item.Body = body;
  item.ContentType = L"multipart/mixed; boundary=\"b\"";
  item.Multipart = 1;
  item.Download = download ? 1 : 0;
  return item;
}

// The plain text part is the message text and is not collected. The image counts as an attachment
// even without a Content-Disposition, and its fallback number is 1 although it is the second part,
// because attachments are counted and not parts.
TEST_F(AttachmentSave, CollectsDecodedAttachmentsOrRefusesIncompleteMessages) {
  const std::string body =
      "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"n.txt\"\r\n"
      "\r\n..dotted\r\n--b--\r\n";
  AttachmentList list = CollectAttachments(Received(body));
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].name, L"attachment-1.bin");
  // "AAEC" decodes to the bytes 0, 1, 2. The explicit length is needed because the literal starts
  // with a NUL, which would otherwise give an empty string.
  EXPECT_EQ(list.entries[0].data, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(list.entries[1].name, L"n.txt");
  // The stored body still has its dot-stuffing, so collecting must take one leading dot off
  // "..dotted".
  EXPECT_EQ(list.entries[1].data, ".dotted");

  // Three ways to be incomplete: not downloaded, cut off before the last part's content and
  // closing boundary, and a base64 part with "*" in it. One bad part refuses the whole message, so
  // no partial list comes back.
  for (const MailItem& item :
       {Received(body, false), Received(body.substr(0, body.find("..dotted"))),
        Received("--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                 "AA*C\r\n--b--\r\n")}) {
    list = CollectAttachments(item);
    EXPECT_FALSE(list.ok);
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(list.error, attach_msg::kIncomplete);
  }
  // No attachments at all is success with nothing to do.
  list = CollectAttachments(Received("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n"));
  EXPECT_TRUE(list.ok);
  EXPECT_TRUE(list.entries.empty());
}

TEST_F(AttachmentSave, OpenedNamesAndDeletingAttachments) {
  MimePart png;
  png.ContentType = "image/png";
  const std::wstring name = OpenedAttachmentName(png, "abc");
  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72: bytes 1, 5, 9 and 13.
  EXPECT_EQ(name, L"903CD628.png");
  MimePart unknown;
  unknown.ContentType = "application/x-unknown-thing";
  EXPECT_EQ(OpenedAttachmentName(unknown, "abc"), L"application_x-unknown-thing");
  MimePart named;
  named.FileName = L"請求書.js";
  EXPECT_EQ(OpenedAttachmentName(named, ""), L"請求書.js");
  // Opening decodes as the walk does: the encoding name without blanks, uuencode too.
  struct Opened {
    const char* encoding;
    const char* content;
    const char* bytes;
  } opened[] = {
      {"base64 ", "YWJj", "abc"},
      {"x-uuencode", "begin 644 c\r\n#0V%T\r\nend", "Cat"},
      {"Quoted-Printable", "a=3Db", "a=b"},
  };
  for (const Opened& row : opened) {
    MimePart part;
    part.Encoding = row.encoding;
    EXPECT_EQ(DecodeForOpening(row.content, part), row.bytes) << row.encoding;
  }

  MailItem item = Received(
      "--b\r\nContent-Type: image/png\r\n\r\nAAEC\r\n--b\r\nContent-Type: text/plain; "
      "charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b--\r\n");
  ASSERT_TRUE(DeleteAttachments(item));
  EXPECT_EQ(*item.Body, "YWJj");
  EXPECT_EQ(*item.ContentType, L"text/plain; charset=UTF-8");
  EXPECT_EQ(*item.Encoding, L"base64");
  EXPECT_EQ(*item.Attach, L"_");
  MailItem noText = Received("--b\r\nContent-Type: image/png\r\n\r\nAAEC\r\n--b--\r\n");
  EXPECT_FALSE(DeleteAttachments(noText));
  EXPECT_EQ(*noText.ContentType, L"multipart/mixed; boundary=\"b\"");
}

TEST_F(AttachmentSave, LargePartsGoThroughATemporaryFile) {
  const std::wstring mail = Path(L"large.eml");
  // The PDF part is valid base64. The zip part has "=" in the middle of its group of four, so
  // decoding it must fail.
  WriteBytes(mail,
             "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
             "\r\nbody\r\n--b\r\nContent-Type: application/pdf; name=doc.pdf\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b\r\n"
             "Content-Type: application/zip; name=bad.zip\r\nContent-Transfer-Encoding: base64\r\n"
             "\r\nAA=C\r\n--b--\r\n");
  std::unique_ptr<LargeMailReader> reader = OpenLargeMail(mail);
  ASSERT_TRUE(reader);
  const std::vector<LargeAttachment> list = LargeAttachments(*reader);
  // The broken zip is listed too. Its bad base64 only shows when the part is written.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, L"doc.pdf");
  const std::wstring out = folder_ + L"out";
  CreateDirectoryW(out.c_str(), nullptr);
  WriteBytes(out + L"\\doc.pdf", "existing");
  const SaveAllResult result = SaveLargePartsInFolder(*reader, out);
  // The failure of one part does not undo the part that was saved.
  EXPECT_EQ(result.saved, 1);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(ReadBytes(out + L"\\doc.pdf"), "existing");
  EXPECT_EQ(ReadBytes(out + L"\\doc (2).pdf"), std::string("\x00\x01\x02", 3));
  // The malformed part left no file behind, not even a temporary one.
  if (VolumeSupportsStreams(out)) {
    EXPECT_EQ(ListFolder(out), (std::vector<std::wstring>{L"doc (2).pdf", L"doc.pdf"}));
  } else {
    EXPECT_EQ(ListFolder(out).size(), 2u);
  }
  // A position in the attachment list is not a position in Parts(), so the part has to be looked
  // up through partIndex.
  const LargeMailPart& pdf = reader->Parts()[list[0].partIndex];
  // Zero means success. The last argument decides whether an existing target may be replaced: with
  // false the call fails and the old content stays.
  EXPECT_NE(WriteLargePartAtomically(*reader, pdf, out + L"\\doc.pdf", false), 0u);
  EXPECT_EQ(ReadBytes(out + L"\\doc.pdf"), "existing");
  EXPECT_EQ(WriteLargePartAtomically(*reader, pdf, out + L"\\doc.pdf", true), 0u);
  EXPECT_EQ(ReadBytes(out + L"\\doc.pdf"), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(ListFolder(out).size(), 2u);
}

}  // namespace
}  // namespace velmo
