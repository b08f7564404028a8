// The multipart walk, the displayed text, part decoding and attachment-name parameters.
#include "mime/mime_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/codepage.h"
#include "mime/mime_params.h"

namespace velmo {
namespace {

std::wstring Wide(const std::optional<std::wstring>& name) { return name.value_or(L"<null>"); }

MessageBody Multipart(std::string_view body, std::string type) {
  MessageBody m;
  m.body = body;
  m.contentType = std::move(type);
  m.multipart = true;
  return m;
}

TEST(MimeParams, HeaderParamForms) {
  struct Row {
    const char* value;
    const char* name;
    const char* expected;  // nullptr = none
  } rows[] = {
      {"text/plain; charset=\"ISO-2022-JP\"", "charset", "ISO-2022-JP"},
      {"text/plain;charset=utf-8 ; format=flowed", "charset", "utf-8"},
      {"multipart/mixed;\tBOUNDARY = \"b1\"", "boundary", "b1"},
      {"attachment; filename=a.txt  ", "filename", "a.txt"},
      {"attachment", "filename", nullptr},
      {"x; name=\"\"", "name", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const auto got = GetHeaderParam(row.value, row.name);
    if (!row.expected) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, row.expected);
    }
  }
}

TEST(MimeParams, FileNameForms) {
  struct Row {
    const char* disposition;  // nullptr = no field
    const char* contentType;
    const wchar_t* expected;
  } rows[] = {
      // Extended segment 0 in UTF-8 and a plain segment 1: joined before the charset decode.
      {"attachment; filename*0*=UTF-8''%E6%97%A5; filename*1=.txt", "application/x", L"日.txt"},
      // Segments out of order, a repeated number replaced, numbers above 99 ignored.
      {"attachment; filename*1=\"b\"; filename*0=\"a\"; filename*1=\"c\"; filename*100=z",
       "application/x", L"ac"},
      {"attachment; filename*=iso-2022-jp''%1B%24B%46%7C%4B%5C%1B%28B.doc", "application/x",
       L"日本.doc"},
      // filename* wins over filename, which wins over name.
      {"attachment; filename=plain.txt; filename*=UTF-8''%E3%81%82.txt", "a/b; name=n.txt",
       L"あ.txt"},
      {"attachment; filename=plain.txt", "a/b; name=n.txt", L"plain.txt"},
      {nullptr, "application/pdf; name=n.pdf", L"n.pdf"},
      // Encoded words, quoted and written bare.
      {"attachment; filename=\"=?UTF-8?B?5pel5pys6Kqe?=.txt\"", "a/b", L"日本語.txt"},
      {"attachment; filename==?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "a/b", L"日本語"},
      {nullptr, "image/png; name==?utf-8?Q?=E7=94=BB=E5=83=8F?=.png", L"画像.png"},
      // A Content-Type that names the file in the extended form.
      {nullptr, "application/pdf; name*=UTF-8''%E8%A1%A8.pdf", L"表.pdf"},
      {"inline", "text/plain", L"<null>"},
      // Names in any charset keep characters the system code page lacks.
      {"attachment; filename*=iso-8859-1''Hasenund%46r%F6sche.txt", "a/b", L"HasenundFrösche.txt"},
      {"attachment; filename=\"=?UTF-8?Q?nyan_cat_=E2=9C=94=2Egif?=\"", "a/b", L"nyan cat ✔.gif"},
      {"attachment; filename*0*=UTF-8''caf%C3%A9; filename*1=.txt", "a/b", L"café.txt"},
      // An empty extended name is no name (the default one is used), not its charset.
      {"attachment; filename*=UTF-8''", "a/b; name=n.txt", L""},
      {nullptr, "a/b; name*=iso-8859-1''", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.disposition ? row.disposition : row.contentType);
    std::optional<std::string> disposition;
    if (row.disposition) disposition = row.disposition;
    EXPECT_EQ(Wide(PartFileName(disposition, std::string(row.contentType))), row.expected);
  }
}

const char kAlternative[] =
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "\x1b$BF|K\\8l\x1b(B\r\n"
    "..dot\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "PHA+SFRNTDwvcD4=\r\n"
    "--inner--\r\n"
    "--OUTER\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--outer--\r\n";

TEST(MimeWalk, NestedPartsWithPositionsAndTheFirstTextPartShown) {
  const DisplayText shown =
      GetDisplayText(Multipart(kAlternative, "multipart/mixed; boundary=outer"), false);
  ASSERT_EQ(shown.parts.size(), 3u);
  EXPECT_EQ(shown.textPart, 0);
  EXPECT_EQ(shown.text, L"日本語\r\n.dot");
  EXPECT_EQ(*shown.parts[1].ContentType, "text/html; charset=UTF-8");
  EXPECT_EQ(PartContent(kAlternative, shown.parts[1]), "PHA+SFRNTDwvcD4=");
  // The upper-case boundary line still splits, and the attachment is decoded strictly.
  const MimePart& attachment = shown.parts[2];
  EXPECT_EQ(attachment.IsAttachment, 1);
  EXPECT_EQ(*attachment.FileName, L"a.bin");
  EXPECT_TRUE(IsAttachmentPart(attachment));
  EXPECT_FALSE(IsAttachmentPart(shown.parts[0]));
  EXPECT_EQ(DecodePartData(kAlternative, attachment), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(FindHtmlPart(shown.parts), 1);
  EXPECT_EQ(GetPartHtmlUtf8(kAlternative, shown.parts[1]), "\xEF\xBB\xBF<p>HTML</p>");
}

TEST(MimeWalk, HtmlFirstIsConvertedAndANoticeIsReplacedByTheHtmlPart) {
  const std::string htmlFirst =
      "--b\r\nContent-Type: text/html\r\n\r\n<p>one<br>two</p>\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b--\r\n";
  DisplayText shown =
      GetDisplayText(Multipart(htmlFirst, "multipart/alternative; boundary=b"), false);
  EXPECT_EQ(shown.text, L"one\r\ntwo");
  EXPECT_EQ(shown.textPart, 0);

  const std::string notice = ToSystem(
      L"--b\r\nContent-Type: text/plain; charset=Shift_JIS\r\n\r\n"
      L"このメールはHTML形式です。\r\n\r\n HTML形式でご覧ください \r\n"
      L"--b\r\nContent-Type: text/html; charset=Shift_JIS\r\n\r\n<b>本文</b>\r\n--b--\r\n");
  shown = GetDisplayText(Multipart(notice, "multipart/mixed; boundary=\"b\""), false);
  EXPECT_EQ(shown.text, L"本文");
  EXPECT_EQ(shown.textPart, 1);
  EXPECT_TRUE(shown.fromHtmlPart);
}

TEST(MimeWalk, SinglePartsAndRawMode) {
  MessageBody image;
  image.body = "/9j/4AAQ\r\n..x\r\n";
  image.contentType = "image/jpeg; name=\"photo.jpg\"";
  image.encoding = "base64";
  DisplayText shown = GetDisplayText(image, false);
  EXPECT_EQ(shown.text, L"/9j/4AAQ\r\n.x\r\n");
  EXPECT_EQ(shown.textPart, -1);
  ASSERT_EQ(shown.parts.size(), 1u);
  EXPECT_EQ(*shown.parts[0].FileName, L"photo.jpg");
  EXPECT_TRUE(IsAttachmentPart(shown.parts[0]));

  // A NUL, decoded or stored, does not end the text.
  MessageBody nul;
  nul.body = "YQBi\r\n";
  nul.contentType = "text/plain; charset=UTF-8";
  nul.encoding = "base64";
  EXPECT_EQ(GetDisplayText(nul, false).text, L"ab");
  const std::string stored("x\0y", 3);
  nul.body = stored;
  nul.contentType = "application/octet-stream";
  EXPECT_EQ(GetDisplayText(nul, false).text, L"xy");
  EXPECT_EQ(GetDisplayText(nul, true).text, L"xy");

  MessageBody multipart = Multipart(kAlternative, "multipart/mixed; boundary=outer");
  shown = GetDisplayText(multipart, true);
  ASSERT_EQ(shown.parts.size(), 1u);
  EXPECT_EQ(shown.text,
            FromSystem(kAlternative).replace(FromSystem(kAlternative).find(L"..dot"), 2, L"."));
}

std::string Nested(int levels) {
  // Each level holds a text part, the next level, then a text part after it.
  std::string body;
  for (int i = 1; i <= levels; ++i) {
    body += "--l" + std::to_string(i - 1) + "\r\nContent-Type: text/plain\r\n\r\nbefore" +
            std::to_string(i) + "\r\n--l" + std::to_string(i - 1) +
            "\r\nContent-Type: multipart/mixed; boundary=l" + std::to_string(i) + "\r\n\r\n";
  }
  body += "--l" + std::to_string(levels) + "\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n--l" +
          std::to_string(levels) + "--\r\n";
  for (int i = levels; i >= 1; --i)
    body += "--l" + std::to_string(i - 1) + "\r\nContent-Type: text/plain\r\n\r\nafter" +
            std::to_string(i) + "\r\n--l" + std::to_string(i - 1) + "--\r\n";
  return body;
}

TEST(MimeWalk, NestingLimit) {
  std::vector<MimePart> parts;
  // 16 levels below the top are entered: before1..16, innermost, after16..1.
  std::string sixteen = Nested(16);
  EXPECT_EQ(ParseMultipart("multipart/mixed; boundary=l0", sixteen, parts), 33u);
  // At 17 the innermost multipart is not entered; its level ends, the enclosing ones go on.
  parts.clear();
  std::string seventeen = Nested(17);
  EXPECT_EQ(ParseMultipart("multipart/mixed; boundary=l0", seventeen, parts), 33u);
  EXPECT_EQ(PartContent(seventeen, parts[16]), "before17");
  EXPECT_EQ(PartContent(seventeen, parts[17]), "after16");
  EXPECT_EQ(PartContent(seventeen, parts.back()), "after1");
}

TEST(MimeWalk, PartCountLimitAndTruncatedMessages) {
  std::string many;
  for (int i = 0; i < 10001; ++i) many += "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  many += "--b--\r\n";
  std::vector<MimePart> parts;
  EXPECT_EQ(ParseMultipart("multipart/mixed; boundary=b", many, parts), kMaxMimeParts);

  // Cut inside the last part: it runs to the end, and strict decoding still works on it
  // while the caller can see it has no end.
  const std::string cut =
      "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n"
      "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC";
  parts.clear();
  ASSERT_EQ(ParseMultipart("multipart/mixed; boundary=b", cut, parts), 2u);
  EXPECT_FALSE(parts[1].BodyEnd);
  EXPECT_EQ(PartContent(cut, parts[1]), "AAEC");

  // Cut right after a boundary line: an empty last part without header or end.
  const std::string atBoundary = "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b";
  parts.clear();
  ASSERT_EQ(ParseMultipart("multipart/mixed; boundary=b", atBoundary, parts), 2u);
  EXPECT_FALSE(parts[1].ContentType);
  EXPECT_FALSE(parts[1].BodyEnd);
  EXPECT_EQ(PartContent(atBoundary, parts[1]), "");

  // No boundary parameter, or a boundary that never appears: no parts, the whole body shown.
  parts.clear();
  EXPECT_EQ(ParseMultipart("multipart/mixed", cut, parts), 0u);
  EXPECT_EQ(ParseMultipart("multipart/mixed; boundary=zz", cut, parts), 0u);
  const DisplayText shown = GetDisplayText(Multipart(cut, "multipart/mixed; boundary=zz"), false);
  EXPECT_EQ(shown.textPart, -1);
  EXPECT_EQ(shown.text, FromSystem(cut));

  // A boundary that merely begins with another one is not it.
  const std::string prefix =
      "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--bb\r\nstill one\r\n--b--\r\n";
  parts.clear();
  ASSERT_EQ(ParseMultipart("multipart/mixed; boundary=b", prefix, parts), 1u);
  EXPECT_EQ(PartContent(prefix, parts[0]), "one\r\n--bb\r\nstill one");
}

TEST(MimeWalk, AnExtendedBoundaryAndATypeWithoutSubtype) {
  const std::string body =
      "--b=x\r\nContent-Type: text\r\n\r\nplain\r\n--b=x\r\nContent-Type: text; charset=UTF-8\r\n"
      "\r\nmore\r\n--b=x--\r\n";
  const DisplayText shown =
      GetDisplayText(Multipart(body, "multipart/mixed; boundary*=''b%3Dx"), false);
  ASSERT_EQ(shown.parts.size(), 2u);
  EXPECT_EQ(shown.text, L"plain");
  // "text" alone is text/plain to every reader, not an unnamed attachment.
  EXPECT_FALSE(IsAttachmentPart(shown.parts[0]));
  EXPECT_FALSE(IsAttachmentPart(shown.parts[1]));
  MimePart typeOnly;
  typeOnly.ContentType = "application";
  EXPECT_TRUE(IsAttachmentPart(typeOnly));
}

// Shapes of real-world mail: the last part's bytes, as a reader of the standards decodes them.
TEST(MimeWalk, ShapesOfRealWorldMail) {
  struct Row {
    const char* what;
    const char* body;  // boundary "b"
    size_t parts;
    const char* lastData;  // nullptr: refused
    const wchar_t* text;
  } rows[] = {
      {"a part header without its empty line",
       "--b\r\nContent-Type: text/plain\r\nHello\r\n--b\r\nContent-Type: application/x\r\n"
       "Content-Transfer-Encoding: base64\r\neHl6\r\n--b--\r\n",
       2, "xyz", L"Hello"},
      {"an empty line that holds blanks",
       "--b\r\nContent-Type: text/plain\r\n \r\nfirst paragraph\r\n--b\r\n"
       "Content-Type: application/x\r\nContent-Transfer-Encoding: "
       "base64\r\n\t\r\neHl6\r\n--b--\r\n",
       2, "xyz", L"first paragraph"},
      {"an encoding with a trailing blank",
       "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64 \r\n\r\nYWJj\r\n"
       "--b\r\nContent-Type: application/x\r\nContent-Transfer-Encoding:  Base64 \r\n\r\n"
       "eHl6\r\n--b--\r\n",
       2, "xyz", L"abc"},
      {"quoted-printable ending in a soft break",
       "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "a=3Db=\r\n--b--\r\n",
       1, "a=b", L"a=b"},
      {"x-uuencode",
       "--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n--b\r\n"
       "Content-Type: application/octet-stream; name=\"cat.txt\"\r\n"
       "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
       "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n--b--\r\n",
       2, "Cat", L"see file"},
      {"uuencode, lines cut short by old encoders",
       "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: uuencode\r\n"
       "\r\nbegin 600 x\r\n&86)C9&5F\r\n\"86(\r\n \r\nend\r\n--b--\r\n",
       1, "abcdefab", L""},
      {"uuencode without its begin line",
       "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uue\r\n\r\n"
       "#0V%T\r\nend\r\n--b--\r\n",
       1, nullptr, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string body = row.body;
    const DisplayText shown = GetDisplayText(Multipart(body, "multipart/mixed; boundary=b"), false);
    ASSERT_EQ(shown.parts.size(), row.parts);
    const std::optional<std::string> data = DecodePartData(body, shown.parts.back());
    if (row.lastData) {
      ASSERT_TRUE(data);
      EXPECT_EQ(*data, row.lastData);
    } else {
      EXPECT_FALSE(data);
    }
    if (shown.textPart >= 0) {
      EXPECT_EQ(shown.text, row.text);
    }
  }
}

TEST(MimeDecode, StrictDataDecoding) {
  struct Row {
    const char* encoding;  // nullptr = no field
    const char* content;
    const char* expected;  // nullptr = refused
  } rows[] = {
      {"base64", "QUJD\r\nREVG", "ABCDEF"},
      {"BASE64", "QUI=", "AB"},
      {"base64", "QQ==", "A"},
      {"base64", "QUJ*", nullptr},
      {"base64", "QUJ", nullptr},
      {"base64", "QQ==QQ==", nullptr},
      {"base64", "Q===", nullptr},
      {"quoted-printable", "a=3Db=\r\nc=e3=81=82", "a=bc\xe3\x81\x82"},
      {"quoted-printable", "a=zz", nullptr},
      {"quoted-printable", "a=4", nullptr},
      {"7bit", "..line\r\n..two", ".line\r\n.two"},
      {nullptr, "as is", "as is"},
      {"x-uuencode", "begin", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    const std::string text = std::string(row.content) + "\r\n--b--";
    MimePart part;
    if (row.encoding) part.Encoding = row.encoding;
    part.BodyEnd = text.size() - 5;
    const auto got = DecodePartData(text, part);
    if (!row.expected) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, row.expected);
    }
  }
  // The lenient display decoding still shows a text part with a stray character.
  MimePart text;
  text.ContentType = "text/plain";
  text.Encoding = "base64";
  EXPECT_EQ(DecodePartText("QUJ*", text, true).substr(0, 2), L"AB");
}

TEST(MimeDecode, HtmlNoticeTexts) {
  struct Row {
    const wchar_t* text;
    bool notice;
  } rows[] = {
      {L"\xFEFFこのメールはHTMLメールです。\r\n", true},
      {L"this is an html EMAIL!\r\n\r\nPlease use an HTML-compatible email client.", true},
      {L"このメールはHTML形式です\r\nHTML形式で表示してください\r\nHTML形式でご覧ください！", true},
      // The further lines must keep the list's order.
      {L"このメールはHTML形式です\r\nHTML形式でご覧ください\r\nHTML形式で表示してください", false},
      {L"こんにちは\r\nこのメールはHTMLメールです", false},
      {L"このメールはHTMLメールです\r\nよろしく", false},
      {L" \r\n\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(ToUtf8(row.text)));
    EXPECT_EQ(IsHtmlNoticeText(row.text), row.notice);
  }
}

}  // namespace
}  // namespace velmo
