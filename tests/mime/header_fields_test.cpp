/*
 * Runs header lookup, value copying and body location on short literal messages. Value() passes
 * the position from FindHeader to CopyHeaderValue and, for each field found, checks that
 * HeaderValueLength agrees with the size copied. The remaining tests call the library functions
 * directly, with starts past the text and with body offsets.
 */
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
  // Unfolding removes the CRLF and one space and puts nothing in their place, so "from a" and
  // "Subject:" run together.
  EXPECT_EQ(Value(message, "Received:"), "from aSubject: folded, not a field");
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
  EXPECT_EQ(Value(message, "Subject:"), "=?UTF-8?B?44GC?==?UTF-8?B?44GE?=end");
  EXPECT_EQ(Value(message, "Subject:", true),
            "=?UTF-8?B?44GC?=\r\n =?UTF-8?B?44GE?=\r\n\tend");
  // Only one space of a fold goes; the rest belongs to the value.
  EXPECT_EQ(Value("Subject: a\r\n   b\r\n", "Subject:"), "a  b");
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

TEST(HeaderFields, BodyStartFollowsTheFirstEmptyLine) {
  // "A: b" is 4 bytes and the two breaks are 4 more, so the body starts at 8.
  EXPECT_EQ(BodyStart("A: b\r\n\r\nbody\r\n\r\nmore"), 8u);
  EXPECT_EQ(BodyStart("\r\nbody"), 2u);
  EXPECT_FALSE(BodyStart("A: b\r\nC: d\r\n").has_value());
  EXPECT_FALSE(BodyStart("A: b\n\nbody").has_value());
}

}  // namespace
}  // namespace velmo
