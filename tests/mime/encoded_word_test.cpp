#include "mime/encoded_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mime/codepage.h"
#include "mime/header_fields.h"

namespace velmo {
namespace {

// The raw value is held as bytes, since undeclared 8-bit text and escape sequences must reach the
// decoder untouched. The name is printed when a case fails.
struct DecodeCase {
  const char* name;
  std::string raw;
  std::wstring text;
};

// White space between two encoded words belongs to the folding and disappears; between a word and
// plain text it is kept. After the last word it is dropped as well. CR and LF that come out of a
// decoded word are removed, so a decoded value cannot bring in new lines.
TEST(DecodeHeaderText, EncodedWordsAndTheWhiteSpaceAroundThem) {
  const DecodeCase cases[] = {
      {"two words, one space", "=?UTF-8?B?5pel5pys?= =?UTF-8?B?5Lu25ZCN?=", L"日本件名"},
      {"words split by folding white space",
       "=?UTF-8?B?5pel5pys?=\r\n\t =?utf-8?b?5Lu25ZCN?=", L"日本件名"},
      {"plain, word, plain keep both spaces", "Re: =?UTF-8?B?5pel5pys?= abc", L"Re: 日本 abc"},
      {"white space after the last word dropped", "=?UTF-8?B?5pel5pys?=  \t", L"日本"},
      {"word glued to text", "=?UTF-8?B?5pel5pys?=abc", L"日本abc"},
      {"Q with underscore", "=?UTF-8?Q?a_b=E6=97=A5?=", L"a b日"},
      {"lower-case q, escaped underscore", "=?utf-8?q?a=5Fb?=", L"a_b"},
      {"ISO-2022-JP word", "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", L"日本"},
      {"Shift_JIS word", "=?Shift_JIS?B?k/qWew==?=", L"日本"},
      {"unknown charset reads system code page", "=?x-unknown?B?k/qWew==?=", L"日本"},
      {"unknown letter leaves text undecoded", "=?UTF-8?X?abc?=", L"abc"},
      {"line breaks inside a word dropped", "=?UTF-8?Q?a=0D=0Ab?=", L"ab"},
      {"raw ISO-2022-JP", "\x1b$BF|K\\\x1b(B abc", L"日本 abc"},
      {"raw ISO-2022-JP beside a word", "\x1b$BF|\x1b(B =?UTF-8?B?8J+YgA==?=", L"日 \U0001F600"},
      {"system code page text", "\x93\xfa\x96\x7b", L"日本"},
      {"empty", "", L""},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.name;
}

// Bytes of neighbouring words are joined before the charset conversion. In the first case the
// words hold E6 97 A5 E6 and 9C AC E8 AA 9E, so the second character exists only once they are put
// together. For ISO-2022-JP the double-byte state has to carry over as well. Charset names match
// regardless of case and of a "*ja" suffix.
TEST(DecodeHeaderText, ACharacterSplitAcrossWordsOfOneCharsetIsJoined) {
  const DecodeCase cases[] = {
      {"UTF-8 split after four bytes", "=?UTF-8?B?5pel5g==?= =?UTF-8?B?nKzoqp4=?=", L"日本語"},
      {"B then Q, folded", "=?UTF-8?B?5pel5g==?=\r\n =?utf-8?Q?=9C=AC=E8=AA=9E?=", L"日本語"},
      {"ISO-2022-JP split inside a pair",
       "=?ISO-2022-JP?B?GyRCRnxL?= =?ISO-2022-JP?B?XDhsGyhC?=", L"日本語"},
      {"language suffix on one of them", "=?UTF-8*ja?B?5pel5g==?= =?UTF-8?B?nKzoqp4=?=", L"日本語"},
      {"two charsets stay apart", "=?UTF-8?B?5pel?= =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", L"日日本"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.name;
  // Plain text between two words keeps them apart: each half is broken on its own.
  const std::wstring apart = DecodeHeaderText("=?UTF-8?B?5pel5g==?= x =?UTF-8?B?nKzoqp4=?=");
  // What the broken halves turn into is left open. The checks ask only that the character was not
  // joined and that the text between the words survived.
  EXPECT_EQ(apart.find(L"本"), std::wstring::npos) << ToUtf8(apart);
  EXPECT_NE(apart.find(L" x "), std::wstring::npos) << ToUtf8(apart);
}

// Text without a charset label counts as UTF-8 only if the whole of it is strictly valid. The
// counterexamples are an overlong form, a cut-off sequence, a surrogate, a value above U+10FFFF,
// and valid UTF-8 followed by Shift_JIS bytes. Two lone bytes B1 B2 are not UTF-8 either and read
// as half-width kana.
TEST(DecodeHeaderText, UnlabelledEightBitTextIsUtf8WhenStrictlyValid) {
  const DecodeCase cases[] = {
      {"UTF-8", "Re: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", L"Re: 日本語"},
      {"UTF-8 beside a word", "\xe6\x97\xa5 =?UTF-8?B?5pys?= \xe8\xaa\x9e", L"日 本 語"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80!", L"\U0001F600!"},
      {"Shift_JIS", "Re: \x93\xfa\x96\x7b", L"Re: 日本"},
      {"half-width kana", "\xb1\xb2", L"ｱｲ"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.name;
  // Not strictly valid UTF-8: read in the system code page as before.
  for (const char* raw :
       {"\xc0\xaf", "a \xe6\x97", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x97\xa5\x93\xfa"})
    EXPECT_EQ(DecodeHeaderText(raw), FromSystem(raw)) << raw;
}

TEST(DecodeHeaderText, MalformedWordsStayAsTyped) {
  const DecodeCase cases[] = {
      {"no closing", "a =?UTF-8?B?5pel5pys b", L"a =?UTF-8?B?5pel5pys b"},
      {"lone opener", "=?", L"=?"},
      {"opener and charset", "x =?UTF-8?", L"x =?UTF-8?"},
      {"letter without question mark", "=?UTF-8?BB?x?=", L"=?UTF-8?BB?x?="},
      {"unclosed then a word", "=?a =?UTF-8?B?5pel?=", L"=?a 日"},
      {"opener after the last closing", "=?UTF-8?B?5pel?= =?x", L"日 =?x"},
      {"word then broken word keeps the space", "=?UTF-8?B?5pel?= =?x?B?", L"日 =?x?B?"},
      {"empty word text", "=?UTF-8?B?\?=x", L"x"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.name;
}

TEST(DecodeHeaderText, LargeHostileValuesTakeLinearTime) {
  // Each of these would take hours if a scan restarted from every "=?".
  std::string openers;
  // Each piece is eight characters, 1.6 million in all, without one closing "?=". The second check
  // puts a closing in front, where no opener can use it. No time is measured, so a quadratic scan
  // shows up as a test that hardly ends.
  for (int i = 0; i < 200000; ++i) openers += "=?a?B?x ";
  EXPECT_EQ(DecodeHeaderText(openers).size(), openers.size());
  EXPECT_EQ(DecodeHeaderText("?=" + openers).size(), openers.size() + 2);
  std::string spaced;
  for (int i = 0; i < 100000; ++i) spaced += "=?ISO-2022-JP?Q?a?=   \t";
  EXPECT_EQ(DecodeHeaderText(spaced), std::wstring(100000, L'a'));
  // The run of blanks is kept here because plain text follows it. The decoder cannot know that
  // until it reaches the "b", and it must not scan the run again for each blank.
  EXPECT_EQ(DecodeHeaderText("=?ISO-2022-JP?Q?a?=" + std::string(1000000, ' ') + "b"),
            L"a" + std::wstring(1000000, L' ') + L"b");
}

// Each removed character becomes one space, so the length stays the same: two for CRLF and four
// for the direction controls. U+2029 is not among them and stays.
TEST(CleanHeaderText, BlanksLineBreaksAndDirectionControls) {
  EXPECT_EQ(CleanHeaderText(L"a\r\nb\x202A\x202E\x2066\x2069\x2029z"), L"a  b    \x2029z");
}

// The answer is an int, 0 or 1. Windows can convert letters such as é to a plain ASCII look-alike,
// so seeing an ASCII byte after conversion does not prove that the character itself is ASCII.
TEST(NeedsEncoding, NonAsciiInTheSystemCodePage) {
  EXPECT_EQ(NeedsEncoding(L'a'), 0);
  EXPECT_EQ(NeedsEncoding(L' '), 0);
  EXPECT_EQ(NeedsEncoding(L'~'), 0);
  EXPECT_EQ(NeedsEncoding(L'あ'), 1);
  EXPECT_EQ(NeedsEncoding(L'ｱ'), 1);       // one byte, high bit set
  EXPECT_EQ(NeedsEncoding(L'\x0E01'), 1);  // not in the code page at all
  // Look-alikes in the code page are not the character.
  for (const wchar_t c : std::wstring(L"éüÀ©®¥"))
    EXPECT_EQ(NeedsEncoding(c), 1) << static_cast<int>(c);
}

// Reduces the tokens to a single field, so that a whole result can be compared with a list in one
// check.
std::vector<std::wstring> TokenTexts(const std::vector<HeaderToken>& tokens) {
  std::vector<std::wstring> texts;
  for (const HeaderToken& token : tokens) texts.push_back(token.text);
  return texts;
}

std::vector<int> TokenFlags(const std::vector<HeaderToken>& tokens) {
  std::vector<int> flags;
  for (const HeaderToken& token : tokens) flags.push_back(token.needsEncoding);
  return flags;
}

// The text is cut after each run of blanks, and neighbouring pieces with the same flag are merged
// again. "abc " and "def" therefore become one token, and the blank after 日本語 belongs to the token
// before it. The bytes are the token in the target charset.
TEST(TokenizeHeaderText, FreeTextCutsAfterSpacesAndMerges) {
  const std::vector<HeaderToken> tokens = TokenizeHeaderText(L"Re: 日本語 abc def", L"UTF-8", 0);
  EXPECT_EQ(TokenTexts(tokens), (std::vector<std::wstring>{L"Re: ", L"日本語 ", L"abc def"}));
  EXPECT_EQ(TokenFlags(tokens), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(tokens[1].bytes, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ");
  EXPECT_EQ(tokens[2].bytes, "abc def");
  EXPECT_EQ(TokenTexts(TokenizeHeaderText(L"日本 語  テスト", L"UTF-8", 0)),
            (std::vector<std::wstring>{L"日本 語  テスト"}));
}

// Mode 1 is for address lists. A quoted name stays in one token even with an escaped quote inside,
// and parentheses fall outside the comment text they enclose. The address in angle brackets ends
// up in a plain token and so stays readable to mail servers.
TEST(TokenizeHeaderText, AddressModeSplitsAtDelimiters) {
  const std::vector<HeaderToken> tokens =
      TokenizeHeaderText(L"\"山田 \\\" 太郎\" <yamada@example.jp>, (メモ) a@b", L"UTF-8", 1);
  EXPECT_EQ(TokenTexts(tokens),
            (std::vector<std::wstring>{L"\"山田 \\\" 太郎\"", L" <yamada@example.jp>, (", L"メモ",
                                       L") a@b"}));
  EXPECT_EQ(TokenFlags(tokens), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_TRUE(TokenizeHeaderText(L"", L"UTF-8", 1).empty());
  // A comma ends a stretch, so an address before it stays out of an encoded name.
  EXPECT_EQ(TokenTexts(TokenizeHeaderText(L"a@example.com, 鈴木 <s@example.jp>", L"UTF-8", 1)),
            (std::vector<std::wstring>{L"a@example.com,", L" 鈴木 ", L"<s@example.jp>"}));
}

// A token that needs encoding is cut at about 100 UTF-16 units and a plain one at 800. Text of
// exactly 100 gives one token, with no empty one after it. In the last check, one letter and 50
// surrogate pairs make 101 units, and the other ten pairs make 20.
TEST(TokenizeHeaderText, CutsLongTokens) {
  std::wstring japanese;
  for (int i = 0; i < 250; ++i) japanese += static_cast<wchar_t>(L'あ' + i % 80);
  auto sizes = [](const std::vector<HeaderToken>& tokens) {
    std::vector<size_t> result;
    for (const HeaderToken& token : tokens) result.push_back(token.text.size());
    return result;
  };
  EXPECT_EQ(sizes(TokenizeHeaderText(japanese, L"UTF-8", 0)), (std::vector<size_t>{100, 100, 50}));
  // A double-byte character counts with the one after it, so a cut can fall after 101.
  EXPECT_EQ(sizes(TokenizeHeaderText(L"a" + japanese, L"UTF-8", 0)),
            (std::vector<size_t>{101, 100, 50}));
  EXPECT_EQ(sizes(TokenizeHeaderText(std::wstring(1700, L'x'), L"UTF-8", 0)),
            (std::vector<size_t>{800, 800, 100}));
  EXPECT_EQ(sizes(TokenizeHeaderText(japanese.substr(0, 100), L"UTF-8", 0)),
            (std::vector<size_t>{100}));
  // A surrogate pair is never parted.
  std::wstring emoji;
  for (int i = 0; i < 60; ++i) emoji += L"\U0001F600";
  EXPECT_EQ(sizes(TokenizeHeaderText(L"a" + emoji, L"UTF-8", 0)), (std::vector<size_t>{101, 20}));
}

// Codes 2 and 3 select base64 and Q encoding. A blank between a word and plain text is left
// outside the word, but a blank at the end goes inside as =20, since the decoder drops white space
// after the last word. A quoted name loses its quotes unless it holds a comma, which would
// otherwise split the entry.
TEST(EncodeHeaderText, FoldsOnlyBetweenEncodedWordsAndKeepsBlanksPlain) {
  struct Case {
    const char* name;
    int mode;
    const wchar_t* charset;
    int encoding;
    std::wstring text;
    std::wstring written;
  };
  const Case cases[] = {
      {"word between plain text", 0, L"UTF-8", 2, L"Re: 日本語 abc",
       L"Re: =?UTF-8?B?5pel5pys6Kqe?= abc"},
      {"Q word before plain text", 0, L"UTF-8", 3, L"日本 x", L"=?UTF-8?Q?=E6=97=A5=E6=9C=AC?= x"},
      {"blanks at the end stay in the word", 0, L"UTF-8", 3, L"日本 ",
       L"=?UTF-8?Q?=E6=97=A5=E6=9C=AC=20?="},
      {"plain", 0, L"UTF-8", 2, L"plain subject", L"plain subject"},
      {"empty", 0, L"UTF-8", 2, L"", L""},
      {"look-alikes are encoded", 0, L"UTF-8", 2, L"café Müller © ¥100",
       L"=?UTF-8?B?Y2Fmw6kgTcO8bGxlciDCqSDCpTEwMA==?="},
      {"half-width kana go full-width in ISO-2022-JP", 0, L"ISO-2022-JP", 2, L"ｶﾅ",
       L"=?ISO-2022-JP?B?GyRCJSslShsoQg==?="},
      {"UTF-8 where the charset cannot carry a character", 1, L"ISO-2022-JP", 2,
       L"José <j@example.com>", L"=?UTF-8?B?Sm9zw6k=?= <j@example.com>"},
      {"quoted name without its quotes", 1, L"UTF-8", 2, L"\"山田 太郎\" <taro@example.jp>",
       L"=?UTF-8?B?5bGx55SwIOWkqumDjg==?= <taro@example.jp>"},
      {"quoted name with a comma keeps them", 1, L"UTF-8", 2, L"\"写し, 担当\" <cc@example.jp>",
       L"=?UTF-8?B?IuWGmeOBlywg5ouF5b2TIg==?= <cc@example.jp>"},
      {"a comma ends the encoded stretch", 1, L"UTF-8", 2, L"a@example.com, 鈴木 <s@example.jp>",
       L"a@example.com, =?UTF-8?B?6Yi05pyo?= <s@example.jp>"},
      // Codes 0 and 1 write the charset bytes raw.
      {"raw", 0, L"ISO-2022-JP", 0, L"日本", L"\x1b$BF|K\\\x1b(B"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeHeaderText(c.text, c.mode, c.charset, c.encoding), c.written) << c.name;
  // Two encoded words in a row are folded.
  const std::wstring twoWords = EncodeHeaderText(std::wstring(150, L'あ'), 0, L"UTF-8", 2);
  EXPECT_NE(twoWords.find(L"?=\r\n =?UTF-8?B?"), std::wstring::npos);
}

// What the header reader does: a line break and the one white-space character after it go.
// What a receiving header reader makes of the folded value.
std::string Unfold(const std::wstring& folded) {
  return CopyHeaderValue(ToSystem(folded), 0, false);
}

TEST(EncodeHeaderText, RoundTripsThroughTheDecoder) {
  std::wstring longSubject;
  for (int i = 0; i < 250; ++i) longSubject += static_cast<wchar_t>(L'ぁ' + i % 83);
  const std::wstring texts[] = {
      L"日本語の件名",         L"Re: 日本語 abc",  L"Fwd: 会議のお知らせ (10/1) =? 再送",
      L"  先頭と末尾の空白  ", L"日本 語  テスト", L"x" + longSubject,
      longSubject + L" end",
  };
  struct Target {
    const wchar_t* charset;
    int encoding;
  };
  const Target targets[] = {{L"UTF-8", 2},       {L"UTF-8", 3},     {L"ISO-2022-JP", 2},
                            {L"ISO-2022-JP", 3}, {L"Shift_JIS", 2}, {L"Shift_JIS", 3}};
  for (const Target& target : targets) {
    for (const std::wstring& text : texts) {
      const std::wstring folded = EncodeHeaderText(text, 0, target.charset, target.encoding);
      EXPECT_EQ(DecodeHeaderText(Unfold(folded)), text)
          << target.charset << " " << target.encoding << " " << ToUtf8(folded);
    }
  }
  // A long address list is folded after commas without a blank more on reading.
  std::wstring list;
  for (int i = 0; i < 40; ++i)
    list += (i ? L", 名前" : L"名前") + std::to_wstring(i) + L" <n" + std::to_wstring(i) +
            L"@example.jp>";
  for (const Target& target : targets)
    EXPECT_EQ(DecodeHeaderText(Unfold(EncodeHeaderText(list, 1, target.charset, target.encoding))),
              list)
        << target.charset << " " << target.encoding;
  // The quotes of a display name are not part of it.
  EXPECT_EQ(DecodeHeaderText(Unfold(
                EncodeHeaderText(L"\"山田 太郎\" <yamada@example.jp>", 1, L"ISO-2022-JP", 2))),
            L"山田 太郎 <yamada@example.jp>");
}

TEST(EncodeHeaderText, RandomTextReadsBackExactlyWithinTheLineLimit) {
  // Pieces that meet every rule: blanks and tabs beside words, look-alikes, kana, a surrogate
  // pair, address punctuation, long runs.
  const std::wstring pieces[] = {L" ",
                                 L"  ",
                                 L"\t",
                                 L"a",
                                 L"Re:",
                                 L"日本",
                                 L"語",
                                 L"é",
                                 L"ｶﾅ",
                                 L"\U0001F600",
                                 L",",
                                 L"\"",
                                 L"(",
                                 L")",
                                 L"<",
                                 L"x@y.jp",
                                 L"=?",
                                 std::wstring(300, L'w'),
                                 std::wstring(120, L'あ')};
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a failing
  // round comes back in the next run.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    std::wstring text;
    const int count = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < count; ++k) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    // An address list is folded after its commas, so only short entries must fit.
    size_t longestEntry = 0;
    // Measures the longest stretch between commas. A search that finds none returns npos, which
    // the minimum turns into the end of the text; the start then moves one past the end and stops
    // the loop.
    for (size_t start = 0, end; start <= text.size(); start = end + 1) {
      end = std::min(text.find(L',', start), text.size());
      longestEntry = std::max(longestEntry, end - start);
    }
    for (const int mode : {0, 1}) {
      for (const int encoding : {2, 3}) {
        // UTF-8 is the only target, because the emoji among the pieces cannot be written in the
        // Japanese charsets.
        const std::wstring folded = EncodeHeaderText(text, mode, L"UTF-8", encoding);
        const std::string bytes = ToSystem(folded);
        for (size_t start = 0, end; start <= bytes.size() && (mode == 0 || longestEntry < 80);
             start = end + 2) {
          end = std::min(bytes.find("\r\n", start), bytes.size());
          // The limit applies to bytes and leaves out the CRLF. The assertion stops the test at
          // the first failure instead of repeating it for the remaining rounds.
          ASSERT_LE(end - start, 966u) << mode << " " << encoding << " " << ToUtf8(text);
        }
        // Address mode may drop the quotes of a display name; free text comes back as typed.
        if (mode == 0) {
          ASSERT_EQ(DecodeHeaderText(Unfold(folded)), text) << encoding << " " << ToUtf8(folded);
        }
      }
    }
  }
}

TEST(EncodeHeaderText, LinesStayWithinTheLimitAndReadBack) {
  std::wstring words, addresses, japanese;
  // These words add up to 2290 characters, so they cannot fit on fewer than three lines of 966
  // bytes. Plain text without any encoded word therefore has to be folded too.
  for (int i = 0; i < 300; ++i) words += L"word" + std::to_wstring(i) + L" ";
  for (int i = 0; i < 100; ++i) addresses += L"user" + std::to_wstring(i) + L"@example.com, ";
  for (int i = 0; i < 30; ++i) japanese += L"名前" + std::to_wstring(i) + L" <n@example.jp>, ";
  struct Case {
    int mode;
    std::wstring text;
  };
  const Case cases[] = {
      {0, std::wstring(1700, L'x')},
      {0, words},
      {0, words + L"日本語" + words},
      {0, std::wstring(900, L'y') + L" 日本語 " + std::wstring(900, L'z')},
      {1, addresses},
      {1, japanese},
  };
  for (const Case& c : cases) {
    for (const int encoding : {2, 3}) {
      const std::wstring folded = EncodeHeaderText(c.text, c.mode, L"UTF-8", encoding);
      const std::string bytes = ToSystem(folded);
      size_t start = 0;
      for (size_t end = bytes.find("\r\n"); start <= bytes.size();
           start = end + 2, end = bytes.find("\r\n", start)) {
        // The last line has no CRLF after it, so its end is the end of the text. The next start
        // then lies beyond the size and ends the loop.
        if (end == std::string::npos) end = bytes.size();
        EXPECT_LE(end - start, 966u) << c.mode << " " << encoding << " " << bytes.substr(start, 40);
      }
      // None of these texts holds a quoted name, so address mode has to give them back unchanged
      // as well.
      EXPECT_EQ(DecodeHeaderText(Unfold(folded)), c.text) << c.mode << " " << encoding;
    }
  }
}

// The value has the form charset'language'data, and the result is converted to the system code
// page. With an unknown charset the decoded bytes are kept as they are. Without two quotes the
// percent codes are still decoded, a plus sign stays a plus sign, and an incomplete or invalid
// percent code is left as typed.
TEST(DecodeRfc2231Value, CharsetLanguageAndData) {
  struct Case {
    std::string value;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-8'ja'%E6%97%A5%E6%9C%AC.txt", "\x93\xfa\x96\x7b.txt"},
      {"iso-2022-jp''%1B%24BF%7CK%5C%1B%28B", "\x93\xfa\x96\x7b"},
      {"x-unknown''%41%E6", "A\xe6"},
      {"plain%20name", "plain name"},
      {"UTF-8''C%2B%2B+notes.txt", "C+++notes.txt"},
      {"a'b'", "a'b'"},
      {"one'quote", "one'quote"},
      {"''%zz%4", "%zz%4"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeRfc2231Value(c.value), c.bytes) << c.value;
    EXPECT_EQ(DecodeRfc2231Text(c.value), FromSystem(c.bytes)) << c.value;
  }
  // As wide text the characters the system code page lacks are kept.
  EXPECT_EQ(DecodeRfc2231Text("UTF-8''caf%C3%A9%2Etxt"), L"café.txt");
}

// A plain ASCII name is simply quoted. Any other name becomes numbered segments, with the charset
// named only in the first. A segment can end after a blank, as in "日本 " and "a.txt", and the
// second is percent-encoded too, although it is ASCII.
TEST(EncodeRfc2231FileName, PlainOrPercentEncodedSegments) {
  EXPECT_EQ(EncodeRfc2231FileName(L"report 1.pdf", L"UTF-8"), L"\r\n filename=\"report 1.pdf\"");
  // Look-alikes are not the name; a charset that cannot carry it gives way to UTF-8.
  EXPECT_EQ(EncodeRfc2231FileName(L"café.txt", L"UTF-8"),
            L"\r\n filename*0*=UTF-8''caf%C3%A9%2Etxt");
  EXPECT_EQ(EncodeRfc2231FileName(L"café.txt", L"ISO-2022-JP"),
            L"\r\n filename*0*=UTF-8''caf%C3%A9%2Etxt");
  EXPECT_EQ(EncodeRfc2231FileName(L"日本 a.txt", L"UTF-8"),
            L"\r\n filename*0*=UTF-8''%E6%97%A5%E6%9C%AC%20;\r\n filename*1*=a%2Etxt");
  std::wstring longName;
  for (int i = 0; i < 150; ++i) longName += L'あ';
  const std::wstring encoded = EncodeRfc2231FileName(longName, L"UTF-8");
  // Searching backwards from position 0 can match only at the very start. The 150 characters make
  // two segments, so there is a number 1 but no number 2.
  EXPECT_EQ(encoded.rfind(L"\r\n filename*0*=UTF-8''%E3%81%82", 0), 0u);
  EXPECT_NE(encoded.find(L";\r\n filename*1*=%E3%81%82"), std::wstring::npos);
  EXPECT_EQ(encoded.find(L"filename*2*"), std::wstring::npos);
}

}  // namespace
}  // namespace velmo
