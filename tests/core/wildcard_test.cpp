#include "core/wildcard.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(WildcardMatch, WideCases) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* text;
    bool match;
  } cases[] = {
      {L"", L"", true},
      {L"", L"a", false},
      {L"*", L"", true},
      {L"*", L"anything", true},
      {L"?", L"a", true},
      {L"?", L"", false},
      {L"?", L"ab", false},
      {L"word", L"word", true},
      {L"word", L"a word", false},
      {L"*word*", L"a WORD here", true},
      {L"*word*", L"a wor d", false},
      {L"a*b*c", L"aXbYbZc", true},
      {L"a*b*c", L"aXbYbZ", false},
      {L"*ab", L"aab", true},
      {L"*aab", L"aaab", true},
      {L"a**", L"a", true},
      {L"*@example.com", L"Taro <taro@EXAMPLE.com>", false},
      {L"*@example.com>", L"Taro <taro@EXAMPLE.com>", true},
      {L"*日本*", L"これは日本語", true},
      {L"*ＡＢ*", L"ａｂ", false},  // only ASCII letters fold
      {L"?", L"\U0001F600", true},  // one character, two code units
      {L"??", L"\U0001F600", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(std::wstring_view(c.pattern), std::wstring_view(c.text)), c.match)
        << "pattern " << ::testing::PrintToString(std::wstring(c.pattern));
}

TEST(WildcardMatch, NarrowTreatsDoubleByteCharactersAsOne) {
  // "表" in code page 932 is 0x95 0x5C: the trail byte is a backslash, and "ア" is 0x83 0x41
  // whose trail byte is an "A".
  const std::string hyo = "\x95\x5c";
  const std::string a = "\x83\x41";
  EXPECT_TRUE(WildcardMatch(std::string_view("?"), std::string_view(hyo)));
  EXPECT_TRUE(WildcardMatch(std::string_view("*" + a + "*"), std::string_view("x" + a + "y")));
  // A trail byte never matches on its own, and is not case-folded as an ASCII letter.
  EXPECT_FALSE(WildcardMatch(std::string_view("*a*"), std::string_view(a)));
  EXPECT_FALSE(WildcardMatch(std::string_view("*\\*"), std::string_view(hyo)));
  EXPECT_TRUE(WildcardMatch(std::string_view("*HELLO*"), std::string_view("say hello!")));
}

}  // namespace
}  // namespace velmo
