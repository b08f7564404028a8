// The viewer's texts: the header summary, the title, the proposed text file name and the
// search over Japanese text.
#include "ui/viewer_text.h"

#include <gtest/gtest.h>

#include "ui/viewer_address_info.h"
#include "ui/viewer_search.h"

namespace velmo {
namespace {

// Checks the text functions behind the viewer without opening a window: header summary, title,
// file name, menu entries, search, position mapping and address rows. Most tests walk a table of
// inputs and expected results and print the input on failure, so a new rule needs just a new row.
// The position tests belong with the search, since a match is found in the full text but selected
// in a control that counts line ends differently. The last tests read the addresses of an item and
// put addresses into a box list's address book.
TEST(ViewerTextTest, ToIsShownUnlessItNamesOnlyTheAccount) {
  struct Case {
    const wchar_t* to;
    std::optional<std::wstring> account;
    const wchar_t* subjectLine;
  } cases[] = {
      {L"Me <ME@example.jp>", L"me@example.jp", L"件名: S"},
      {L"me@example.jp, you@example.jp", L"me@example.jp",
       L"件名: S (To: me@example.jp, you@example.jp)"},
      {L"other@example.jp", L"me@example.jp", L"件名: S (To: other@example.jp)"},
      {L"me@example.jp", std::nullopt, L"件名: S (To: me@example.jp)"},
      {L"", L"me@example.jp", L"件名: S"},
  };
  for (const Case& c : cases) {
    MailItem item;
    item.From = L"F";
    item.Subject = L"S";
    item.To = c.to;
    EXPECT_EQ(ViewerHeaderText(item, c.account, false),
              std::wstring(L"差出人: F\r\n") + c.subjectLine)
        << c.to;
  }
  MailItem item;
  item.Subject = L"S";
  // The comma inside the quotes must not split the entry, and only the address is shown, not the
  // name. From is unset and leaves its label with nothing after it.
  item.Bcc = L"\"B, b\" <b@example.jp>";
  item.Date = L"2026/12/14 10:00";
  EXPECT_EQ(ViewerHeaderText(item, std::nullopt, true),
            L"差出人: \r\n件名: S (Bcc: b@example.jp)\r\n日付: 2026/12/14 10:00");
}

TEST(ViewerTextTest, TitleNamesBoxAndItem) {
  MailItem item;
  item.No = 12;
  const std::wstring box = L"受信";
  EXPECT_EQ(ViewerTitle(&box, item), L"メール表示 - 受信 - [12 件目]");
  EXPECT_EQ(ViewerTitle(nullptr, item), L"メール表示 - 名称未設定 - [12 件目]");
  // A BoxName on the item takes the place of its number, so the same item is now titled by box and
  // account.
  item.BoxName = L"acct";
  EXPECT_EQ(ViewerTitle(&box, item), L"メール表示 - 受信 (acct)");
  item.BoxName = std::wstring(400, L'x');
  // The whole title is cut to 256 characters, not just the name of 400.
  EXPECT_EQ(ViewerTitle(&box, item).size(), 256u);
}

TEST(ViewerTextTest, TextFileNameIsSafe) {
  struct Case {
    std::optional<std::wstring> subject;
    // Null where the exact replacement name is left open; such a row is held to the general rules
    // below alone.
    const wchar_t* expected;
  } cases[] = {
      {L"会議の件", L"会議の件.txt"},
      {L"a/b\\c:d*e?f\"g<h>i|j", nullptr},
      {L"CON", nullptr},
      {std::nullopt, nullptr},
      {L"...", nullptr},
      {std::wstring(300, L'長'), nullptr},
  };
  for (const Case& c : cases) {
    MailItem item;
    item.Subject = c.subject;
    const std::wstring name = ViewerTextFileName(item);
    if (c.expected) {
      EXPECT_EQ(name, c.expected);
    }
    // One character plus ".txt" is the least, and the assert also keeps the substr below in range
    // when a name comes out too short.
    ASSERT_GE(name.size(), 5u);
    EXPECT_EQ(name.substr(name.size() - 4), L".txt");
    EXPECT_EQ(name.find_first_of(L"/\\:*?\"<>|"), std::wstring::npos) << name;
    EXPECT_LE(name.size(), 210u);
    EXPECT_NE(name[0], L'.');
    const std::wstring base = name.substr(0, name.size() - 4);
    // CON is a reserved device name in Windows, even with an extension, so the base name has to
    // differ.
    EXPECT_NE(base, L"CON");
  }
}

TEST(ViewerTextTest, DynamicEntriesOfAPlainAndACutMessage) {
  DisplayText plain;
  plain.parts.resize(1);
  plain.textPart = 0;
  const auto single = ViewerDynamicEntries(plain, false, true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].command, kViewerHtmlCommand);
  EXPECT_FALSE(single[0].enabled);
  EXPECT_EQ(ViewerDynamicEntries(plain, true, true)[0].command, kViewerNormalCommand);
  // A multipart message with one text part gets the source view.
  EXPECT_EQ(ViewerDynamicEntries(plain, false, false).back().command, kViewerSourceCommand);

  DisplayText cut;
  cut.parts.resize(3);
  cut.parts[0].ContentType = "text/html";
  cut.parts[0].BodyEnd = 10;
  cut.parts[1].ContentType = "text/plain";
  cut.parts[1].BodyEnd = 20;
  cut.parts[2].ContentType = "application/pdf";
  cut.parts[2].FileName = L"報告.pdf";
  const auto entries = ViewerDynamicEntries(cut, false, false);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_TRUE(entries[0].enabled);  // an HTML part without a file name
  EXPECT_EQ(entries[4].command, kViewerFirstAttachCommand + 1);
  EXPECT_EQ(entries[4].text, L"text/plain");
  EXPECT_TRUE(entries[4].enabled);
  EXPECT_EQ(entries[5].command, kViewerFirstAttachCommand + 2);
  EXPECT_FALSE(entries[5].enabled);  // no closing boundary: the message was cut off
}

TEST(ViewerSearchTest, FindsAtEveryPositionWithCaseRules) {
  // Full-width letters stand at 0 to 2, abc at 3, the Japanese word at 6 and ABC at 9, twelve
  // characters in all. Ignoring case does not ignore width: "abc" from 0 is found at 3, not at 0.
  const std::wstring text = L"ＡＢＣabc日本語ABC";
  struct Case {
    const wchar_t* pattern;
    size_t from;
    bool matchCase;
    std::optional<size_t> expected;
  } cases[] = {
      {L"ＡＢＣ", 0, true, 0},
      {L"ａｂｃ", 0, false, 0},
      {L"ａｂｃ", 0, true, std::nullopt},
      {L"abc", 0, false, 3},
      {L"abc", 4, false, 9},
      {L"ABC", 0, true, 9},
      {L"日本語", 0, true, 6},
      {L"語A", 0, true, 8},
      {L"C", 11, true, 11},
      {L"C", 12, true, std::nullopt},
      {L"", 0, true, std::nullopt},
      {L"ABCD", 10, true, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindInText(text, c.pattern, c.from, c.matchCase), c.expected) << c.pattern << c.from;
  // A match may begin exactly at the start position, for each character of the text.
  for (size_t at = 0; at < text.size(); ++at)
    EXPECT_EQ(FindInText(text, text.substr(at, 1), at, true), at);
}

TEST(ViewerSearchTest, PositionsBetweenTextAndControl) {
  // Twelve characters with three line ends: the letters stand at 0, 4 and 10. Bare \r characters
  // turn into the same text.
  const std::wstring text = L"ab\r\ncd\r\n\r\nef";
  EXPECT_EQ(NormaliseLineEnds(L"ab\rcd\r\ref"), text);
  // Offsets between \r and \n are left out, since the control counts the pair as one and could not
  // lead back to them.
  for (size_t at : {0u, 2u, 4u, 5u, 8u, 10u, 12u})
    EXPECT_EQ(TextPosition(text, ControlPosition(text, at)), at);
  // Three pairs precede "ef", each one shorter in the control: 10 - 3 = 7.
  EXPECT_EQ(ControlPosition(text, 10), 7u);
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

TEST(ViewerAddressInfoTest, OneRowPerAddressInHeaderOrder) {
  MailItem item;
  item.From = L"山田 <yamada@example.jp>";
  item.ReplyTo = L"reply@example.jp";
  // The quoted comma belongs to the name, so this field gives two rows and not three.
  item.To = L"\"A, B\" <a@example.jp>, c@example.jp";
  item.Cc = L"d@example.jp";
  const std::vector<AddressRow> rows = AddressInfoRows(item);
  std::vector<std::wstring> texts;
  for (const AddressRow& row : rows) texts.push_back(row.header + L" " + row.address);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"From: yamada@example.jp",
                                              L"Reply-To: reply@example.jp", L"To: a@example.jp",
                                              L"To: c@example.jp", L"Cc: d@example.jp"}));
}

TEST(ViewerAddressInfoTest, AddsToTheAddressBook) {
  BoxList boxes;
  ASSERT_TRUE(InitBoxList(boxes));
  ASSERT_TRUE(AddToAddressBook(boxes, {L"a@example.jp", L"b@example.jp"}, false));
  ASSERT_TRUE(boxes.AddressList);
  // Asserted rather than expected, because the next line reads the second entry.
  ASSERT_EQ(boxes.AddressList->ItemCount(), 2);
  EXPECT_EQ(*boxes.AddressList->ItemAt(1)->To, L"b@example.jp");
}

}  // namespace
}  // namespace velmo
