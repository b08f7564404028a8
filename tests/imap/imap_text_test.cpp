/*
 * Checks the conversions between program text and IMAP wire text: quoted strings, UTF-8, numbers
 * and mailbox names. Refusals come in two forms, which the tests treat differently. Quoting, UTF-8
 * and number parsing throw ImapFailure, whose message FailureOf extracts for comparison, while
 * mailbox decoding returns an empty name.
 */
#include "imap/imap_text.h"

#include <gtest/gtest.h>

#include "imap/imap_messages.h"

namespace velmo {
namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Without a
// failure it returns an empty string, which then differs from the expected message; other
// exceptions pass through.
std::string FailureOf(void (*f)()) {
  try {
    f();
  } catch (const ImapFailure& failure) {
    return failure.message;
  }
  return "";
}

TEST(ImapQuote, EscapesQuotesAndBackslashesAndRefusesControls) {
  EXPECT_EQ(ImapQuote("alice"), "\"alice\"");
  EXPECT_EQ(ImapQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(ImapQuote(""), "\"\"");
  EXPECT_EQ(ImapQuote("\xE6\x97\xA5"), "\"\xE6\x97\xA5\"");  // UTF-8 passes as it is
  EXPECT_EQ(FailureOf([] { ImapQuote("pass\tword"); }), imap_text::kControlCharacter);
  EXPECT_EQ(FailureOf([] { ImapQuote(std::string("a\x7f")); }), imap_text::kControlCharacter);
}

TEST(ImapUtf8, RefusesUnpairedSurrogates) {
  EXPECT_EQ(ImapUtf8(L"\u00fc"), "\xC3\xBC");
  EXPECT_EQ(FailureOf([] { ImapUtf8(std::wstring(1, wchar_t(0xD800))); }),
            imap_text::kInvalidAccountText);
}

TEST(ImapNumber, ParsesUpTo32BitsAndNeedsADigit) {
  size_t pos = 0;
  // This is 2^32 - 1, the largest accepted value. Parsing stops at the space and leaves pos at 10,
  // just past the last digit.
  EXPECT_EQ(ParseImapNumber("4294967295 x", pos), 4294967295u);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(FailureOf([] {
              size_t p = 0;
              ParseImapNumber("4294967296", p);
            }),
            imap_text::kNumberRange);
  EXPECT_EQ(FailureOf([] {
              size_t p = 0;
              ParseImapNumber("x1", p);
            }),
            imap_text::kUnexpected);
}

TEST(MailboxName, EncodesAndDecodesBothWays) {
  // Runs outside ASCII are UTF-16 in base64 between "&" and "-": U+00FC is 0000000011111100,
  // padded to 000000 001111 110000, which gives "APw". A literal "&" becomes "&-", and "," takes
  // the place of "/" in the base64 alphabet.
  const struct {
    std::wstring name;
    std::string raw;
  } rows[] = {
      {L"INBOX", "INBOX"},
      {L"Entw\u00fcrfe", "Entw&APw-rfe"},
      {L"A&B", "A&-B"},
      {L"\u65e5\u672c\u8a9e", "&ZeVnLIqe-"},
      {L"\u53d7\u4fe1/\u6771\u4eac", "&U9dP4Q-/&Z3FOrA-"},
      {L"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(EncodeMailboxName(row.name), row.raw);
    EXPECT_EQ(DecodeMailboxName(row.raw), row.name) << row.raw;
  }
}

TEST(MailboxName, InvalidOrNonCanonicalNamesDecodeEmpty) {
  // Four base64 digits carry 24 bits, or three bytes, so "&ZeVn-" ends in the middle of a two-byte
  // unit.
  const char* rows[] = {
      "&AGE-",        // plain "a" written as an encoded run
      "&ZeVnLIqe",    // no closing "-"
      "&ZeVn-",       // odd byte count
      "&AAE-",        // U+0001
      "caf\xC3\xA9",  // 8-bit byte
      "&Zg-",         // a run too short for one unit
      "",             // empty
      "a&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-"
      "&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-"
      "&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-&-",
  };
  for (const char* raw : rows) EXPECT_EQ(DecodeMailboxName(raw), L"") << raw;
}

}  // namespace
}  // namespace velmo
