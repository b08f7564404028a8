// The preview's text: header lines by mask, notices for partial and header-only messages,
// the change hash, and which link texts may be opened.
#include "ui/preview_text.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// Checks the functions that turn a MailItem into preview text, without a window. Each test starts
// from the complete plain-text message made here and changes one field after another, so a changed
// result points to the last field set. PreviewHeaderLines and PreviewNotice are tested alone, and
// BuildPreviewText is tested on how it joins them with the body. PreviewTextInput holds a pointer
// to the item, so later changes to the item show in the next call.
MailItem Sample() {
  MailItem item;
  item.Subject = L"打ち合わせ";
  item.From = L"佐藤 <sato@example.jp>";
  item.Date = L"2026/12/01 10:00";
  item.Download = 1;
  item.Body = std::string("Content of the mail\r\n");
  item.ContentType = L"text/plain; charset=us-ascii";
  return item;
}

TEST(PreviewText, HeaderLinesFollowTheMask) {
  MailItem item = Sample();
  // No header chosen gives an empty string, without even the blank line that otherwise parts the
  // headers from the body.
  EXPECT_EQ(PreviewHeaderLines(item, 0), L"");
  // A chosen header that the item lacks still gets its line, here "Cc: ", while Date is set but
  // left out because its bit is not in the mask.
  EXPECT_EQ(PreviewHeaderLines(item, kPreviewSubject | kPreviewFrom | kPreviewCc),
            L"Subject: 打ち合わせ\r\nFrom: 佐藤 <sato@example.jp>\r\nCc: \r\n\r\n");
  PreviewTextInput input;
  input.item = &item;
  input.body = L"本文";
  EXPECT_EQ(BuildPreviewText(input), L"本文");  // mask 0: the body directly
}

TEST(PreviewText, NoticesForMessagesNotDownloaded) {
  MailItem item = Sample();
  // With Download 0 and no header-only flag the item counts as partly received, so the notice
  // stands before the body that is there.
  item.Download = 0;
  PreviewTextInput input;
  input.item = &item;
  input.body = L"途中";
  EXPECT_EQ(BuildPreviewText(input), L"［部分受信］本文が途中までの場合があります。\r\n\r\n途中");
  input.hasHtml = true;
  EXPECT_NE(PreviewNotice(input).find(L"HTML表示を押すと"), std::wstring::npos);
  item.ImapHeadersOnly = 1;
  // The notice's label is eight characters long with its brackets; the header-only flag now takes
  // the place of the partial notice.
  EXPECT_EQ(PreviewNotice(input).substr(0, 8), L"[一覧のみ取得]");
  item.Uidl = L"IMAP1:ab:1:2";
  // The size is text. At 70000000 the notice changes from list-only to the size limit.
  item.Size = L"70000000";
  EXPECT_EQ(PreviewNotice(input).substr(0, 7), L"[サイズ上限]");
  // Once the large body is ready, the size notice gives way to the saved one, and a cut preview
  // adds how many KB are shown.
  input.largeReady = true;
  input.largeTruncated = true;
  input.largePreviewKB = 0;  // outside 1…4096: 256
  const std::wstring text = BuildPreviewText(input);
  EXPECT_NE(text.find(L"[保存済み]"), std::wstring::npos);
  EXPECT_NE(text.find(L"[プレビュー] 本文の先頭256 KBを表示しています。\r\n\r\n途中"),
            std::wstring::npos);
  input.sendBox = true;  // the send box never shows notices
  EXPECT_EQ(PreviewNotice(input), L"");
}

TEST(PreviewText, BodyOfReceivedAndOutgoingItems) {
  MailItem item = Sample();
  // Each line start with two dots loses one, undoing the dot stuffing of mail transfer; the line
  // without a dot stays as it is.
  item.Body = std::string("..line with a dot\r\nplain\r\n");
  EXPECT_EQ(PreviewBodyOf(item, true).text, L".line with a dot\r\nplain\r\n");
  // ContentType still says us-ascii, so the right text comes from BodyCharset. ESC $ B switches to
  // two-byte characters and ESC ( B back to ASCII.
  item.BodyCharset = L"ISO-2022-JP";
  item.Body = std::string("\x1b$B$3$s$K$A$O\x1b(B\r\n");
  EXPECT_EQ(PreviewBodyOf(item, true).text, L"こんにちは\r\n");
  MailItem html = Sample();
  html.Multipart = 1;
  html.ContentType = L"multipart/alternative; boundary=\"b\"";
  html.Body = std::string(
      "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain text\r\n"
      "--b\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>html</p>\r\n--b--\r\n");
  const PreviewBody body = PreviewBodyOf(html, false);
  EXPECT_TRUE(body.hasHtml);
  // The HTML part is another form of the same text, so it sets hasHtml but does not count as an
  // attachment.
  EXPECT_FALSE(body.hasAttachments);
  EXPECT_NE(body.text.find(L"plain text"), std::wstring::npos);
}

TEST(PreviewText, HashChangesWithWhatIsShown) {
  MailItem item = Sample();
  // The first hash is the reference; the same arguments must give it again, or the pane could not
  // tell an unchanged item.
  const std::uint32_t h = PreviewContentHash(item, false, 256, 0);
  EXPECT_EQ(PreviewContentHash(item, false, 256, 0), h);
  EXPECT_NE(PreviewContentHash(item, false, 256, 1), h);
  item.Download = 0;
  EXPECT_NE(PreviewContentHash(item, false, 256, 0), h);
  // Put back first, so that the longer body is the only difference from the reference.
  item.Download = 1;
  item.Body->push_back('x');
  EXPECT_NE(PreviewContentHash(item, false, 256, 0), h);
}

// Only http and https pass, in upper or lower case, and a host must follow the two slashes.
// Spaces, quotes, backslashes, angle brackets and control characters refuse the whole text
// wherever they stand.
TEST(PreviewText, OpenableUrls) {
  struct Case {
    const wchar_t* text;
    bool ok;
  } cases[] = {
      {L"https://example.jp/a?b=c", true},
      {L"HTTP://example.jp", true},
      {L"http://", false},
      {L"http:///x", false},
      {L"https:\\\\x", false},
      {L"ftp://example.jp", false},
      {L"https://ex ample.jp", false},
      {L"https://example.jp/\"a", false},
      {L"https://example.jp/a\\b", false},
      {L"https://example.jp/<x>", false},
      {L"https://example.jp/\x7f", false},
      {L"https://example.jp/\n", false},
      {L"javascript:alert(1)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableUrl(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace velmo
