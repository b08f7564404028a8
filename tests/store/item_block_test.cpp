// The item block: exact bytes, field reading rules, and the guard against a body line that
// would end the item early.
#include "store/item_block.h"

#include <gtest/gtest.h>

#include <random>

#include "store/sha256.h"
#include "store_test_support.h"

namespace velmo {
namespace {

// A failed write is recorded as a test failure, but the helper still returns whatever was written.
std::string Block(const MailItem& item, bool withBody) {
  std::string out;
  EXPECT_TRUE(WriteItemBlock(item, withBody, out));
  return out;
}

// Keeps the blank line that ends the header. The block must contain one, as the blocks from
// WriteItemBlock in these tests do.
std::string HeaderOf(std::string_view block) {
  return std::string(block.substr(0, block.find("\r\n\r\n") + 4));
}

TEST(ItemBlock, WritesFieldsInOrderWithUtf8AndFlags) {
  MailItem item;
  // CR and LF each turn into a space, so a subject cannot start a header line of its own. That is
  // why two spaces stand before "next" below.
  item.Subject = L"件名\r\nnext";
  item.From = L"a@example.jp";
  item.Size = L"1234";
  item.Uidl = L"U1";
  item.HeadCharset = L"ISO-2022-JP";
  item.HeadEncoding = 2;
  item.No = 7;
  item.Status = 1;
  item.Mark = 4;
  item.Download = 1;
  item.ReceivedAt = 133000000000000000ull;
  item.ImapNew = 1;
  item.Body = "abc\r\n";
  // The order is that of the format, not of the assignments above, and fields left unset, such as
  // To, get no line. After the body come CR LF, a dot and CR LF, which end the item.
  EXPECT_EQ(Block(item, true),
            "From: a@example.jp\r\n"
            "Subject: \xE4\xBB\xB6\xE5\x90\x8D  next\r\n"
            "Content-Length: 1234\r\n"
            "X-UIDL: U1\r\n"
            "X-Header-Charset: ISO-2022-JP\r\n"
            "X-Header-Encodeing: 2\r\n"
            "X-No: 7\r\nX-Status: 1\r\nX-Mark: 4\r\nX-Download: 1\r\n"
            "X-Velmo-Received-At: 133000000000000000\r\n"
            "X-Velmo-IMAP-New: 1\r\n"
            "\r\nabc\r\n\r\n.\r\n");
  // No body in mode 1; no IMAP-new line once previewed.
  item.PreviewSeen = 1;
  // Without a body the blank line is followed directly by the closing dot line, which makes the
  // last seven bytes.
  const std::string headerOnly = Block(item, false);
  EXPECT_EQ(headerOnly.find("IMAP-New"), std::string::npos);
  EXPECT_EQ(headerOnly.substr(headerOnly.size() - 7), "\r\n\r\n.\r\n");
}

TEST(ItemBlock, ReadsBackEveryStoredField) {
  MailItem item;
  item.From = L"From";
  item.To = L"To";
  item.Cc = L"Cc";
  item.Bcc = L"Bcc";
  item.Date = L"Date";
  item.Subject = L"絵文字 \U0001F600";
  item.Size = L"99";
  item.ReplyTo = L"R";
  item.ContentType = L"Multipart/mixed";
  item.Encoding = L"base64";
  item.ContentDisposition = L"attachment; filename=\"a.txt\"";
  item.MessageId = L"<m>";
  item.InReplyTo = L"<p>";
  item.References = L"<r>";
  item.Uidl = L"IMAP1:x";
  item.BoxName = L"Box";
  item.Attach = L"C:\\a.txt|C:\\b.txt";
  item.HeadCharset = L"UTF-8";
  item.HeadEncoding = 3;
  item.BodyCharset = L"ISO-2022-JP";
  item.BodyEncoding = 1;
  item.No = -3;
  item.Status = 5;
  item.Mark = 6;
  item.Download = 1;
  item.ReceivedAt = 18446744073709551615ull;
  item.ImapHeadersOnly = 1;
  item.ImapNew = 1;
  MailBox imap;
  imap.ReceiveProtocol = 1;
  const std::string block = Block(item, false);
  ItemPtr back = ReadItemBlock(imap, HeaderOf(block), true);
  ASSERT_TRUE(back);
  for (auto field :
       {&MailItem::From, &MailItem::To, &MailItem::Cc, &MailItem::Bcc, &MailItem::Date,
        &MailItem::Subject, &MailItem::Size, &MailItem::ReplyTo, &MailItem::ContentType,
        &MailItem::Encoding, &MailItem::ContentDisposition, &MailItem::MessageId,
        &MailItem::InReplyTo, &MailItem::References, &MailItem::Uidl, &MailItem::BoxName,
        &MailItem::Attach, &MailItem::HeadCharset, &MailItem::BodyCharset})
    EXPECT_EQ(back.get()->*field, item.*field);
  EXPECT_EQ(back->HeadEncoding, 3);
  EXPECT_EQ(back->BodyEncoding, 1);
  EXPECT_EQ(back->No, -3);
  EXPECT_EQ(back->Status, 5);
  EXPECT_EQ(back->Mark, 6);
  EXPECT_EQ(back->Download, 1);
  EXPECT_EQ(back->ReceivedAt, item.ReceivedAt);
  EXPECT_EQ(back->ImapHeadersOnly, 1);
  EXPECT_EQ(back->ImapNew, 1);
  EXPECT_EQ(back->New, 1);
  EXPECT_EQ(back->Multipart, 1);
  EXPECT_EQ(Block(*back, false), block);
}

TEST(ItemBlock, ReadingRules) {
  MailBox pop;
  MailBox imap;
  imap.ReceiveProtocol = 1;
  struct Case {
    const char* header;
    bool imapBox;
    std::function<void(const MailItem&)> check;
  } cases[] = {
      {"X-Attach: a,b\r\n\r\n", false,
       [](const MailItem& i) {
         EXPECT_EQ(i.Attach, L"a|b");
         EXPECT_EQ(i.Multipart, 1);
       }},
      {"X-File: f\r\nX-Attach: a,b\r\n\r\n", false,
       [](const MailItem& i) { EXPECT_EQ(i.Attach, L"f"); }},
      {"X-MailNo: 4\r\nX-MailStatus: 2\r\nX-MailDownload: 1\r\n\r\n", false,
       [](const MailItem& i) {
         EXPECT_EQ(i.No, 4);
         EXPECT_EQ(i.Status, 2);
         EXPECT_EQ(i.Mark, 2);
         EXPECT_EQ(i.Download, 1);
       }},
      {"x-status: 1\r\nX-STATUS: 2\r\n\r\n", false,
       [](const MailItem& i) { EXPECT_EQ(i.Status, 1); }},
      {"X-Velmo-IMAP-New: 1\r\n\r\n", false, [](const MailItem& i) { EXPECT_EQ(i.ImapNew, 0); }},
      {"X-Velmo-IMAP-New: 1\r\n\r\n", true,
       [](const MailItem& i) {
         EXPECT_EQ(i.ImapNew, 1);
         EXPECT_EQ(i.New, 1);
       }},
      {"X-Velmo-Received-At: 12x\r\n\r\n", false,
       [](const MailItem& i) { EXPECT_EQ(i.ReceivedAt, 0u); }},
      {"X-Velmo-Received-At: 18446744073709551616\r\n\r\n", false,
       [](const MailItem& i) { EXPECT_EQ(i.ReceivedAt, 0u); }},
      {"Subject: a\r\n b\r\nX-No: 3\r\n\r\n", false,
       [](const MailItem& i) {
         EXPECT_EQ(i.Subject, L"a\r\n b");
         EXPECT_EQ(i.No, 3);
       }},
      {" Subject: not a field\r\n\r\n", false, [](const MailItem& i) { EXPECT_FALSE(i.Subject); }},
      {"Content-Type: text/plain\r\n\r\nSubject: in body\r\n", false,
       [](const MailItem& i) {
         EXPECT_FALSE(i.Subject);
         EXPECT_EQ(i.Multipart, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ItemPtr item = ReadItemBlock(c.imapBox ? imap : pop, c.header, true);
    ASSERT_TRUE(item);
    c.check(*item);
  }
}

TEST(ItemBlock, BodyLineOfOneDotCannotEndTheItem) {
  // Stored bodies are dot-stuffed; one that is not must still come back as one item.
  for (const char* body : {".\r\nafter", "a\r\n.\r\nb", "a\r\n.", "a\n.\nb", "..\r\nok"}) {
    SCOPED_TRACE(body);
    MailItem item;
    item.Body = body;
    const std::string block = Block(item, true);
    // The search starts at the top of the block, so a dot line left in the body would be found
    // before the real end.
    const size_t first = FindDotLine(block, 0);
    ASSERT_NE(first, std::string::npos);
    // The closing dot, CR and LF are the last three bytes. An earlier hit would split the item in
    // two when it is read.
    EXPECT_EQ(first, block.size() - 3);
    // The size estimate must also leave room for whatever the guard adds to the body.
    EXPECT_LE(block.size(), ItemBlockSize(item, true));
  }
}

TEST(ItemBlock, SizeIsAnUpperBound) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    MailItem item;
    std::wstring text;
    for (int i = 0; i < round % 40; ++i)
      text.push_back(static_cast<wchar_t>(random() % 0xFFFF + 1));
    item.Subject = text;
    item.To = text;
    item.No = static_cast<int>(random());
    item.Status = -static_cast<int>(random() % 1000);
    std::string body;
    for (int i = 0; i < round * 3; ++i) body.push_back("\r\n.ab"[random() % 5]);
    item.Body = body;
    std::string block;
    ASSERT_TRUE(WriteItemBlock(item, true, block));
    EXPECT_LE(block.size(), ItemBlockSize(item, true));
  }
}

TEST(ItemBlock, DecodesInvalidUtf8AsReplacement) {
  EXPECT_EQ(DecodeUtf8("a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"), L"a\u00e9\u3042\U0001F600");
  EXPECT_EQ(DecodeUtf8("\xFF"
                       "a\xC3"
                       "b\xED\xA0\x80"),
            L"\uFFFDa\uFFFDb\uFFFD");
  EXPECT_EQ(DecodeUtf8("\xE3\x81"), L"\uFFFD");
}

TEST(Sha256, MatchesTheSystemProviderAndKnownDigest) {
  Sha256Digest digest{};
  ASSERT_TRUE(Sha256Of("abc", digest));
  EXPECT_EQ(DigestHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::mt19937 random(3);
  // Padding needs at least 9 bytes in a 64-byte block, so 55 bytes still fit in one block and 56
  // spill into a second. 119 and 120 test the same edge one block later.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 70000u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    Sha256 pieces;
    for (size_t at = 0; at < size;) {
      // Pieces have 0 to 129 bytes, so updates can be empty, end inside a block or span several.
      // The minimum stops the last piece at the end of the data.
      const size_t take = std::min<size_t>(size - at, random() % 130);
      pieces.Update(std::string_view(data).substr(at, take));
      at += take;
    }
    Sha256Digest ours{};
    Sha256Digest system{};
    ASSERT_TRUE(pieces.Finish(ours));
    // The switch is static and so shared by all hashing in the process. It goes back off after the
    // comparison digest, so that the next round hashes its pieces the normal way.
    Sha256::ForceSystemProvider(true);
    ASSERT_TRUE(Sha256Of(data, system));
    Sha256::ForceSystemProvider(false);
    EXPECT_EQ(ours, system) << size;
  }
}

}  // namespace
}  // namespace velmo
