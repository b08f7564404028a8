/*
 * Checks conversion between wide text, the system code page and UTF-8, along with the
 * case-insensitive comparisons and the lead byte test.
 */
#include "mime/codepage.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace velmo {
namespace {

TEST(CodePage, SystemCodePageIsShiftJis) {
  // Every ISO-2022-JP path assumes code page 932; the test environment must provide it.
  EXPECT_EQ(GetACP(), 932u);
}

TEST(CodePage, RoundTripsThroughSystemAndUtf8) {
  const std::wstring text = L"日本語ｶﾅ abc";
  // Half-width kana take one byte each here but three in UTF-8, so the row covers characters of
  // different widths.
  EXPECT_EQ(ToSystem(text), "\x93\xfa\x96\x7b\x8c\xea\xb6\xc5 abc");
  EXPECT_EQ(FromSystem(ToSystem(text)), text);
  EXPECT_EQ(ToUtf8(text), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xef\xbd\xb6\xef\xbe\x85 abc");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(CodePage, NullStaysNull) {
  EXPECT_FALSE(ToSystemOrNull(std::optional<std::wstring>()).has_value());
  EXPECT_FALSE(FromSystemOrNull(std::optional<std::string>()).has_value());
  // An empty string must stay distinct from null.
  EXPECT_EQ(FromSystemOrNull(std::optional<std::string>("")), std::optional<std::wstring>(L""));
}

TEST(CodePage, CaseInsensitiveComparesOnlyFoldAsciiLetters) {
  EXPECT_TRUE(StartsWithNoCase(std::string_view("Content-Type: x"), "content-type:"));
  EXPECT_FALSE(StartsWithNoCase(std::string_view("Con"), "content"));
  EXPECT_TRUE(EqualsNoCase(std::wstring_view(L"ISO-2022-jp"), L"iso-2022-JP"));
  // These are full-width letters, outside ASCII, so their case is significant.
  EXPECT_FALSE(EqualsNoCase(std::wstring_view(L"Ａ"), L"ａ"));
  // 0x93 opens the two-byte pair 0x93 0xFA, while 0xB6 is a complete half-width kana.
  EXPECT_TRUE(IsSystemLeadByte(0x93));
  EXPECT_FALSE(IsSystemLeadByte(0xb6));
}

}  // namespace
}  // namespace velmo
