#include "mime/charset.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include "mime/codepage.h"

namespace velmo {
namespace {

struct CharsetCase {
  const wchar_t* charset;
  std::string bytes;
  std::wstring text;
};

const std::vector<CharsetCase>& KnownCharsets() {
  static const std::vector<CharsetCase> cases = {
      {L"UTF-8", "\xe6\x97\xa5\xe6\x9c\xac abc", L"日本 abc"},
      {L"utf-8", "\xf0\x9f\x98\x80", L"\U0001F600"},
      {L"Shift_JIS", "\x93\xfa\x96\x7b\xb6\xc5", L"日本ｶﾅ"},
      {L"MS932", "\x87\x40\x93\xfa", L"①日"},
      {L"Windows-31J", "\x93\xfa", L"日"},
      {L"x-sjis", "\x93\xfa", L"日"},
      {L"EUC-JP", "\xc6\xfc\xcb\xdc", L"日本"},
      {L"ISO-8859-1", "caf\xe9", L"café"},
      {L"ISO-2022-JP", "\x1b$BF|K\\\x1b(B abc", L"日本 abc"},
      {L"iso-2022-jp", "\x1b$B%,\x1b(B", L"ガ"},
      {L"CP932", "\x87\x40\xfb\xfc", L"①髙"},
      // Systems without code pages 51949 and 54936 read them through 949 and 936.
      {L"EUC-KR", "\xc7\xd1\xb1\xb9", L"한국"},
      {L"GB18030", "\xd6\xd0\xce\xc4", L"中文"},
  };
  return cases;
}

TEST(CharsetText, DecodesAndEncodesKnownCharsets) {
  for (const CharsetCase& c : KnownCharsets()) {
    const std::optional<std::wstring> text = DecodeCharsetText(c.bytes, c.charset);
    // Asserted because the value is dereferenced next; a failure here ends the test, leaving later
    // rows unchecked.
    ASSERT_TRUE(text.has_value()) << c.charset;
    EXPECT_EQ(*text, c.text) << c.charset;
    const std::optional<std::string> bytes = EncodeCharsetText(c.text, c.charset);
    ASSERT_TRUE(bytes.has_value()) << c.charset;
    EXPECT_EQ(*bytes, c.bytes) << c.charset;
  }
}

TEST(CharsetText, IsoTwentyTwentyTwoVariantsUseTheBuiltInConverter) {
  // Only decoding is checked for these names. Comparing whole optionals makes a missing result
  // fail without being dereferenced.
  for (const wchar_t* charset :
       {L"ISO-2022-JP-2", L"iso-2022-jp-ms", L"CP50220", L"csISO2022JP", L"CP50221", L"CP50222"}) {
    EXPECT_EQ(DecodeCharsetText("\x1b$BF|K\\\x1b(B a", charset),
              std::optional<std::wstring>(L"日本 a"))
        << charset;
  }
}

TEST(CharsetText, DashesAndTildesOfOtherSystemsReachJapaneseCharsets) {
  // WAVE DASH, DOUBLE VERTICAL LINE, MINUS SIGN and EM DASH as typed on other systems.
  const std::wstring text = L"〜‖−—";
  // Code page 932 maps these byte pairs to other code points, for example 0x8160 to U+FF5E rather
  // than U+301C, so the look-alikes must be replaced before encoding. UTF-8 can hold them directly
  // and must leave them unchanged.
  EXPECT_EQ(EncodeCharsetText(text, L"Shift_JIS"),
            std::optional<std::string>("\x81\x60\x81\x61\x81\x7c\x81\x5c"));
  EXPECT_EQ(EncodeCharsetText(text, L"ISO-2022-JP"),
            std::optional<std::string>("\x1b$B!A!B!]!=\x1b(B"));
  EXPECT_EQ(EncodeCharsetText(text, L"UTF-8"), std::optional<std::string>(ToUtf8(text)));
}

TEST(CharsetText, UsAsciiAndUnknownNamesGiveNoResult) {
  // US-ASCII counts as unhandled even for plain ASCII text, which is why a body labelled with it
  // falls back to the system code page.
  for (const wchar_t* charset : {L"US-ASCII", L"us-ascii", L"x-unknown-charset", L""}) {
    EXPECT_FALSE(DecodeCharsetText("abc", charset).has_value()) << charset;
    EXPECT_FALSE(EncodeCharsetText(L"abc", charset).has_value()) << charset;
  }
}

// Empty input is a success with an empty value, not a missing result. The string with the NUL is
// built with an explicit length of 5, since the literal alone would end after "ab".
TEST(CharsetText, EmptyTextAndEmbeddedNul) {
  EXPECT_EQ(DecodeCharsetText("", L"UTF-8"), std::optional<std::wstring>(L""));
  EXPECT_EQ(EncodeCharsetText(L"", L"UTF-8"), std::optional<std::string>(""));
  // The converter reads text up to its terminating NUL.
  EXPECT_EQ(DecodeCharsetText(std::string("ab\0cd", 5), L"UTF-8"),
            std::optional<std::wstring>(L"ab"));
}

TEST(CharsetText, WorksWhetherOrNotTheCallerInitialisedCom) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  EXPECT_EQ(DecodeCharsetText("\xe6\x97\xa5", L"UTF-8"), std::optional<std::wstring>(L"日"));
  CoUninitialize();
  // This would fail with RPC_E_CHANGED_MODE if the decoding above had left a single-threaded
  // apartment open on the thread.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(DecodeCharsetText("\xe6\x97\xa5", L"UTF-8"), std::optional<std::wstring>(L"日"));
  CoUninitialize();
  // Balanced: the thread is left without COM, so a new apartment of either kind can start.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE would mean that COM was still initialised on this thread, so a plain success check
  // would miss an unbalanced call.
  EXPECT_EQ(hr, S_OK);
  if (SUCCEEDED(hr)) CoUninitialize();
}

TEST(BodyByContentType, ReadsTheCharsetParameter) {
  struct Case {
    const char* contentType;
    std::string body;
    std::wstring text;
  };
  const std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac";
  const std::string sjis = "\x93\xfa\x96\x7b";
  const Case cases[] = {
      {"text/plain; charset=UTF-8", utf8, L"日本"},
      {"text/plain;charset=\"utf-8\"; format=flowed", utf8, L"日本"},
      {"text/plain; CHARSET = \" UTF-8\"", utf8, L"日本"},
      {"text/plain; format=flowed; charset=iso-2022-jp", "\x1b$BF|K\\\x1b(B", L"日本"},
      {"text/plain; charset=UTF-8 ", utf8, L"日本"},
      {"text/plain; charsetx; charset=UTF-8", utf8, L"日本"},
      // Read in the system code page:
      {"text/plain", sjis, L"日本"},
      {"", sjis, L"日本"},
      {"text/plain; charset=us-ascii", sjis, L"日本"},
      {"text/plain; charset=x-unknown", sjis, L"日本"},
      {"text/plain; charset=", sjis, L"日本"},
      {"text/plain; charset", sjis, L"日本"},
      // Without a usable label: ISO-2022-JP by its escapes, strict UTF-8, else the system's.
      {"text/plain", "\x1b$B%7%K\x1b(B abc", L"シニ abc"},
      {"text/plain; charset=X-UNKNOWN", utf8, L"日本"},
      {"text/plain; charset=us-ascii", utf8, L"日本"},
      {"", utf8 + " a", L"日本 a"},
      {"text/plain", "\xe6\x97", L"譌"},  // cut UTF-8: the system code page
      {"text/plain; charset=ISO-8859-1", utf8, L"\x00e6\x0097\x00a5\x00e6\x009c\x00ac"},
      // A NUL does not end the text.
      {"text/plain; charset=UTF-8", std::string("ab\0cd", 5), L"abcd"},
      {"text/plain", std::string("ab\0\x93\xfa", 5), L"ab日"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeBodyByContentType(c.body, c.contentType), c.text) << c.contentType;
}

TEST(MailCharsets, ListsSavableCharsetsOnce) {
  const std::vector<std::wstring>& names = MailCharsetNames();
  ASSERT_FALSE(names.empty());
  bool utf8 = false;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty());
    EXPECT_NE(names[i][0], L'_');
    if (EqualsNoCase(std::wstring_view(names[i]), L"UTF-8")) utf8 = true;
    // Pairs are compared without regard to case, so "utf-8" next to "UTF-8" would count as a
    // duplicate.
    for (size_t k = i + 1; k < names.size(); ++k)
      EXPECT_FALSE(EqualsNoCase(std::wstring_view(names[i]), std::wstring_view(names[k])));
  }
  EXPECT_TRUE(utf8);
  // The same address on a second call shows that the list is shared, not built anew for the
  // caller.
  EXPECT_EQ(&MailCharsetNames(), &names);
}

TEST(MailCharsets, FillsAComboBoxWithoutDuplicates) {
  HWND combo = CreateWindowExW(0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_POPUP, 0, 0, 100, 100,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!combo) GTEST_SKIP() << "no window station";
  // Both entries are present before the list is added. "utf-8" matches a listed name despite its
  // case and must not be doubled, while "x-own" is extra: ten listed names would give eleven
  // entries.
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"utf-8"));
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"x-own"));
  ListMailCharsets(combo);
  const std::vector<std::wstring>& names = MailCharsetNames();
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(names.size() + 1));
  EXPECT_NE(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(L"x-own")),
            CB_ERR);
  DestroyWindow(combo);
}

}  // namespace
}  // namespace velmo
