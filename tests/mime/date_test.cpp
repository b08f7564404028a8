#include "mime/date.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "mime/text_settings.h"

namespace velmo {
namespace {

// Restores the process-wide settings and forgets the cached offset on both ends.
class SettingsGuard {
 public:
  // The settings are copied before the test can change them, and the offset is dropped so that
  // none cached by an earlier test is used.
  SettingsGuard() : saved_(CurrentTextSettings()) { ResetLocalOffset(); }
  ~SettingsGuard() {
    // The settings come back first and the reset follows. In the other order, an offset worked out
    // in between would still belong to the test's zone.
    CurrentTextSettings() = saved_;
    ResetLocalOffset();
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  TextSettings saved_;
};

class DateTest : public ::testing::Test {
 protected:
  // Sets the three settings and then drops the cached offset, without which the new zone would be
  // ignored. The default pictures give texts such as "2003/07/01 17:52".
  void Use(const wchar_t* zone, const wchar_t* dateFormat = L"yyyy/MM/dd",
           const wchar_t* timeFormat = L"HH:mm") {
    TextSettings& settings = CurrentTextSettings();
    settings.TimeZone = zone;
    settings.DateFormat = dateFormat;
    settings.TimeFormat = timeFormat;
    ResetLocalOffset();
  }

  static bool SystemZoneIsTokyo() {
    TIME_ZONE_INFORMATION info{};
    const DWORD id = GetTimeZoneInformation(&info);
    // Windows gives the bias in minutes to add to local time to reach UTC, so nine hours ahead is
    // -540. If the call fails the answer is false, and the tests that depend on the zone are
    // skipped.
    return id != TIME_ZONE_ID_INVALID && info.Bias + info.StandardBias == -540;
  }

  SettingsGuard guard_;
};

// The clock time is written as given; the zone is only appended. The 2 is the weekday counted from
// Sunday as 0, which gives "Tue". A setting without a sign counts as positive and is padded to
// four digits, so "530" becomes +0530.
TEST_F(DateTest, WritesRfc822DatesWithTheConfiguredZone) {
  const DateTime local{2003, 7, 1, 9, 5, 7};
  const struct {
    const wchar_t* zone;
    const char* expected;
  } cases[] = {
      {L"+0900", "Tue, 1 Jul 2003 09:05:07 +0900"},
      {L"-0330", "Tue, 1 Jul 2003 09:05:07 -0330"},
      {L"0", "Tue, 1 Jul 2003 09:05:07 +0000"},
      {L"530", "Tue, 1 Jul 2003 09:05:07 +0530"},
  };
  for (const auto& c : cases) {
    Use(c.zone);
    EXPECT_EQ(FormatRfc822Date(local, 2), c.expected) << c.expected;
  }
  Use(L"");
  if (SystemZoneIsTokyo()) {
    // With a one-digit day, the date and time with their blanks take 25 characters, so the zone
    // starts there.
    EXPECT_EQ(FormatRfc822Date(local, 2).substr(25), "+0900");
  }
}

TEST_F(DateTest, DateOfNowReadsBackWithTheFirstDisplayPattern) {
  Use(L"");
  const std::string now = FormatRfc822Date();
  EXPECT_TRUE(std::regex_match(
      now, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} "
                      "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
      << now;
  // In this pattern w stands for the weekday, m for a month name, n for minutes and t for the
  // zone.
  EXPECT_TRUE(ParseDateWithPattern("w, d m y h:n:s t", now).has_value());
}

TEST_F(DateTest, DisplaysEveryDateShapeInTheConfiguredZone) {
  Use(L"+0900");
  const char* const shapes[] = {
      "Tue, 1 Jul 2003 10:52:37 +0200",
      "Tue, 1-Jul-2003 10:52:37 +0200",
      "Tue, 1 Jul 2003 10:52 +0200",
      "Tue 1 Jul 2003 10:52:37 +0200",
      "1 Jul 2003 10:52:37 +0200",
      "Tue Jul  1 10:52:37 2003 +0200",
      "Tue, 1 Jul 2003 10:52:37 +0200 (CEST)",
      "tue,   01 JUL 2003 08:52:37 gmt",
      "Tue, 1 Jul 2003 08:52:37 UT",
      "Tue, 1 Jul 2003 04:52:37 EDT",
      "Tue, 1 Jul 2003 03:52:37 EST",
      "Tue, 1 Jul 2003 03:52:37 CDT",
      "Tue, 1 Jul 2003 02:52:37 CST",
      "Tue, 1 Jul 2003 02:52:37 MDT",
      "Tue, 1 Jul 2003 01:52:37 MST",
      "Tue, 1 Jul 2003 01:52:37 PDT",
      "Tue, 1 Jul 2003 00:52:37 PST",
      "Tue, 1 Jul 2003 20:22:37 +1130",
      "Tue, 1 Jul 2003 05:22:37 -0330",
      // A comment before the zone.
      "Tue, 1 Jul 2003 04:52:37 (EDT) -0400",
      "Tue, 1 Jul 2003 04:52:37 (Eastern (daylight)) \t-0400",
      // No zone, or one nobody agrees on: the time is taken as it stands.
      "Tue, 1 Jul 2003 17:52:37",
      "Tue, 1 Jul 2003 17:52:37 CEST",
  };
  for (const char* shape : shapes) EXPECT_EQ(DisplayDate(shape), L"2003/07/01 17:52") << shape;
}

// The shift passes through UTC: 12:00 EDT is 16:00 UTC, and nine hours more make 01:00 on the next
// day. The two February rows differ only by leap year, ending on 29 February in 2004 and on 1
// March in 2003.
TEST_F(DateTest, ZoneShiftCarriesAcrossDaysMonthsAndYears) {
  const struct {
    const wchar_t* zone;
    const char* raw;
    const wchar_t* expected;
  } cases[] = {
      {L"+0900", "Tue, 1 Jul 2003 12:00:00 EDT", L"2003/07/02 01:00"},
      // A zone written with a colon means hours and minutes.
      {L"+0900", "Tue, 1 Jul 2003 12:00:00 +09:00", L"2003/07/01 12:00"},
      {L"+0900", "Tue, 1 Jul 2003 12:00:00 -03:30", L"2003/07/02 00:30"},
      {L"+09:00", "Tue, 1 Jul 2003 12:00:00 +0000", L"2003/07/01 21:00"},
      {L"+0900", "Wed, 31 Dec 2003 20:00:00 -0500", L"2004/01/01 10:00"},
      {L"+0900", "Sat, 28 Feb 2004 20:00:00 +0000", L"2004/02/29 05:00"},
      {L"+0900", "Fri, 28 Feb 2003 20:00:00 +0000", L"2003/03/01 05:00"},
      {L"-0800", "Thu, 1 Jan 2004 05:00:00 +0900", L"2003/12/31 12:00"},
      {L"-0000", "Sun, 1 Jun 2003 00:30:00 +0100", L"2003/05/31 23:30"},
  };
  for (const auto& c : cases) {
    Use(c.zone);
    EXPECT_EQ(DisplayDate(c.raw), c.expected) << c.raw;
  }
}

// EDT is UTC-4, so +0900 lies thirteen hours ahead. The two times fall on either side of midnight:
// 10:52 becomes 23:52 the same day, and 11:07 becomes 00:07 the next.
TEST_F(DateTest, SystemZoneConvertsEasternDaylightTimeThirteenHoursLater) {
  Use(L"");
  if (!SystemZoneIsTokyo()) GTEST_SKIP() << "needs the system zone +0900";
  EXPECT_EQ(DisplayDate("Tue, 1 Jul 2003 10:52:37 EDT"), L"2003/07/01 23:52");
  EXPECT_EQ(DisplayDate("Tue, 1 Jul 2003 11:07:00 EDT"), L"2003/07/02 00:07");
}

TEST_F(DateTest, ANonNumericZoneSettingMeansTheSystemZone) {
  if (!SystemZoneIsTokyo()) GTEST_SKIP() << "needs the system zone +0900";
  // A bare sign, or digits followed by a letter, disqualifies the whole setting; the leading 9 of
  // "9x" is not used.
  for (const wchar_t* zone : {L"JST", L"abc", L"+", L"9x"}) {
    Use(zone);
    EXPECT_EQ(DisplayDate("Tue, 1 Jul 2003 03:00:00 +0000"), L"2003/07/01 12:00") << zone;
    EXPECT_EQ(FormatRfc822Date(DateTime{2003, 7, 1, 9, 5, 7}, 2).substr(25), "+0900") << zone;
  }
}

TEST_F(DateTest, LocalOffsetIsKeptUntilReset) {
  Use(L"+0900");
  EXPECT_EQ(DisplayDate("Tue, 1 Jul 2003 10:00:00 +0000"), L"2003/07/01 19:00");
  // Written directly rather than through Use, so the cached +0900 still applies and the second
  // display repeats 19:00.
  CurrentTextSettings().TimeZone = L"+0000";
  EXPECT_EQ(DisplayDate("Tue, 1 Jul 2003 10:00:00 +0000"), L"2003/07/01 19:00");
  ResetLocalOffset();
  EXPECT_EQ(DisplayDate("Tue, 1 Jul 2003 10:00:00 +0000"), L"2003/07/01 10:00");
}

// Lower-case m reads a month name and upper-case M a number, while "*" skips text. Two-digit years
// up to 70 belong to 20xx and those from 71 to 19xx. Fields that the pattern does not mention stay
// zero. With a t the result is moved to the configured zone: 00:00 -0100 is 01:00 UTC, hence
// 10:00.
TEST_F(DateTest, PatternLettersAndTwoDigitYears) {
  Use(L"+0900");
  const struct {
    const char* pattern;
    const char* text;
    DateTime expected;
  } cases[] = {
      {"d m y", "1 Jan 99", {1999, 1, 1, 0, 0, 0}},
      {"d m y", "1 Jan 05", {2005, 1, 1, 0, 0, 0}},
      {"d m y", "1 Jan 70", {2070, 1, 1, 0, 0, 0}},
      {"d m y", "1 Jan 71", {1971, 1, 1, 0, 0, 0}},
      {"d m y", "1 Jan 1900", {1900, 1, 1, 0, 0, 0}},
      {"y/M/d H:n:s", "2003/7/1 10:52:37", {2003, 7, 1, 10, 52, 37}},
      {"*, d m y h:n", "Tuesday, 1 dEc 2003 9:05", {2003, 12, 1, 9, 5, 0}},
      {"y-M-d*", "2003-7-1 and the rest", {2003, 7, 1, 0, 0, 0}},
      {"d m y h:n t", "1 Jan 2003 00:00 -0100", {2003, 1, 1, 10, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto time = ParseDateWithPattern(c.pattern, c.text);
    ASSERT_TRUE(time.has_value()) << c.text;
    EXPECT_EQ(time->year, c.expected.year) << c.text;
    EXPECT_EQ(time->month, c.expected.month) << c.text;
    EXPECT_EQ(time->day, c.expected.day) << c.text;
    EXPECT_EQ(time->hour, c.expected.hour) << c.text;
    EXPECT_EQ(time->minute, c.expected.minute) << c.text;
    EXPECT_EQ(time->second, c.expected.second) << c.text;
  }
  // An absurd number is read to its end, and what follows it still lines up.
  const auto absurd = ParseDateWithPattern("h:n:s d", "99999999999999999999:1:1 5");
  ASSERT_TRUE(absurd.has_value());
  EXPECT_EQ(absurd->day, 5);
}

// Any mismatch gives an empty optional rather than a partly filled date. A zero month or day is
// refused here, whereas the absurd hour in the test above is not.
TEST_F(DateTest, PatternMismatchesFail) {
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"y/M/d", "2003/0/1"},     // zero month
      {"y/M/d", "2003/7/0"},     // zero day
      {"y/M/d", "2003//1"},      // digits missing
      {"y/M/d", "2003/7"},       // text ends early
      {"y-M-d", "2003/7/1"},     // literal differs
      {"d m y", "1 Jux 2003"},   // no such month
      {"d m y", "1 Ju"},         // month name cut short
      {"w, d", "Tue 1"},         // comma missing
  };
  for (const auto& c : cases)
    EXPECT_FALSE(ParseDateWithPattern(c.pattern, c.text).has_value()) << c.text;
}

// When no reading fits, the raw text itself is shown, converted from the system code page and cut
// to 255 bytes. In the last row 254 letters leave room for one byte, so the two-byte character is
// dropped whole.
TEST_F(DateTest, UnreadableDatesAreShownRaw) {
  Use(L"+0900");
  const struct {
    std::string raw;
    std::wstring expected;
  } cases[] = {
      {"", L""},
      {"garbage", L"garbage"},
      {"Tue, 1 Jul 20", L"Tue, 1 Jul 20"},
      {"Tue, 0 Jul 2003 10:52:37 +0900", L"Tue, 0 Jul 2003 10:52:37 +0900"},
      {"Tue, 31 Feb 2003 10:52:37 +0900", L"Tue, 31 Feb 2003 10:52:37 +0900"},
      {"Tue, 1 Jul 2003 25:00:00 +0900", L"Tue, 1 Jul 2003 25:00:00 +0900"},
      {"Tue, 1 Jul 99999 10:52:37 +0900", L"Tue, 1 Jul 99999 10:52:37 +0900"},
      {"\x93\xfa\x95\x74\x95\x73\x96\xbe", L"日付不明"},
      {std::string(300, 'a'), std::wstring(255, L'a')},
      // The cut never leaves half of a double-byte character behind.
      {std::string(254, 'a') + "\x93\xfa" + "tail", std::wstring(254, L'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayDate(c.raw), c.expected) << c.raw;
}

// The system formats vary from machine to machine, so only the year and the minutes are looked
// for, not their order.
TEST_F(DateTest, EmptyPicturesUseTheSystemFormats) {
  Use(L"+0900", L"", L"");
  const std::wstring shown = DisplayDate("Tue, 1 Jul 2003 10:52:37 +0200");
  EXPECT_NE(shown.find(L"2003"), std::wstring::npos) << shown;
  EXPECT_NE(shown.find(L"52"), std::wstring::npos) << shown;
}

// The key is year, month, day, hour and minute as twelve digits, so plain string order is date
// order; seconds are left out. Single digits are padded, "03" becomes 2003, and weekday or era
// text is passed over. Both pictures must be set, because without either one the text cannot be
// read back.
TEST_F(DateTest, SortKeyReadsTheDisplayTextBackWithThePictures) {
  const struct {
    const wchar_t* dateFormat;
    const wchar_t* timeFormat;
    const wchar_t* display;
    const wchar_t* key;
  } cases[] = {
      {L"yyyy/MM/dd", L"HH:mm", L"2003/07/01 17:52", L"200307011752"},
      {L"yy/M/d", L"H:mm", L"03/7/1 7:05", L"200307010705"},
      {L"yyyy年M月d日", L"H時mm分", L"2003年7月1日 17時52分", L"200307011752"},
      {L"yyyy/MM/dd ddd", L"HH:mm", L"2003/07/01 火 17:52", L"200307011752"},
      {L"MMMM d, yyyy", L"h:mm tt", L"Jul 1, 2003 5:52 PM", L"200307010552"},
      {L"gg y/M/d", L"HH:mm:ss", L"西暦 2003/7/1 17:52:37", L"200307011752"},
      {L"d.M.yyyy", L"tt h:mm", L"1.7.2003 午後 5:52", L"200307010552"},
      {L"dd  MM  yyyy", L"HH:mm", L"01 07 2003 17:52", L"200307011752"},
      // Unreadable or unconfigured: the display text is its own key.
      {L"yyyy/MM/dd", L"HH:mm", L"Tue, 1 Jul 2003", L"Tue, 1 Jul 2003"},
      {L"yyyy/MM/dd", L"HH:mm", L"2003/00/01 17:52", L"2003/00/01 17:52"},
      {L"yyyy/MM/dd", L"", L"2003/07/01 17:52", L"2003/07/01 17:52"},
      {L"", L"HH:mm", L"2003/07/01 17:52", L"2003/07/01 17:52"},
  };
  for (const auto& c : cases) {
    Use(L"+0900", c.dateFormat, c.timeFormat);
    EXPECT_EQ(DateSortKey(c.display), c.key) << c.display;
  }
  Use(L"+0900");
  // The fallback key is cut to 255 characters too.
  EXPECT_EQ(DateSortKey(std::wstring(300, L'x')), std::wstring(255, L'x'));
  // Runs the real path, from a header date through the display text to the key, with one set of
  // pictures for both steps.
  EXPECT_EQ(DateSortKey(DisplayDate("Tue, 1 Jul 2003 10:52:37 +0200")), L"200307011752");
}

}  // namespace
}  // namespace velmo
