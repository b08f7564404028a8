// HTML reduced to text: a table of inputs and the exact text they give.
#include "mime/html_to_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mime/codepage.h"

namespace velmo {
namespace {

// Each row pairs an HTML input with its exact text. A link target goes in parentheses before the
// link text, so href 'u' around "t" gives "(u) t", and an empty href adds nothing. Breaks at the
// start vanish and runs of them shrink to one, while white space inside pre is kept.
TEST(HtmlToText, Table) {
  struct Row {
    const wchar_t* html;
    // Characters above U+FFFF are written as surrogate pairs because wchar_t has 16 bits on
    // Windows: &#128512; is U+1F600, hence D83D DE00.
    const wchar_t* text;
  } rows[] = {
      {L"<p>one<br>two</p>", L"one\r\ntwo"},
      {L"<a href=\"https://example.com/x?a=1&b\">site</a>", L"(https://example.com/x?a=1&b) site"},
      {L"<A HREF='u' title=x>t</A>", L"(u) t"},
      {L"<a data-x=1 href = u2>t</a>", L"(u2) t"},
      {L"<a href=\"\">t</a><a name=x>y</a>", L"ty"},
      {L"<html><head><title>T</title><style>p{}</style></head><body>B</body></html>", L"B"},
      {L"a<script>if (a<b) x='</p>';</script>b<STYLE>x</style >c", L"abc"},
      // Only the closing tag of the skipped element ends the skip.
      {L"<script><style></style>hidden</script>shown", L"shown"},
      {L"x&nbsp;&nbsp;y", L"x  y"},
      {L"&lt;&gt;&amp;&quot;&apos;&copy;&reg;&hellip;&ndash;&mdash;",
       L"<>&\"'\x00A9\x00AE\x2026\x2013\x2014"},
      {L"&lsquo;&rsquo;&ldquo;&rdquo;&bull;", L"\x2018\x2019\x201C\x201D\x2022"},
      {L"&#65;&#x42;&#X43;&#128512;", L"ABC\xD83D\xDE00"},
      {L"&hearts;&NotEqualTilde;&Aacute;&aacute;", L"\x2665\x2242\x0338\x00C1\x00E1"},
      {L"&unknown; &#xD800; &#0; &#x110000; &AMP &amp",
       L"&unknown; &#xD800; &#0; &#x110000; &AMP &amp"},
      {L"a & b &; &#; &#x;", L"a & b &; &#; &#x;"},
      {L"<br><br><div><p>x</p></div><br><br>y", L"x\r\ny"},
      {L"  a \r\n\t b  ", L"a b"},
      {L"<pre>  line1\n    line2\n</pre>after  x", L"  line1\n    line2\nafter x"},
      {L"<p>x <pre> kept </pre></p>", L"x\r\n kept"},
      {L"<table><tr><td>a</td><th>b</th></tr><tr><td>c</td></tr></table>", L"a b\r\nc"},
      {L"x<!-- <p>comment</p> -->y<!-- open", L"xy"},
      {L"a < b <3 <", L"a < b <3 <"},
      {L"text <b unterminated", L"text"},
      {L"<p title=\"a>b\">q</p>", L"q"},
      {L"<!DOCTYPE html><h1>T</h1>body", L"T\r\nbody"},
      {L"", L""},
  };
  for (const Row& row : rows) {
    // Names the input in a failure message, since the checks below are shared by the whole table.
    SCOPED_TRACE(ToUtf8(row.html));
    const std::optional<std::wstring> text = HtmlToText(row.html);
    // This must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(text);
    EXPECT_EQ(ToUtf8(*text), ToUtf8(row.text));
  }
}

TEST(HtmlToText, NamedReferenceTableIsCompleteAndCaseSensitive) {
  EXPECT_EQ(NamedCharacterReference(L"amp"), L"&");
  EXPECT_EQ(NamedCharacterReference(L"AMP"), L"&");
  // A name not in the table gives an empty string. "amp" and "AMP" are separate entries, so
  // matching them does not mean that case is ignored.
  EXPECT_EQ(NamedCharacterReference(L"Amp"), L"");
  EXPECT_EQ(NamedCharacterReference(L"zwnj"), L"\x200C");
  // One name can give two wide characters: U+1D56B is the pair D835 DD6B.
  EXPECT_EQ(NamedCharacterReference(L"zopf"), L"\xD835\xDD6B");
  EXPECT_EQ(NamedCharacterReference(L"CounterClockwiseContourIntegral"), L"\x2233");
  EXPECT_EQ(NamedCharacterReference(L"AElig"), L"\x00C6");
  EXPECT_EQ(NamedCharacterReference(L"nbsp"), L" ");
  // The longest name still fits the look-ahead.
  EXPECT_EQ(*HtmlToText(L"&CounterClockwiseContourIntegral;"), L"\x2233");
}

}  // namespace
}  // namespace velmo
