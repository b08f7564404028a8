// What a reply starts with: recipients, reply-all Cc, subject prefixes, thread references,
// the quoted body under the template, and the composer's summary and title.
#include "ui/compose_rules.h"

#include <gtest/gtest.h>

#include "mime/dot_stuffing.h"
#include "mime/text_settings.h"
#include "pop3smtp/outgoing_queue.h"

namespace velmo {
namespace {

class ComposeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitBoxList(boxes));
    const int index = AddAccount(boxes, false);
    ASSERT_EQ(index, kFirstAccountIndex);
    MailBox& account = *boxes.Box(index);
    account.Name = L"仕事";
    account.MailAddress = L"me@example.jp";
  }
  BoxList boxes;
};

TEST(ComposeRulesSubject, OnePrefixWhateverTheReplyDepth) {
  struct Case {
    const wchar_t* subject;
    const wchar_t* reSubject;
    const wchar_t* expected;
  } cases[] = {
      {L"会議", L"Re: ", L"Re: 会議"},
      {L"Re: 会議", L"Re: ", L"Re: 会議"},
      {L"RE: 会議", L"Re: ", L"Re: 会議"},          // the prefix ignores ASCII case
      {L"Re:会議", L"Re: ", L"Re: 会議"},           // "Re:" without a blank
      {L"Re:   会議", L"Re: ", L"Re: 会議"},        // blanks after it go
      {L"Re: Re: 会議", L"Re: ", L"Re: Re: 会議"},  // only one prefix is taken off
      {L"", L"Re: ", L"Re: "},
      {L"返信: 会議", L"返信: ", L"返信: 会議"},
      {L"Re: 会議", L"返信: ", L"返信: 会議"},    // a foreign "Re:" becomes the own prefix
      {L"RE:会議", L"返信: ", L"返信: 会議"},  // "Re:" in any case
      {L"RE:会議", L"Re: ", L"Re: 会議"},
      {L"re:会議", L"Re: ", L"Re: 会議"},
      {L"Reply", L"Re: ", L"Re: Reply"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplySubject(c.subject, c.reSubject), c.expected) << c.subject;
}

TEST_F(ComposeRules, ReplyRecipientsAndReferences) {
  struct Case {
    const wchar_t* replyTo;  // nullptr: none
    const wchar_t* messageId;
    const wchar_t* inReplyTo;
    const wchar_t* expectedTo;
    const wchar_t* expectedInReplyTo;  // nullptr: none
    const wchar_t* expectedReferences;
  } cases[] = {
      {nullptr, L"<b@x>", L"<a@x>", L"佐藤 <sato@example.jp>", L"<b@x>", L"<a@x> <b@x>"},
      {L"list@example.jp", L"<b@x>", nullptr, L"list@example.jp", L"<b@x>", L"<b@x>"},
      {nullptr, L"<b@x>", L"a@x", L"佐藤 <sato@example.jp>", L"<b@x>", L"<b@x>"},
      {nullptr, L"b@x", L"<a@x>", L"佐藤 <sato@example.jp>", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    MailItem original;
    original.From = L"佐藤 <sato@example.jp>";
    if (c.replyTo) original.ReplyTo = c.replyTo;
    original.MessageId = c.messageId;
    if (c.inReplyTo) original.InReplyTo = c.inReplyTo;
    original.Subject = L"Re: 件名";
    MailItem reply;
    BuildReplyFields(boxes, kFirstAccountIndex, original, false, L"Re: ", reply);
    EXPECT_EQ(reply.To, c.expectedTo);
    EXPECT_EQ(reply.InReplyTo, c.expectedInReplyTo ? OptText(c.expectedInReplyTo) : std::nullopt);
    EXPECT_EQ(reply.References,
              c.expectedReferences ? OptText(c.expectedReferences) : std::nullopt);
    EXPECT_EQ(reply.Subject, L"Re: 件名");
    EXPECT_EQ(reply.BoxName, L"仕事");
    EXPECT_FALSE(reply.Cc);
  }
}

TEST_F(ComposeRules, AccountComesFromTheBoxElseFromTheOriginal) {
  MailItem original;
  original.From = L"a@x";
  original.BoxName = L"個人";
  MailItem fromSaveBox;
  BuildReplyFields(boxes, kSaveBoxIndex, original, false, L"Re: ", fromSaveBox);
  EXPECT_EQ(fromSaveBox.BoxName, L"個人");
  MailItem fromAccount;
  BuildReplyFields(boxes, kFirstAccountIndex, original, false, L"Re: ", fromAccount);
  EXPECT_EQ(fromAccount.BoxName, L"仕事");
  original.BoxName.reset();
  MailItem none;
  BuildReplyFields(boxes, kSendBoxIndex, original, false, L"Re: ", none);
  EXPECT_FALSE(none.BoxName);
}

TEST_F(ComposeRules, ReplyAllDropsOwnAndReplyAddressesAndFoldsTheRest) {
  MailItem original;
  original.From = L"Sender <sender@example.jp>";
  original.ReplyTo = L"List <list@example.jp>";
  original.To = L"Me <ME@Example.JP>, \"山田, 花子\" <hanako@example.jp>";
  original.Cc = L"cc@example.jp, list@example.jp";
  MailItem reply;
  BuildReplyFields(boxes, kFirstAccountIndex, original, true, L"Re: ", reply);
  EXPECT_EQ(reply.To, L"List <list@example.jp>");
  EXPECT_EQ(
      reply.Cc,
      L"\"山田, 花子\" <hanako@example.jp>,\r\n cc@example.jp,\r\n Sender <sender@example.jp>");

  // Without a Reply-To the sender is the reply address and From is not read again.
  original.ReplyTo.reset();
  original.To = L"me@example.jp";
  original.Cc.reset();
  MailItem alone;
  BuildReplyFields(boxes, kFirstAccountIndex, original, true, L"Re: ", alone);
  EXPECT_EQ(alone.To, L"Sender <sender@example.jp>");
  EXPECT_FALSE(alone.Cc);  // nothing kept: no Cc at all
}

TEST_F(ComposeRules, QuotedBodyUnderTheTemplateThenTheSignature) {
  boxes.Box(kFirstAccountIndex)->Signature = L"-- \r\n仕事";
  MailItem original;
  original.From = L"佐藤 <sato@example.jp>";
  original.Date = L"2026/12/01 10:00";
  original.ContentType = L"text/plain; charset=ISO-2022-JP";
  original.Encoding = L"7bit";
  // "こんにちは" and "二行目" in ISO-2022-JP.
  original.Body = std::string("\x1b$B$3$s$K$A$O\x1b(B\r\n\x1b$BFs9TL\\\x1b(B\r\n");
  MailItem reply;
  reply.BoxName = L"仕事";
  ReplyTexts texts;
  texts.QuotationChar = L"| ";
  EXPECT_EQ(InitialBodyText(boxes, reply, &original, texts),
            L"\r\n佐藤 <sato@example.jp> wrote:\r\n(2026/12/01 10:00)\r\n\r\n"
            L"| こんにちは\r\n| 二行目\r\n\r\n-- \r\n仕事");
  // No quotation: the signature alone, after an empty line; no signature: nothing.
  EXPECT_EQ(InitialBodyText(boxes, reply, nullptr, texts), L"\r\n-- \r\n仕事");
  reply.BoxName = L"ほか";
  EXPECT_EQ(InitialBodyText(boxes, reply, nullptr, texts), L"");
}

TEST(ComposeRulesBody, InitialBodyTakesTheDefaultCharsetAndLoadsBack) {
  TextSettings& defaults = CurrentTextSettings();
  const TextSettings saved = defaults;
  defaults.BodyCharset = L"ISO-2022-JP";
  defaults.BodyEncoding = 0;
  MailItem item;
  SetInitialBody(item, L"");
  EXPECT_FALSE(item.Body);  // no text, no body and no charset
  EXPECT_FALSE(item.BodyCharset);
  SetInitialBody(item, L".点\r\n本文");
  EXPECT_EQ(item.BodyCharset, L"ISO-2022-JP");
  EXPECT_EQ(item.BodyEncoding, 0);
  EXPECT_EQ(item.Body, std::string("..\x1b$BE@\x1b(B\r\n\x1b$BK\\J8\x1b(B"));
  EXPECT_EQ(ComposerTextOf(item), L".点\r\n本文");

  // A charset that cannot be encoded falls back to the system code page.
  MailItem odd;
  odd.BodyCharset = L"x-unknown";
  SetInitialBody(odd, L"本文");
  EXPECT_EQ(odd.Body, std::string("\x96\x7b\x95\xb6"));
  EXPECT_EQ(ComposerTextOf(odd), L"本文");
  defaults = saved;
}

TEST(ComposeRulesWindowText, TitleAndSummary) {
  MailItem item;
  EXPECT_EQ(ComposerTitle(item), L"メール編集");
  item.Subject = std::wstring(300, L'件');
  EXPECT_EQ(ComposerTitle(item).size(), 256u);
  item.Subject = L"件名";
  EXPECT_EQ(ComposerTitle(item), L"メール編集 - [件名]");
  item.BoxName = L"仕事";
  item.To = L"佐藤 <sato@example.jp>";
  EXPECT_EQ(ComposerSummary(item),
            L"アカウント: 仕事\r\n宛先: 佐藤 <sato@example.jp>\r\n件名: 件名");
  item.Cc = L"A <a@x>,\r\n b@x";
  item.Bcc = L"c@x";
  item.Attach = L"C:\\docs\\報告.pdf|/tmp/b.txt|plain";
  EXPECT_EQ(ComposerSummary(item),
            L"アカウント: 仕事\r\n宛先: 佐藤 <sato@example.jp> (Cc: a@x, b@x) (Bcc: c@x)\r\n"
            L"件名: 件名 (報告.pdf, b.txt, plain)");
}

TEST(ComposeRulesStore, TextBecomesTheStoredBodyWithItsSize) {
  TextSettings& defaults = CurrentTextSettings();
  const TextSettings saved = defaults;
  defaults.BodyCharset = L"ISO-2022-JP";
  defaults.BodyEncoding = 0;
  defaults.HeadCharset = L"ISO-2022-JP";
  defaults.HeadEncoding = 0;
  MailItem item;
  std::wstring error;
  ASSERT_TRUE(StoreComposedText(item, L".点\n本文", error));
  EXPECT_EQ(item.BodyCharset, L"ISO-2022-JP");
  EXPECT_EQ(item.HeadCharset, L"ISO-2022-JP");
  const std::string body = "..\x1b$BE@\x1b(B\r\n\x1b$BK\\J8\x1b(B";
  EXPECT_EQ(item.Body, body);  // CR LF lines, the dot protected
  EXPECT_EQ(item.Size, std::to_wstring(body.size()));
  EXPECT_EQ(item.Mark, 0);  // storing marks nothing
  EXPECT_EQ(ComposerTextOf(item), L".点\r\n本文");

  MailItem empty;
  ASSERT_TRUE(StoreComposedText(empty, L"", error));
  EXPECT_EQ(empty.Size, L"0");

  MailItem damaged;
  damaged.BodyCharset = L"UTF-8";
  damaged.BodyEncoding = 7;  // a code nobody chose
  EXPECT_FALSE(StoreComposedText(damaged, L"本文", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(damaged.Body);
  defaults = saved;
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

// What the composer asks about: the ISO-2022-JP rule of the defaults, and any character the
// item's own (else the default) charset cannot carry, whichever comes first.
TEST(ComposeRulesCharset, QuestionableCharactersByCharset) {
  const TextSettings saved = CurrentTextSettings();
  struct Case {
    const wchar_t* defaults;  // the default body and header charset
    const wchar_t* own;       // the item's charset, or null
    std::wstring text;
    int expected;
  } cases[] = {
      {L"UTF-8", nullptr, L"日本語①😀", -1},
      {L"ISO-2022-JP", nullptr, L"あ①", 1},           // NEC row 13
      {L"ISO-2022-JP", nullptr, L"髙橋", 0},          // IBM extension
      {L"UTF-8", L"ISO-2022-JP", L"abc😀", 3},         // not in ISO-2022-JP at all
      {L"UTF-8", L"ISO-2022-JP", L"ab😀c😀", 2},        // the first of two, pair as one
      {L"UTF-8", L"ISO-2022-JP", L"カフェ café", 7},  // no look-alike for é
      {L"UTF-8", L"ISO-2022-JP", L"〜‖−—", -1},       // carried as their code page forms
      {L"UTF-8", L"ISO-2022-JP", L"髙橋①", -1},       // carried; the defaults ask nothing
      {L"ISO-2022-JP", L"UTF-8", L"😀①", 2},           // the defaults' rule still asks
      {L"UTF-8", L"Shift_JIS", L"予定😀", 2},
      {L"UTF-8", L"US-ASCII", L"plain あ", 6},
      {L"UTF-8", L"x-no-such-charset", L"😀", -1},  // unknown: goes out as system text
      {L"UTF-8", L"ISO-2022-JP", std::wstring(5000, L'あ') + L"😀", 5000},
  };
  for (const Case& c : cases) {
    CurrentTextSettings().BodyCharset = c.defaults;
    CurrentTextSettings().HeadCharset = c.defaults;
    MailItem item;
    if (c.own) {
      item.BodyCharset = c.own;
      item.HeadCharset = c.own;
    }
    EXPECT_EQ(FindQuestionableBodyChar(c.text, item), c.expected) << c.defaults << " " << c.text;
    EXPECT_EQ(FindQuestionableHeaderChar(c.text, item), c.expected) << c.defaults << " " << c.text;
  }
  // Body and header follow their own charsets.
  CurrentTextSettings().BodyCharset = L"UTF-8";
  CurrentTextSettings().HeadCharset = L"UTF-8";
  MailItem mixed;
  mixed.BodyCharset = L"ISO-2022-JP";
  EXPECT_EQ(FindQuestionableBodyChar(L"a😀", mixed), 1);
  EXPECT_EQ(FindQuestionableHeaderChar(L"a😀", mixed), -1);
  CurrentTextSettings() = saved;
}

}  // namespace
}  // namespace velmo
