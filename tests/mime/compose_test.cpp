/*
 * Checks the sending side of mail composition, from typed text to a finished header and body. Body
 * text is wrapped, has its "From:" lines and leading dots escaped, and is converted to the body
 * charset; that stored form is then given a transfer encoding, framed as multipart when there are
 * attachments, and joined to header fields. Since the stored form already has its dots doubled, a
 * transfer encoding that hides the dots must undo that. Several expected byte strings are
 * Shift_JIS, so the results rely on a Japanese system code page. The attachment tests work on real
 * files in a temporary folder.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/compose_body.h"
#include "mime/compose_header.h"
#include "mime/compose_messages.h"
#include "mime/compose_text.h"
#include "mime/encoded_word.h"
#include "mime/transfer.h"

namespace velmo {
namespace {

// Splits at CRLF pairs only, so a lone CR or LF stays inside a line. Text with n breaks gives n +
// 1 entries: empty text gives one empty line, and text ending in CRLF gives an empty last one.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Runs the wrapper and its length counterpart on the same input. Both must agree on the size for
// each text tried here, so a change to the wrapping rules has to be made in both.
std::wstring Wrap(const std::wstring& text, int column = 70, bool quotationBreak = true) {
  const LineBreakSets sets;
  const std::wstring out = WrapBodyText(text, L">", column, quotationBreak, sets);
  EXPECT_EQ(WrapBodyTextLength(text, L">", column, quotationBreak, sets), out.size());
  return out;
}

std::wstring Repeat(const std::wstring& piece, int n) {
  std::wstring out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(WrapBodyText, AsciiWordsBreakAtWordBoundariesOnly) {
  const std::wstring letters(80, L'x');
  EXPECT_EQ(Wrap(letters), letters);  // one word is never cut

  // Each piece is ten columns, so seven of them fill 70 exactly, trailing blank included. No blank
  // falls past the margin, which is why joining the lines gives back the input unchanged.
  const std::wstring words = Repeat(L"ab cde fg ", 30);
  const std::wstring wrapped = Wrap(words);
  const auto lines = Lines(wrapped);
  ASSERT_GT(lines.size(), 3u);
  for (const std::wstring& line : lines) {
    EXPECT_LE(line.size(), 70u) << line;
    EXPECT_NE(line.front(), L' ');
  }
  // Nothing but the inserted line breaks differs.
  std::wstring joined;
  for (const std::wstring& line : lines) joined += line;
  EXPECT_EQ(joined, words);
}

// Wide characters count as two columns. 35 of them fill the margin at 70, and a following "。" is
// still allowed to reach 72 before the break comes.
TEST(WrapBodyText, JapaneseHangingAndMustNotEndClasses) {
  // 34 double-byte characters reach column 68; "「" would end at 70 exactly: it moves on.
  const std::wstring a34 = Repeat(L"あ", 34);
  EXPECT_EQ(Wrap(a34 + L"「い」"), a34 + L"\r\n「い」");
  // "。" may hang past the margin; an ordinary character may not.
  const std::wstring a35 = Repeat(L"あ", 35);
  EXPECT_EQ(Wrap(a35 + L"。い"), a35 + L"。\r\nい");
  EXPECT_EQ(Wrap(a35 + L"い"), a35 + L"\r\nい");
  // Single-byte classes: ")" hangs, "(" does not end a line.
  const std::wstring x69 = std::wstring(68, L'-') + L" ";
  EXPECT_EQ(Wrap(x69 + L"("), x69 + L"\r\n(");
  EXPECT_EQ(Wrap(std::wstring(70, L'-') + L")"), std::wstring(70, L'-') + L")");
  // Mixed widths are counted in bytes: 68 single-byte + one double-byte = 70 fits.
  EXPECT_EQ(Wrap(std::wstring(68, L'-') + L"あ"), std::wstring(68, L'-') + L"あ");
}

// Blanks that fall past the margin vanish into the break, and the break is written even when
// nothing follows them. A tab is not dropped: after 66 characters it passes column 70, so it moves
// to the next line together with the "z", while a margin of 80 leaves room for both.
TEST(WrapBodyText, SpacesAtABreakAreDroppedAndTabsCountToEight) {
  EXPECT_EQ(Wrap(std::wstring(70, L'-') + L"   -"), std::wstring(70, L'-') + L"\r\n-");
  EXPECT_EQ(Wrap(std::wstring(70, L'-') + L"   "), std::wstring(70, L'-') + L"\r\n");
  EXPECT_EQ(Wrap(std::wstring(66, L'-') + L"\tz"), std::wstring(66, L'-') + L"\r\n\tz");
  EXPECT_EQ(Wrap(std::wstring(66, L'-') + L"\tz", 80), std::wstring(66, L'-') + L"\tz");
}

TEST(WrapBodyText, QuotedLinesStayWholeWhenAsked) {
  // The quoted line is 199 columns long, far past the margin. Passing true for quotationBreak
  // leaves it whole because it starts with the ">" prefix; passing false cuts it like other text.
  const std::wstring quoted = L">" + Repeat(L"ab ", 66) + L"\r\n";
  const std::wstring text = quoted + Repeat(L"ab ", 30);
  const std::wstring kept = Wrap(text);
  EXPECT_TRUE(kept.starts_with(quoted));
  EXPECT_EQ(Lines(kept).size(), 3u);  // the quoted line, then two wrapped lines
  EXPECT_GT(Lines(Wrap(text, 70, false)).size(), 4u);
  // A column of 0 turns wrapping off altogether.
  EXPECT_EQ(Wrap(text, 0), text);
}

// "From:" and "from:" at the start of a line gain a ">", while "FROM x" does not. A leading dot is
// doubled even on a last line that holds nothing else, and a dot further along is left alone. The
// length function must count the same additions.
TEST(EscapeBodyLines, ProtectsFromLinesAndStuffsDots) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"From: me\r\nfrom:you\r\nFROM x", L">From: me\r\n>from:you\r\nFROM x"},
      {L".\r\n..a\r\nb.c\r\n.", L"..\r\n...a\r\nb.c\r\n.."},
      {L"", L""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(EscapeBodyLines(in), out) << in;
    EXPECT_EQ(EscapeBodyLinesLength(in), out.size());
  }
}

TEST(PrepareStoredBody, WrapsProtectsAndConvertsToTheBodyCharset) {
  ComposeSettings settings;
  const std::wstring text = L".日本語\r\nFrom: 山田";
  // Escaping changes the text before the charset conversion, so the doubled dot stands ahead of
  // the first escape sequence. Each line switches back to ASCII before its CRLF or the end of the
  // text.
  const std::string jis = PrepareStoredBody(text, L"ISO-2022-JP", settings);
  EXPECT_EQ(jis, "..\x1b$BF|K\\8l\x1b(B\r\n>From: \x1b$B;3ED\x1b(B");
  EXPECT_EQ(PrepareStoredBody(text, L"UTF-8", settings), ToUtf8(L"..日本語\r\n>From: 山田"));
  // A charset the platform does not know falls back to the system code page.
  EXPECT_EQ(PrepareStoredBody(L"日本", L"x-unknown-charset", settings), "\x93\xfa\x96\x7b");
}

TEST(EncodeBodyForSending, TransferEncodingFollowsTheBytesAndTheCode) {
  // The input is in stored form, with the leading dot already doubled. Pure ASCII is declared 7bit
  // and passes through unchanged for each of the codes 0 to 3, even those that ask for base64 or
  // quoted-printable.
  const std::string ascii = "..dot line\r\nplain\r\n";
  for (int code = 0; code <= 3; ++code) {
    const EncodedBody body = EncodeBodyForSending(ascii, L"US-ASCII", code);
    EXPECT_EQ(body.transferEncoding, "7bit") << code;
    EXPECT_EQ(body.text, ascii);
    EXPECT_EQ(body.contentType, "text/plain; charset=\"US-ASCII\"");
  }
  const std::string utf8 = "..\xe6\x97\xa5\r\nline\r\n";
  // 8-bit bytes are never declared 7bit, whatever the code says.
  EXPECT_EQ(EncodeBodyForSending(utf8, L"UTF-8", 0).transferEncoding, "8bit");
  EXPECT_EQ(EncodeBodyForSending(utf8, L"UTF-8", 0).text, utf8);
  const EncodedBody eight = EncodeBodyForSending(utf8, L"UTF-8", 1);
  EXPECT_EQ(eight.transferEncoding, "8bit");
  EXPECT_EQ(eight.text, utf8);
  // base64 carries the single dot the recipient must see.
  const EncodedBody b64 = EncodeBodyForSending(utf8, L"UTF-8", 2);
  EXPECT_EQ(b64.transferEncoding, "base64");
  // SMTP strips a doubled dot only where it sees one at the start of a line. Base64 hides it, so
  // the second dot has to be removed before encoding or the reader would get two.
  EXPECT_EQ(Base64Decode(b64.text), ".\xe6\x97\xa5\r\nline\r\n");
  // quoted-printable stays stuffed: SMTP removes the second dot.
  const EncodedBody qp = EncodeBodyForSending(utf8, L"UTF-8", 3);
  EXPECT_EQ(qp.transferEncoding, "quoted-printable");
  EXPECT_EQ(qp.text, "..=E6=97=A5\r\nline\r\n");
}

// Header and body codes must each lie in 0 to 3, and one bad code rejects the pair whichever side
// it is on. The error text stays empty when the pair is accepted.
TEST(OutgoingEncodings, OnlyTheFourTransferEncodingCodesAreAccepted) {
  struct Case {
    int head, body;
    bool accepted;
  };
  const Case cases[] = {{2, 0, true},   {3, 3, true},  {0, 1, true},   {2, 4, false},
                        {2, -1, false}, {4, 2, false}, {-1, 2, false}, {2, 100, false}};
  for (const Case& c : cases) {
    std::wstring error;
    EXPECT_EQ(CheckOutgoingEncodings(c.head, c.body, error), c.accepted) << c.head << " " << c.body;
    EXPECT_EQ(error, c.accepted ? L"" : compose_text::kBadEncoding) << c.head << " " << c.body;
  }
  // Sending refuses such a message too, rather than guessing an encoding.
  OutgoingFields f;
  f.MailAddress = L"a@example.jp";
  f.To = L"b@example.jp";
  f.Body = "\xe6\x97\xa5\r\n";
  // The rest of the message is filled in, so the code 7 is what makes the build fail.
  f.BodyEncoding = 7;
  int anchor = 0;
  OutgoingMessage m;
  std::wstring error;
  EXPECT_EQ(BuildOutgoingMessage(f, ComposeSettings(), &anchor, m, error), kComposeBadEncoding);
  EXPECT_EQ(error, compose_text::kBadEncoding);
}

// 1000 bytes become 1336 base64 characters, which need 18 lines of at most 76. The decoder has to
// skip the line breaks to give the same bytes back. The last check uses a 400-character charset
// name to show that the content type is capped at 255.
TEST(EncodeBodyForSending, LongBase64IsCutInto76ColumnLines) {
  const std::string body(1000, '\xa4');
  const EncodedBody b64 = EncodeBodyForSending(body, L"Shift_JIS", 2);
  for (const std::wstring& line : Lines(FromSystem(b64.text))) EXPECT_LE(line.size(), 76u);
  EXPECT_EQ(Base64Decode(b64.text), body);
  EXPECT_LE(EncodeBodyForSending("\xff", std::wstring(400, L'x'), 1).contentType.size(), 255u);
}

// Gives each test an empty folder under the temp path, named after the process id so that parallel
// runs do not collide. Files have to be created through Make or MakeLarge, which record the paths
// that TearDown deletes.
class Attachments : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // GetTempPathW returns a path that ends in a backslash, so the folder name is appended
    // directly.
    folder_ = std::wstring(base) + L"velmo-compose-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    // Files go first, because RemoveDirectoryW removes a folder only when it is empty.
    for (const std::wstring& f : files_) DeleteFileW(f.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring Make(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = folder_ + L"\\" + name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The handle was opened with share mode 0, so nobody else can open the file until it is closed
    // here.
    CloseHandle(h);
    files_.push_back(path);
    return path;
  }
  // A file of the given size without writing its bytes.
  std::wstring MakeLarge(const std::wstring& name, LONGLONG size) {
    const std::wstring path = folder_ + L"\\" + name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = size;
    // Moving the file pointer and then setting the end of file there fixes the length without a
    // single write.
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    files_.push_back(path);
    return path;
  }
  // The list holds paths separated by "|". An encodeType of 0 writes RFC 2231 file name parameters
  // and 1 writes encoded words. The date is fixed and its time fields stay zero, so repeated
  // builds see the same moment.
  int Build(const std::wstring& list, int encodeType, Multipart& out) {
    SYSTEMTIME now = {};
    now.wYear = 2026;
    now.wMonth = 11;
    now.wDay = 5;
    return BuildMultipart(list, "text/plain; charset=\"UTF-8\"", "7bit", "hello\r\n",
                          AttachmentNaming{encodeType, L"UTF-8", 2}, now, out);
  }
  std::wstring folder_;
  std::vector<std::wstring> files_;
};

// The base64 content of the part whose header holds `marker`.
std::string PartContent(const std::string& body, const std::string& marker) {
  const size_t at = body.find(marker);
  // The part's header ends at the first empty line after the marker, and adding 4 steps over its
  // two CRLF pairs. The base64 text then runs up to the next empty line.
  const size_t start = body.find("\r\n\r\n", at) + 4;
  return Base64Decode(body.substr(start, body.find("\r\n\r\n", start) - start));
}

TEST_F(Attachments, BothNameFormsAndTheExactBytes) {
  std::string binary;
  // 7 shares no factor with 256, so the bytes run through all 256 values, including NUL, CR and
  // LF. Any text-mode handling on the way would change them.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::wstring jp = Make(L"資料.png", binary);
  const std::wstring plain = Make(L"notes.txt", "plain text\r\n");
  Multipart rfc2231;
  ASSERT_EQ(Build(jp + L"|" + plain, 0, rfc2231), kMultipartBuilt);
  EXPECT_TRUE(std::regex_match(
      rfc2231.contentType,
      std::regex("multipart/mixed;\r\n boundary=\"-----_MULTIPART_[0-9A-F]{32}_\"")));
  // The boundary is 49 characters: 16 for "-----_MULTIPART_", 32 hex digits and the closing
  // underscore.
  const std::string boundary = rfc2231.contentType.substr(rfc2231.contentType.find('"') + 1, 49);
  EXPECT_TRUE(rfc2231.body.starts_with("--" + boundary +
                                       "\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
                                       "Content-Transfer-Encoding: 7bit\r\n\r\nhello\r\n\r\n\r\n"));
  EXPECT_TRUE(rfc2231.body.ends_with("\r\n--" + boundary + "--\r\n"));
  // The .png extension selects image/png, while notes.txt below goes out as
  // application/octet-stream. The Japanese name is percent-encoded in UTF-8, its dot included,
  // whereas the ASCII name is simply quoted.
  EXPECT_NE(rfc2231.body.find("Content-Type: image/png\r\nContent-Disposition: attachment;\r\n "
                              "filename*0*=UTF-8''%E8%B3%87%E6%96%99%2Epng\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(rfc2231.body.find("Content-Type: application/octet-stream\r\nContent-Disposition: "
                              "attachment;\r\n filename=\"notes.txt\"\r\n"),
            std::string::npos);
  EXPECT_EQ(PartContent(rfc2231.body, "filename*0*"), binary);
  EXPECT_EQ(PartContent(rfc2231.body, "notes.txt"), "plain text\r\n");

  Multipart words;
  ASSERT_EQ(Build(jp, 1, words), kMultipartBuilt);
  // The encoded word covers the whole name with its extension, and the same word appears in both
  // the Content-Type and the Content-Disposition field.
  const std::string encoded = "=?UTF-8?B?6LOH5paZLnBuZw==?=";
  EXPECT_NE(words.body.find("Content-Type: image/png;\r\n name=\"" + encoded +
                            "\"\r\nContent-Disposition: attachment;\r\n filename=\"" + encoded +
                            "\"\r\n"),
            std::string::npos);
  // Same list, same second: same boundary.
  EXPECT_EQ(words.contentType, [&] {
    Multipart again;
    Build(jp, 0, again);
    return again.contentType;
  }());
}

// An empty list has its own result, so the caller can tell "nothing attached" from a failure. One
// unreadable entry fails the whole list, even beside a good file. 5 GiB does not fit in 32 bits;
// the low half alone would read as 1 GiB.
TEST_F(Attachments, MissingFolderOrOversizedFilesStopTheMessage) {
  const std::wstring ok = Make(L"a.bin", "x");
  Multipart out;
  EXPECT_EQ(Build(L"", 0, out), kMultipartNoAttachments);
  EXPECT_EQ(Build(ok + L"|" + folder_ + L"\\missing.bin", 0, out), kMultipartUnreadable);
  EXPECT_EQ(Build(folder_, 0, out), kMultipartUnreadable);
  EXPECT_EQ(Build(MakeLarge(L"big.bin", 600LL * 1000 * 1000), 0, out), kMultipartUnreadable);
  EXPECT_EQ(Build(MakeLarge(L"huge.bin", 5LL << 30), 0, out), kMultipartUnreadable);
}

// A CRLF followed by a blank or tab is a fold and is kept. Any other break would start a new
// header field, so each of its characters becomes a space: one for a lone CR or LF, two for CRLF.
// An absent or empty value writes no line at all.
TEST(WriteHeaderLine, KeepsFoldsAndFlattensOtherLineBreaks) {
  EXPECT_EQ(WriteHeaderLine(L"Subject:", std::wstring(L"a\r\n b\rc\nd\r\ne")),
            L"Subject: a\r\n b c d  e\r\n");
  EXPECT_EQ(WriteHeaderLine(L"Cc:", std::nullopt), L"");
  EXPECT_EQ(WriteHeaderLine(L"Cc:", std::wstring()), L"");
  EXPECT_EQ(WriteHeaderLine("Content-Type:", "multipart/mixed;\r\n\tboundary=x\n"),
            "Content-Type: multipart/mixed;\r\n\tboundary=x \r\n");
}

TEST(MakeMessageId, FormAndUniqueness) {
  int anchor = 0;
  const std::wstring a = MakeMessageId(&anchor, L"me@example.jp");
  // Made straight after the first id for the same address, so a time stamp alone would not be
  // enough to tell the two apart.
  const std::wstring b = MakeMessageId(&anchor, L"me@example.jp");
  EXPECT_TRUE(std::regex_match(a, std::wregex(L"<[0-9]{14}\\.[0-9A-F]{8}\\.me@example\\.jp>")));
  EXPECT_NE(a, b);
}

// The header lines of a built message, unfolded the way a reader unfolds them.
std::string HeaderField(const std::string& header, const std::string& name) {
  // Looking for the name right after a CRLF keeps "To:" from matching inside "Reply-To:". The
  // first field has no break before it, which is why the start of the header is tested separately.
  const size_t at = header.find("\r\n" + name);
  if (at == std::string::npos && !header.starts_with(name)) return "<absent>";
  size_t start = (at == std::string::npos ? 0 : at + 2) + name.size() + 1;
  std::string value;
  for (size_t i = start; i < header.size(); ++i) {
    if (header.compare(i, 2, "\r\n") == 0) {
      if (i + 2 < header.size() && (header[i + 2] == ' ' || header[i + 2] == '\t')) {
        // This lands on the blank after the CRLF and the loop's own step passes it, so the break
        // and one blank disappear. A CRLF without a blank after it ends the value.
        i += 2;
        continue;
      }
      break;
    }
    value.push_back(header[i]);
  }
  return value;
}

TEST(BuildOutgoingMessage, HeaderOrderEncodingsAndItemValues) {
  OutgoingFields f;
  // The comma and angle brackets would read as address syntax, so the built From value has
  // underscores in their place.
  f.UserName = L"山田, 太郎 <x>";
  f.MailAddress = L"taro@example.jp";
  f.AccountReplyTo = L"reply@example.jp";
  f.To = L"\"鈴木 花子\" <hanako@example.jp>, bob@example.jp";
  f.Subject = L"Re: 会議の件 について";
  f.InReplyTo = L"<parent@example.jp>";
  f.HeadCharset = L"ISO-2022-JP";
  f.HeadEncoding = 2;
  f.BodyCharset = L"ISO-2022-JP";
  // The body is given as ISO-2022-JP bytes, which stay below 0x80. That is why the part is
  // declared 7bit and sent unchanged.
  f.Body = "\x1b$BF|K\\\x1b(B\r\n";
  ComposeSettings settings;
  int anchor = 0;
  OutgoingMessage m;
  std::wstring error;
  ASSERT_EQ(BuildOutgoingMessage(f, settings, &anchor, m, error), kComposeOk);
  EXPECT_EQ(*m.From, L"山田_ 太郎 _x_ <taro@example.jp>");
  EXPECT_EQ(DecodeHeaderText(HeaderField(m.header, "From:")), *m.From);
  // The quotes of a display name do not travel.
  EXPECT_EQ(DecodeHeaderText(HeaderField(m.header, "To:")),
            L"鈴木 花子 <hanako@example.jp>, bob@example.jp");
  EXPECT_EQ(DecodeHeaderText(HeaderField(m.header, "Subject:")), *f.Subject);
  EXPECT_EQ(HeaderField(m.header, "Reply-To:"), "reply@example.jp");
  EXPECT_EQ(HeaderField(m.header, "Content-Type:"), "text/plain; charset=\"ISO-2022-JP\"");
  EXPECT_EQ(HeaderField(m.header, "Content-Transfer-Encoding:"), "7bit");
  EXPECT_EQ(HeaderField(m.header, "Message-Id:"), ToSystem(*m.MessageId));
  EXPECT_EQ(HeaderField(m.header, "Cc:"), "<absent>");
  EXPECT_EQ(HeaderField(m.header, "References:"), "<absent>");
  EXPECT_EQ(m.body, f.Body);
  const std::vector<std::string> order = {
      "From:",        "To:",         "Date:",         "Subject:",      "Reply-To:",
      "In-Reply-To:", "Message-Id:", "MIME-Version:", "Content-Type:", "Content-Transfer-Encoding:",
      "X-Mailer:"};
  size_t last = 0;
  for (const std::string& name : order) {
    // Each search starts at the previous field, so a field written too early is not found and the
    // assertion stops the test. "From:" opens the header without a CRLF before it and is pinned to
    // position 0.
    const size_t at = m.header.find("\r\n" + name, last ? last : 0);
    const size_t pos = name == "From:" ? 0 : at;
    ASSERT_NE(pos, std::string::npos) << name;
    EXPECT_GE(pos, last) << name;
    last = pos;
  }
  EXPECT_TRUE(m.header.ends_with("X-Mailer: Velmo Plus Ver 1.2.8-2026.11.05-66\r\n\r\n"));
  EXPECT_FALSE(m.Date->empty());

  // Without Date and Message-Id the item still gets the display date, but no new id.
  settings.SendDate = 0;
  settings.SendMessageId = 0;
  f.UserName.reset();
  // The same message object is filled again, so the missing id also shows that the value from the
  // first build was cleared.
  ASSERT_EQ(BuildOutgoingMessage(f, settings, &anchor, m, error), kComposeOk);
  EXPECT_EQ(HeaderField(m.header, "Date:"), "<absent>");
  EXPECT_EQ(HeaderField(m.header, "Message-Id:"), "<absent>");
  EXPECT_FALSE(m.MessageId.has_value());
  EXPECT_TRUE(m.Date.has_value());
  EXPECT_EQ(*m.From, L"<taro@example.jp>");
}

// No recipient is set either, yet the attachment failure is the result that comes back, with its
// own code and text.
TEST(BuildOutgoingMessage, UnreadableAttachmentGivesTheAttachmentMessage) {
  OutgoingFields f;
  f.MailAddress = L"a@b";
  f.Attach = L"C:\\no\\such\\file.bin";
  OutgoingMessage m;
  std::wstring error;
  EXPECT_EQ(BuildOutgoingMessage(f, ComposeSettings(), nullptr, m, error), kComposeUnreadable);
  EXPECT_EQ(error, compose_text::kAttachmentUnreadable);
}

}  // namespace
}  // namespace velmo
