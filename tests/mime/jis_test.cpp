/*
 * Checks the conversion between ISO-2022-JP and Shift_JIS bytes in both directions, and the search
 * for characters that are platform dependent. Tables of literal bytes fix the escape handling, and
 * loops over whole code ranges check the pair arithmetic by converting to JIS and back. The search
 * depends on process-wide text settings, so its tests use a fixture that saves and restores them.
 */
#include "mime/jis.h"

#include <gtest/gtest.h>

#include "mime/codepage.h"
#include "mime/text_settings.h"

namespace velmo {
namespace {

// The name appears only in failure messages, where it identifies the row.
struct JisCase {
  const char* name;
  std::string jis;
  std::string sjis;
};

// In kanji mode two seven-bit bytes make one Shift_JIS pair: "F|" (46 7C) becomes 93 FA and "K\"
// (4B 5C) becomes 96 7B. Kana bytes just gain 0x80, so 36 becomes B6. Unknown escapes are mostly
// copied through, and a line end returns to plain text.
TEST(JisToSjis, StateMachine) {
  // A hex escape takes in every hex digit that follows it, so a digit or a letter from a to f
  // after one has to be written as an escape itself, as in "\x0e\x31".
  const JisCase cases[] = {
      {"kanji in and out", "a\x1b$BF|K\\\x1b(Bz", "a\x93\xfa\x96\x7bz"},
      {"old kanji escape and roman", "\x1b$@F|\x1b(Jx", "\x93\xfax"},
      {"ESC ( H ends kanji", "\x1b$BF|\x1b(Hx", "\x93\xfax"},
      {"unknown ESC $ kept", "\x1b$Ax", "\x1b$Ax"},
      {"unknown ESC ( kept and ends kanji", "\x1b$BF|\x1b(Zx", "\x93\xfa\x1b(Zx"},
      {"ESC K and ESC H", "\x1bKF|\x1bHz|", "\x93\xfaz|"},
      {"single-shift kana", "\x1b*I\x1bN6\x1bN^\x1b*B\x1bN6", "\xb6\xde\x1bN6"},
      {"ESC N without single shift kept", "\x1bN6", "\x1bN6"},
      {"ESC * other dropped", "\x1b*Zx", "x"},
      {"other ESC c kept", "\x1bzx", "\x1bzx"},
      {"line end leaves kanji", "\x1b$BF|\r\nF|", "\x93\xfa\r\nF|"},
      {"SO to SI is half-width kana", "\x0e\x36\x5e\x0fx", "\xb6\xdex"},
      {"SO ends at line end", "\x0e\x31\r\n\x31", "\xb1\r\n\x31"},
      {"SO ends at ESC", "\x0e\x31\x1b$BF|", "\xb1\x93\xfa"},
      {"kanji byte with foreign follower", "\x1b$BF\x80", "F\x80"},
      {"kanji byte before escape leaves it to the escape", "\x1b$BF\x1b(Bx", "Fx"},
      {"kanji byte before line end", "\x1b$BF\rF|", "F\rF|"},
      {"space in kanji mode copied", "\x1b$B F|", " \x93\xfa"},
  };
  for (const JisCase& c : cases) EXPECT_EQ(JisToSjis(c.jis), c.sjis) << c.name;
}

TEST(JisToSjis, KanaDesignationAsSentByPhones) {
  const JisCase cases[] = {
      {"to next escape", "\x1b(I\x36\x5e\x1b(Bxy", "\xb6\xdexy"},
      {"to line end", "\x1b(I12\r\n12", "\xb1\xb2\r\n12"},
      {"to kanji escape", "\x1b(I1\x1b$BF|\x1b(B", "\xb1\x93\xfa"},
      {"bytes outside the kana range copied", "\x1b(I \x60\x7e", " \x60\x7e"},
      {"whole range", "\x1b(I\x21\x5f", "\xa1\xdf"},
  };
  for (const JisCase& c : cases) EXPECT_EQ(JisToSjis(c.jis), c.sjis) << c.name;
  // The bytes become BA DE DD. This direction leaves the voiced mark as a character of its own.
  EXPECT_EQ(FromSystem(JisToSjis("\x1b(I\x3a\x5e\x5d\x1b(B")), L"ｺﾞﾝ");
}

// An escape or pair cut off by the end of the input is dropped and everything before it is kept.
// In "half a pair", "F|" is converted and the final "F" is lost.
TEST(JisToSjis, TruncatedInputEndsTheConversion) {
  const JisCase cases[] = {
      {"lone ESC", "ab\x1b", "ab"}, {"ESC $", "ab\x1b$", "ab"},
      {"ESC (", "ab\x1b(", "ab"},   {"ESC *", "ab\x1b*", "ab"},
      {"ESC N", "\x1b*I\x1bN", ""}, {"half a pair", "\x1b$BF|F", "\x93\xfa"},
      {"SO at end", "a\x0e", "a"},
  };
  for (const JisCase& c : cases) EXPECT_EQ(JisToSjis(c.jis), c.sjis) << c.name;
}

// Half-width kana have no place in the seven-bit output, so they become full-width pairs. A
// following mark is merged where a combined form exists: B6 DE gives the single pair 25 2C, but DC
// DE gives 25 6F and then 21 2B for the mark. Neighbouring pairs share one opening and one closing
// escape.
TEST(SjisToJis, ConvertsPairsAndEscapes) {
  struct SjisCase {
    const char* name;
    std::string sjis;
    std::string jis;
  };
  const SjisCase cases[] = {
      {"kanji between ascii", "a\x93\xfa\x96\x7bz", "a\x1b$BF|K\\\x1b(Bz"},
      {"closing escape at the end", "\x93\xfa", "\x1b$BF|\x1b(B"},
      {"lead byte without trail", "a\x93\xfa\x96", "a\x1b$BF|\x1b(B"},
      {"plain text untouched", "plain\r\n", "plain\r\n"},
      {"KA with voiced mark is GA", "\xb6\xde", "\x1b$B\x25\x2c\x1b(B"},
      {"HA with semi-voiced mark is PA", "\xca\xdf", "\x1b$B\x25\x51\x1b(B"},
      {"U with voiced mark is VU", "\xb3\xde", "\x1b$B\x25\x74\x1b(B"},
      {"WA has no voiced form", "\xdc\xde", "\x1b$B\x25\x6f\x21\x2b\x1b(B"},
      {"KA has no semi-voiced form", "\xb6\xdf", "\x1b$B\x25\x2b\x21\x2c\x1b(B"},
      {"A0 is the wide space", "\xa0", "\x1b$B\x21\x21\x1b(B"},
  };
  for (const SjisCase& c : cases) EXPECT_EQ(SjisToJis(c.sjis), c.jis) << c.name;
}

TEST(SjisToJis, HalfWidthKanaBecomeTheirFullWidthForms) {
  std::string halfWidth;
  for (int c = 0xA1; c <= 0xDF; ++c) {
    halfWidth += static_cast<char>(c);
    halfWidth += ' ';  // keeps marks from combining
  }
  // The literal must follow the code order from A1 to DF, 63 characters, because the strings are
  // compared position by position.
  std::wstring expected;
  for (const wchar_t c :
       std::wstring(L"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソ"
                    L"タチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜")) {
    expected += c;
    expected += L' ';
  }
  EXPECT_EQ(FromSystem(JisToSjis(SjisToJis(halfWidth))), expected);
  EXPECT_EQ(FromSystem(JisToSjis(SjisToJis(ToSystem(L"ｶﾞｷﾞﾊﾟﾎﾟｳﾞﾄﾞﾎﾞ")))), L"ガギパポヴドボ");
}

TEST(SjisToJis, EveryJisX0208PairRoundTrips) {
  // Both pair formulas at once: each double-byte code of rows 1-94 comes back unchanged.
  int checked = 0;
  for (int lead = 0x81; lead <= 0xEF; ++lead) {
    // Bytes A0 to DF never lead a pair here; A1 to DF are the single-byte kana.
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string jis = SjisToJis(pair);
      // Three bytes of opening escape, two for the pair and three of closing escape.
      ASSERT_EQ(jis.size(), 8u);
      ASSERT_EQ(JisToSjis(jis), pair) << std::hex << lead << " " << trail;
      ++checked;
    }
  }
  // 47 lead bytes times 188 trail bytes is 8836, the same as 94 rows of 94 cells, so the loops
  // missed none.
  EXPECT_EQ(checked, 94 * 94);
}

TEST(SjisToJis, IbmExtensionsBecomeTheirNecEquivalents) {
  // Code page 932 gives the IBM codes (lead 0xFA to 0xFC) for characters such as 髙 and 﨑;
  // their NEC codes keep ISO-2022-JP seven-bit and read back as the same characters.
  for (int lead = 0xFA; lead <= 0xFC; ++lead) {
    // The last lead byte, FC, is used only up to trail 4B.
    for (int trail = 0x40; trail <= (lead == 0xFC ? 0x4B : 0xFC); ++trail) {
      if (trail == 0x7F) continue;
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string jis = SjisToJis(pair);
      for (const char c : jis)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << std::hex << lead << trail;
      // The comparison is made on decoded characters because the bytes differ after the round
      // trip: FA 40 comes back as EE EF, and both are ⅰ in code page 932.
      ASSERT_EQ(FromCodePage(JisToSjis(jis), 932), FromCodePage(pair, 932))
          << std::hex << lead << " " << trail;
    }
  }
  EXPECT_EQ(SjisToJis("\xfb\xfc\x8b\xb4"), "\x1b$B|b66\x1b(B");  // 髙橋
  EXPECT_EQ(SjisToJis("\xfa\x40"), "\x1b$B|q\x1b(B");            // ⅰ
}

// The settings are shared by the whole process. TearDown also runs after a failed assertion, so a
// changed charset does not reach later tests.
class PlatformDependentChar : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentTextSettings(); }
  void TearDown() override { CurrentTextSettings() = saved_; }
  TextSettings saved_;
};

// Choosing ISO-2022-JP for either the head or the body is enough to turn the search on, and the
// case of the charset name does not matter. A result of -1 means nothing was found.
TEST_F(PlatformDependentChar, FoundOnlyWhenIso2022JpIsChosen) {
  CurrentTextSettings().HeadCharset = L"UTF-8";
  CurrentTextSettings().BodyCharset = L"UTF-8";
  EXPECT_EQ(FindPlatformDependentChar(L"abc①"), -1);
  CurrentTextSettings().BodyCharset = L"iso-2022-jp";
  EXPECT_EQ(FindPlatformDependentChar(L"abc①"), 3);
  CurrentTextSettings().BodyCharset = L"UTF-8";
  CurrentTextSettings().HeadCharset = L"ISO-2022-JP";
  EXPECT_EQ(FindPlatformDependentChar(L"abc①"), 3);
}

// The index counts UTF-16 units: U+1F600 takes 0 and 1, "x" is 2, so ① is at 3. Ordinary
// half-width kana are not reported.
TEST_F(PlatformDependentChar, IndexCountsWideCharacters) {
  CurrentTextSettings().HeadCharset = L"ISO-2022-JP";
  struct Case {
    const wchar_t* text;
    int index;
  };
  const Case cases[] = {
      {L"日本語テキスト、ｶﾅ and ascii", -1},
      {L"株式会社㈱", 4},    // 0x878D, NEC special row
      {L"あ纊", 1},          // 0xED40, NEC-selected IBM extension
      {L"ⅰ", 0},             // 0xFA40, IBM extension
      {L"\U0001F600x①", 3},  // a surrogate pair counts as two units
      {L"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindPlatformDependentChar(c.text), c.index) << c.index;
}

}  // namespace
}  // namespace velmo
