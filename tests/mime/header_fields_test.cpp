#include "mime/header_fields.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

std::string Value(std::string_view text, std::string_view name, bool keepBreaks = false) {
  const auto pos = FindHeader(text, name);
  if (!pos) return "<none>";
  const std::string value = CopyHeaderValue(text, *pos, keepBreaks);
  EXPECT_EQ(HeaderValueLength(text, *pos, keepBreaks), value.size());
  return value;
}

TEST(HeaderFields, FindsFieldsOnlyAtLineStartsInsideTheHeader) {
  const std::string message =
      "Received: from a\r\n"
      " Subject: folded, not a field\r\n"
      "X-Note: Subject: inside a value\r\n"
      "sUbJeCt:\t \tHello\r\n"
      "\r\n"
      "Subject: in the body\r\n";
  EXPECT_EQ(Value(message, "Subject:"), "Hello");
  EXPECT_EQ(Value(message, "Received:"), "from a Subject: folded, not a field");
  EXPECT_EQ(Value(message, "Cc:"), "<none>");
  EXPECT_EQ(Value("Cc: x\r\n\r\nTo: y\r\n", "To:"), "<none>");
  // A message that opens with an empty line has no header at all.
  EXPECT_EQ(Value("\r\nTo: y\r\n\r\n", "To:"), "<none>");
  EXPECT_EQ(Value("To: last line without break", "To:"), "last line without break");
  EXPECT_EQ(Value("", "To:"), "<none>");
}

TEST(HeaderFields, UnfoldsInJoiningModeAndKeepsFoldsInKeepingMode) {
  const std::string message =
      "Subject: =?UTF-8?B?44GC?=\r\n =?UTF-8?B?44GE?=\r\n\tend\r\nTo: t\r\n\r\n";
  EXPECT_EQ(Value(message, "Subject:"), "=?UTF-8?B?44GC?= =?UTF-8?B?44GE?=\tend");
  EXPECT_EQ(Value(message, "Subject:", true),
            "=?UTF-8?B?44GC?=\r\n =?UTF-8?B?44GE?=\r\n\tend");
}

TEST(HeaderFields, UnfoldingRemovesTheLineBreakAndKeepsTheBlank) {
  struct Row {
    const char* value;  // after "Subject: "
    const char* unfolded;
  } rows[] = {
      {"Maximum hop\r\n count exceeded", "Maximum hop count exceeded"},
      {"a\r\n   b", "a   b"},
      {"a\r\n\tb", "a\tb"},
      {"multipart/mixed;\r\n boundary=\"----=_NextPart\r\n _000_01\"",
       "multipart/mixed; boundary=\"----=_NextPart _000_01\""},
      // A fold that cuts an encoded word joins its halves without the blank.
      {"=?UTF-8?B?5YaZ\r\n 55yf?=", "=?UTF-8?B?5YaZ55yf?="},
      {"x =?UTF-8?Q?a=E5=86=99\r\n _b?= y", "x =?UTF-8?Q?a=E5=86=99_b?= y"},
      {"=?UTF-8?B?44GC?=\r\n =?UTF-8\r\n ?B?44GE?=", "=?UTF-8?B?44GC?= =?UTF-8?B?44GE?="},
      // A closed word before the fold, also one ending in "==?=", keeps the blank.
      {"x =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n  y", "x =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=  y"},
      {"=?UTF-8?Q?a?==?UTF-8?Q?b?=\r\n c", "=?UTF-8?Q?a?==?UTF-8?Q?b?= c"},
      {"=?UTF-8?Q?a?==?UTF-8?Q?b\r\n c?=", "=?UTF-8?Q?a?==?UTF-8?Q?bc?="},
      // "=?" alone starts no word: its fold keeps the blank.
      {"1 =? 2\r\n 3", "1 =? 2 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(Value(std::string("Subject: ") + row.value + "\r\n\r\n", "Subject:"), row.unfolded);
  }
}

TEST(HeaderFields, TheObsoleteBlankBeforeTheColonIsRead) {
  const std::string message = "From: a@b\r\nSubject \t: hello\r\nTo : c@d\r\n\r\n";
  EXPECT_EQ(Value(message, "Subject:"), "hello");
  EXPECT_EQ(Value(message, "To:"), "c@d");
  EXPECT_EQ(Value("Subjects: x\r\n\r\n", "Subject:"), "<none>");
}

TEST(HeaderFields, LoneCrAndLfBecomeSpaces) {
  EXPECT_EQ(Value("Subject: a\rb\nc\r\n\r\n", "Subject:"), "a b c");
  EXPECT_EQ(Value("Subject: a\rb\nc\r\n\r\n", "Subject:", true), "a b c");
  // Breaks at the very end of the text must not be read past.
  EXPECT_EQ(Value("Subject: a\r", "Subject:"), "a ");
  EXPECT_EQ(Value("Subject: a\r\n", "Subject:"), "a");
}

TEST(HeaderFields, ValueStartBeyondTheTextGivesNothing) {
  EXPECT_EQ(CopyHeaderValue("abc", 10, false), "");
  EXPECT_EQ(HeaderValueLength("abc", 3, true), 0u);
}

TEST(HeaderFields, TheBodyStartsAfterTheFirstLineThatIsNoField) {
  struct Row {
    const char* text;
    size_t bodyStart;  // npos: no body
  } rows[] = {
      {"A: b\r\n\r\nbody\r\n\r\nmore", 8},
      {"\r\nbody", 2},
      {"A: b\r\nC: d\r\n", std::string::npos},
      {"A: b\r\nC: d", std::string::npos},
      // No empty line: the first line that is neither a field nor a continuation is body.
      {"A: b\r\nC: d\r\nHello world\r\nmore\r\n", 12},
      {"A: b\r\n c\r\n--boundary\r\n", 10},
      // A line of only blanks ends the header and is not part of the body.
      {"A: b\r\n \r\nbody", 9},
      {"A: b\r\n\t \r\nNote: x\r\n", 10},
      {"A : b\r\nB\t: c\r\n\r\nbody", 16},
      {"A: b\n\nbody", std::string::npos},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<size_t> start = BodyStart(row.text);
    EXPECT_EQ(start.value_or(std::string::npos), row.bodyStart);
  }
  // Fields are found only above the body.
  EXPECT_EQ(Value("A: b\r\nHello world\r\nTo: x\r\n\r\n", "To:"), "<none>");
  EXPECT_EQ(Value("A: b\r\n \r\nTo: x\r\n\r\n", "To:"), "<none>");
  EXPECT_EQ(Value("A: b\r\n \r\nTo: x\r\n\r\n", "A:"), "b");
}

}  // namespace
}  // namespace velmo
