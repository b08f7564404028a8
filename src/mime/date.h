#pragma once
// Date header writing, the tolerant date reader and the display and sort forms.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Date header value for now.
std::string FormatRfc822Date();
// The same for a given local time (for tests and callers that hold a time).
std::string FormatRfc822Date(const DateTime& local, int dayOfWeek);

// Reads text with a pattern and converts it to local time with the zone token read.
std::optional<DateTime> ParseDateWithPattern(std::string_view pattern, std::string_view text);
// Shifts a time from the zone named by the token to the local zone.
void ToLocalTime(DateTime& time, std::string_view zone);
// Forgets the cached local offset (the next conversion reads the setting or system again).
void ResetLocalOffset();

// A raw Date value read in any of the shapes the display form knows, in local time.
std::optional<DateTime> ParseMessageDate(std::string_view raw);
// Display text of a raw Date value (the raw text when it cannot be read; at most 255 bytes).
std::wstring DisplayDate(std::string_view raw);
// "yyyyMMddHHmm" read back from a display text, or the display text itself.
std::wstring DateSortKey(std::wstring_view display);

}  // namespace velmo
