#include "mime/date.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cwchar>

#include "mime/codepage.h"
#include "mime/text_settings.h"

namespace velmo {

namespace {

// Indexed by SYSTEMTIME's day of the week, where Sunday is 0. Header dates need these English
// names whatever the user's locale.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Used for writing and for reading; MonthName relies on each name having exactly three letters.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Number values saturate here, so that a long run of digits cannot overflow.
constexpr int kNumberCap = 100000000;
// A zone beyond 99:99 is not a zone.
constexpr int kMaxHhmm = 9999;
constexpr size_t kMaxRawDate = 255;
// Minutes east of UTC, used when neither the setting nor the system gives a zone.
constexpr int kDefaultLocalOffset = 540;

// Compares ranges directly, so it serves char and wchar_t and needs no locale; a negative char is
// simply no digit.
template <typename Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

template <typename Char>
bool IsLetter(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Char>
Char LowerAscii(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Signed hhmm number: "+0900", "-0330", "900", or hours and minutes with a colon ("+09:00").
// With `whole`, none unless the whole text is such a number.
template <typename Char>
std::optional<int> ParseHhmm(std::basic_string_view<Char> text, bool signRequired, bool whole) {
  size_t i = 0;
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1;
    ++i;
  } else if (signRequired) {
    return std::nullopt;
  }
  const size_t digitsStart = i;
  int value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so `value` is at most 9999 before the next multiplication and
    // cannot overflow.
    if (value > kMaxHhmm) return std::nullopt;
    ++i;
  }
  const size_t digits = i - digitsStart;
  if (digits == 0) return std::nullopt;
  // For "+09:30", 9 becomes 9 * 100 + 30 = 930. The limit of two digits before the colon keeps an
  // already complete "0900" from absorbing more.
  if (i + 3 <= text.size() && text[i] == ':' && digits <= 2 && IsDigit(text[i + 1]) &&
      IsDigit(text[i + 2])) {
    value = value * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
    i += 3;
  }
  if (whole && i != text.size()) return std::nullopt;
  return sign * value;
}

// The TimeZone setting; anything but a number means the system zone.
std::optional<int> ParseHhmmSetting(std::wstring_view text) {
  while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
  // The sign is optional, but nothing may follow the number: "900" is accepted, "900 JST" gives
  // none.
  return ParseHhmm(text, false, true);
}

// The hundreds are hours and the rest minutes: -330 gives 3 * 60 + 30 = 210, returned as -210.
int HhmmToMinutes(int hhmm) {
  const int magnitude = hhmm < 0 ? -hhmm : hhmm;
  const int minutes = magnitude / 100 * 60 + magnitude % 100;
  return hhmm < 0 ? -minutes : minutes;
}

// Minutes east of UTC of the system zone right now (standard or daylight), or none.
std::optional<int> SystemEastMinutes() {
  TIME_ZONE_INFORMATION info{};
  const DWORD id = GetTimeZoneInformation(&info);
  if (id == TIME_ZONE_ID_INVALID) return std::nullopt;
  // Windows defines the bias as UTC minus local time, hence the negation at the end: a Bias of
  // -540 means 540 minutes east. The daylight or standard part is added only when the system
  // reports that period; otherwise Bias alone counts.
  LONG bias = info.Bias;
  if (id == TIME_ZONE_ID_DAYLIGHT)
    bias += info.DaylightBias;
  else if (id == TIME_ZONE_ID_STANDARD)
    bias += info.StandardBias;
  return -static_cast<int>(bias);
}

// Atomic, so that a date read on a worker thread never sees a half-written offset.
constexpr int kOffsetUnset = INT_MIN;
std::atomic<int> g_localOffset{kOffsetUnset};

// The TimeZone setting wins over the system zone, and that over the default. Two threads may both
// find the cache unset and compute the offset; each then stores a complete value. The unset mark
// cannot collide with an offset from the setting, which is at most 6039 minutes either way.
int LocalOffsetMinutes() {
  const int cached = g_localOffset.load();
  if (cached != kOffsetUnset) return cached;
  int offset = kDefaultLocalOffset;
  const std::wstring& setting = CurrentTextSettings().TimeZone;
  const auto hhmm = setting.empty() ? std::nullopt : ParseHhmmSetting(setting);
  if (hhmm) {
    offset = HhmmToMinutes(*hhmm);
  } else if (const auto east = SystemEastMinutes()) {
    offset = *east;
  }
  g_localOffset = offset;
  return offset;
}

// None means the zone is unknown, and ToLocalTime then leaves the time as it was read. An offset
// of 0, as for "GMT", is a real answer and does lead to a shift.
std::optional<int> MessageZoneMinutes(std::string_view zone) {
  if (zone.empty()) return std::nullopt;
  if (zone[0] == '+' || zone[0] == '-') {
    // The sign is certain here, and text after the number is tolerated, unlike in the setting.
    const auto hhmm = ParseHhmm(zone, true, false);
    if (!hhmm) return std::nullopt;
    return HhmmToMinutes(*hhmm);
  }
  struct Named {
    const char* name;
    int hours;
  };
  static constexpr Named kNamed[] = {{"GMT", 0},  {"UT", 0},   {"EDT", -4}, {"EST", -5},
                                     {"CDT", -5}, {"CST", -6}, {"MDT", -6}, {"MST", -7},
                                     {"PDT", -7}, {"PST", -8}};
  for (const Named& named : kNamed)
    if (EqualsNoCase(zone, named.name)) return named.hours * 60;
  return std::nullopt;
}

bool ToSystemTime(const DateTime& time, SYSTEMTIME& out) {
  // The ranges must be checked before the casts to WORD, which would wrap: year 67560 would turn
  // into 2024. FILETIME counts from 1601, so earlier years cannot be represented.
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 ||
      time.day < 1 || time.day > 31 || time.hour < 0 || time.hour > 23 || time.minute < 0 ||
      time.minute > 59 || time.second < 0 || time.second > 59)
    return false;
  out = SYSTEMTIME{};
  out.wYear = static_cast<WORD>(time.year);
  out.wMonth = static_cast<WORD>(time.month);
  out.wDay = static_cast<WORD>(time.day);
  out.wHour = static_cast<WORD>(time.hour);
  out.wMinute = static_cast<WORD>(time.minute);
  out.wSecond = static_cast<WORD>(time.second);
  // The round trip rejects impossible days (31 April) and fills in the day of the week.
  FILETIME file;
  return SystemTimeToFileTime(&out, &file) && FileTimeToSystemTime(&file, &out);
}

// Drops the milliseconds and the day of the week, since DateTime has no field for them.
DateTime FromSystemTime(const SYSTEMTIME& st) {
  DateTime time;
  time.year = st.wYear;
  time.month = st.wMonth;
  time.day = st.wDay;
  time.hour = st.wHour;
  time.minute = st.wMinute;
  time.second = st.wSecond;
  return time;
}

// Moves the time by whole minutes through FILETIME, so that days, months and years carry.
bool ShiftMinutes(DateTime& time, int minutes) {
  // `time` is assigned only after the last step has succeeded, so it is unchanged when this
  // returns false.
  SYSTEMTIME st;
  if (!ToSystemTime(time, st)) return false;
  FILETIME file;
  if (!SystemTimeToFileTime(&st, &file)) return false;
  ULARGE_INTEGER ticks;
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  // FILETIME counts units of 100 ns, 10,000,000 to the second. One hour is already 36,000,000,000
  // units, beyond 32 bits, so the product is formed in long long.
  const long long delta = static_cast<long long>(minutes) * 60LL * 10000000LL;
  const long long shifted = static_cast<long long>(ticks.QuadPart) + delta;
  // A negative count would lie before 1601.
  if (shifted < 0) return false;
  ticks.QuadPart = static_cast<unsigned long long>(shifted);
  file.dwLowDateTime = ticks.LowPart;
  file.dwHighDateTime = ticks.HighPart;
  if (!FileTimeToSystemTime(&file, &st)) return false;
  time = FromSystemTime(st);
  return true;
}

// Reading state shared by the 8-bit reader of Date values and the wide reader of display texts.
template <typename Char>
struct PatternReader {
  // Only a view: the characters must outlive the reader.
  std::basic_string_view<Char> text;
  size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }

  // Consumes the whole run of digits even after the value has reached the cap, so `pos` ends
  // behind the number. At the cap, the next step gives at most 1,000,000,009, which still fits an
  // int. Without a digit it returns none and `pos` stays put.
  std::optional<int> Number() {
    const size_t start = pos;
    int value = 0;
    while (!AtEnd() && IsDigit(text[pos])) {
      value = value * 10 + static_cast<int>(text[pos] - '0');
      if (value > kNumberCap) value = kNumberCap;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
  }

  std::optional<int> MonthName() {
    // The subtraction needs `pos` to be no greater than the size, otherwise it would wrap; the
    // steps of ReadPattern keep to that.
    if (text.size() - pos < 3) return std::nullopt;
    for (int m = 0; m < 12; ++m) {
      const char* name = kMonthNames[m];
      bool same = true;
      for (int k = 0; k < 3 && same; ++k)
        same = LowerAscii(text[pos + k]) == static_cast<Char>(LowerAscii(name[k]));
      if (same) {
        // Only three letters are consumed; the rest of a longer name stays in the text for the
        // next pattern character.
        pos += 3;
        return m + 1;
      }
    }
    return std::nullopt;
  }
};

// Two-digit years turn at 71: 70 gives 2070 and 71 gives 1971. A three-digit 124 gives 1900 + 124
// = 2024.
int ExpandYear(int value) {
  if (value >= 1900) return value;
  return value < 71 ? 2000 + value : 1900 + value;
}

// Reads text with the pattern; the zone token's position is returned through zoneStart and
// zoneLength (empty when the pattern has none).
template <typename Char>
std::optional<DateTime> ReadPattern(std::basic_string_view<Char> pattern,
                                    std::basic_string_view<Char> text, size_t& zoneStart,
                                    size_t& zoneLength) {
  PatternReader<Char> in{text};
  DateTime time;
  zoneStart = 0;
  zoneLength = 0;
  for (size_t p = 0; p < pattern.size(); ++p) {
    const Char c = pattern[p];
    if (c == ' ') {
      while (!in.AtEnd() && text[in.pos] == ' ') ++in.pos;
    } else if (c == '*') {
      if (p + 1 >= pattern.size()) {
        in.pos = text.size();
      } else {
        while (!in.AtEnd() && text[in.pos] != pattern[p + 1]) ++in.pos;
      }
    } else if (c == 'w') {
      while (!in.AtEnd() && IsLetter(text[in.pos])) ++in.pos;
    } else if (c == 'y') {
      const auto value = in.Number();
      if (!value) return std::nullopt;
      time.year = ExpandYear(*value);
    } else if (c == 'M' || c == 'd') {
      const auto value = in.Number();
      if (!value || *value == 0) return std::nullopt;
      (c == 'M' ? time.month : time.day) = *value;
    } else if (c == 'm') {
      const auto value = in.MonthName();
      if (!value) return std::nullopt;
      time.month = *value;
    } else if (c == 'h' || c == 'H' || c == 'n' || c == 's') {
      const auto value = in.Number();
      if (!value) return std::nullopt;
      (c == 'n' ? time.minute : c == 's' ? time.second : time.hour) = *value;
    } else if (c == 't') {
      // A comment before the zone ("(EDT) -0400") only names it.
      while (!in.AtEnd() && text[in.pos] == '(') {
        for (int depth = 0; !in.AtEnd(); ++in.pos) {
          if (text[in.pos] == '(') ++depth;
          if (text[in.pos] == ')' && --depth == 0) {
            ++in.pos;
            break;
          }
        }
        while (!in.AtEnd() && (text[in.pos] == ' ' || text[in.pos] == '\t')) ++in.pos;
      }
      zoneStart = in.pos;
      while (!in.AtEnd() && (text[in.pos] == '+' || text[in.pos] == '-' ||
                             IsDigit(text[in.pos]) || IsLetter(text[in.pos])))
        ++in.pos;
      // "+09:00": the minutes after the colon belong to the zone.
      if (in.pos + 2 < text.size() && text[in.pos] == ':' && IsDigit(text[in.pos + 1]) &&
          IsDigit(text[in.pos + 2]) && (in.pos + 3 == text.size() || !IsDigit(text[in.pos + 3])))
        in.pos += 3;
      zoneLength = in.pos - zoneStart;
    } else {
      if (in.AtEnd() || text[in.pos] != c) return std::nullopt;
      ++in.pos;
    }
  }
  return time;
}

// The five shapes of Date values met in practice, most common first.
constexpr std::string_view kDisplayPatterns[] = {
    "w, d m y h:n:s t", "w, d-m-y h:n:s t", "w, d m y h:n t", "w d m y h:n:s t",
    "w m d h:n:s y t"};

std::wstring RawDisplay(std::string_view raw) {
  if (raw.size() > kMaxRawDate) {
    // Cut at 255 bytes, but never in the middle of a double-byte character.
    size_t cut = 0;
    while (cut < kMaxRawDate) {
      const size_t step = IsSystemLeadByte(static_cast<unsigned char>(raw[cut])) ? 2 : 1;
      // A lead byte at offset 254 would take its second byte past the limit, so the cut then falls
      // at 254.
      if (cut + step > kMaxRawDate) break;
      cut += step;
    }
    raw = raw.substr(0, cut);
  }
  return FromSystem(raw);
}

std::optional<std::wstring> FormatLocal(const DateTime& time) {
  SYSTEMTIME st;
  if (!ToSystemTime(time, st)) return std::nullopt;
  const TextSettings& settings = CurrentTextSettings();
  // An empty setting becomes a null picture, which makes Windows use the user's own locale format.
  const wchar_t* datePicture = settings.DateFormat.empty() ? nullptr : settings.DateFormat.c_str();
  const wchar_t* timePicture = settings.TimeFormat.empty() ? nullptr : settings.TimeFormat.c_str();
  wchar_t date[256];
  wchar_t clock[256];
  // The call returns 0 when it fails, also when the result does not fit the buffer; DisplayDate
  // then shows the raw text.
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, datePicture, date, 256) <= 0) return std::nullopt;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, timePicture, clock, 256) <= 0)
    return std::nullopt;
  // SortKeyPattern mirrors this layout of date, one space and time; the two have to change
  // together.
  std::wstring out(date);
  out += L' ';
  out += clock;
  return out;
}

// The pattern that reads a display text back, derived from the date and time pictures.
std::wstring SortKeyPattern(std::wstring_view dateFormat, std::wstring_view timeFormat) {
  // Each run of a picture letter becomes one reader token, because the reader takes numbers of any
  // length: "yyyy/MM/dd" with "HH:mm" gives "y/M/d H:n".
  std::wstring pattern;
  for (size_t i = 0; i < dateFormat.size();) {
    const wchar_t c = dateFormat[i];
    size_t run = 1;
    while (i + run < dateFormat.size() && dateFormat[i + run] == c) ++run;
    i += run;
    switch (c) {
      case L'y': pattern += L'y'; break;
      // Four or more letters print the month's name, which the reader's 'm' token reads; shorter
      // runs are read as numbers.
      case L'M': pattern += run >= 4 ? L'm' : L'M'; break;
      // Three or more letters print the weekday, which adds nothing to the key and is skipped.
      case L'd': pattern += run >= 3 ? L'*' : L'd'; break;
      case L'g': pattern += L'*'; break;
      case L' ': pattern += L' '; break;
      // Separators keep their full run, since the reader matches literals one by one.
      default: pattern.append(run, c); break;
    }
  }
  pattern += L' ';
  for (size_t i = 0; i < timeFormat.size();) {
    const wchar_t c = timeFormat[i];
    size_t run = 1;
    while (i + run < timeFormat.size() && timeFormat[i + run] == c) ++run;
    i += run;
    switch (c) {
      case L'H':
      case L'h':
      case L's':
      case L' ': pattern += c; break;
      // Minutes have to become 'n', because 'm' is the month name in reader patterns.
      case L'm': pattern += L'n'; break;
      case L't': pattern += L'*'; break;
      default: pattern.append(run, c); break;
    }
  }
  return pattern;
}

}  // namespace

std::string FormatRfc822Date(const DateTime& local, int dayOfWeek) {
  // Held as hhmm, not in minutes: 900 is +0900, the same zone as the 540 minutes of
  // kDefaultLocalOffset.
  int zone = 900;
  const std::wstring& setting = CurrentTextSettings().TimeZone;
  const auto hhmm = setting.empty() ? std::nullopt : ParseHhmmSetting(setting);
  if (hhmm) {
    zone = *hhmm;
  } else if (const auto east = SystemEastMinutes()) {
    const int magnitude = *east < 0 ? -*east : *east;
    // Minutes to hhmm: 330 gives 5 * 100 + 30 = 530, written as +0530. The sign is put back
    // afterwards.
    zone = magnitude / 60 * 100 + magnitude % 60;
    if (*east < 0) zone = -zone;
  }
  // Brings any number into 0 to 6, negative ones too: -1 becomes 6, Saturday.
  const int day = ((dayOfWeek % 7) + 7) % 7;
  // A month out of range is written as January, which keeps the table index valid.
  const int month = (local.month >= 1 && local.month <= 12) ? local.month : 1;
  char buffer[96];
  // The day is not padded, while the clock and zone are: "Mon, 5 Jan 2026 09:08:07 +0900". The
  // sign is written separately, so the zone's four digits come from its magnitude.
  std::snprintf(buffer, sizeof(buffer), "%s, %d %s %d %02d:%02d:%02d %c%04d", kDayNames[day],
                local.day, kMonthNames[month - 1], local.year, local.hour, local.minute,
                local.second, zone < 0 ? '-' : '+', zone < 0 ? -zone : zone);
  return buffer;
}

std::string FormatRfc822Date() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return FormatRfc822Date(FromSystemTime(now), now.wDayOfWeek);
}

// A result means only that the text fitted the pattern; an impossible date such as 31 April is
// still returned, and FormatLocal rejects it later. A pattern without a zone token leaves the
// token empty, and the time is not shifted.
std::optional<DateTime> ParseDateWithPattern(std::string_view pattern, std::string_view text) {
  size_t zoneStart = 0;
  size_t zoneLength = 0;
  auto time = ReadPattern(pattern, text, zoneStart, zoneLength);
  if (!time) return std::nullopt;
  ToLocalTime(*time, text.substr(zoneStart, zoneLength));
  return time;
}

void ToLocalTime(DateTime& time, std::string_view zone) {
  const auto messageOffset = MessageZoneMinutes(zone);
  if (!messageOffset) return;
  // With a local offset of 540 and "EST" at -300, the shift is 840 minutes: 09:00 becomes 23:00 on
  // the same day.
  const int shift = LocalOffsetMinutes() - *messageOffset;
  if (shift != 0) ShiftMinutes(time, shift);  // an unrepresentable time stays as read
}

void ResetLocalOffset() { g_localOffset.store(kOffsetUnset); }

std::optional<DateTime> ParseMessageDate(std::string_view raw) {
  if (raw.size() > kMaxRawDate) return std::nullopt;
  for (std::string_view pattern : kDisplayPatterns)
    if (auto time = ParseDateWithPattern(pattern, raw)) return time;
  return std::nullopt;
}

std::wstring DisplayDate(std::string_view raw) {
  if (raw.size() > kMaxRawDate) return RawDisplay(raw);
  // The first pattern that fits decides. "Sun, 4 Jan 2026 09:08 +0900" fails the first at the
  // missing seconds and the second at the missing hyphen, and is read by the third.
  for (std::string_view pattern : kDisplayPatterns) {
    const auto time = ParseDateWithPattern(pattern, raw);
    if (!time) continue;
    if (auto shown = FormatLocal(*time)) return *shown;
    break;  // read but not a real date: the raw text says more than any guess
  }
  return RawDisplay(raw);
}

std::wstring DateSortKey(std::wstring_view display) {
  constexpr size_t kMaxDisplay = 255;
  const TextSettings& settings = CurrentTextSettings();
  // With an empty picture the display text came from the locale's own format, so no pattern can be
  // derived and the text itself serves as the key.
  if (settings.DateFormat.empty() || settings.TimeFormat.empty() || display.size() > kMaxDisplay)
    return std::wstring(display.substr(0, kMaxDisplay));
  const std::wstring pattern = SortKeyPattern(settings.DateFormat, settings.TimeFormat);
  size_t zoneStart = 0;
  size_t zoneLength = 0;
  auto time = ReadPattern(std::wstring_view(pattern), display, zoneStart, zoneLength);
  // A text that does not fit the pattern, such as a raw Date value shown as it was, is its own
  // key.
  if (!time) return std::wstring(display);
  // Only a literal "t" in a picture yields a zone token; it is ASCII by construction.
  std::string zone;
  for (wchar_t c : display.substr(zoneStart, zoneLength)) zone += static_cast<char>(c);
  ToLocalTime(*time, zone);
  wchar_t key[64];
  // Zero padding to fixed widths lets plain string comparison follow time order, as in
  // "202601050908". Seconds are left out, so times within one minute get equal keys.
  std::swprintf(key, 64, L"%04d%02d%02d%02d%02d", time->year, time->month, time->day, time->hour,
                time->minute);
  return key;
}

}  // namespace velmo
