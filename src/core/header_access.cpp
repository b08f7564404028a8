/*
 * Finds header fields in raw message text and turns their values into strings, an integer or
 * display text. HeaderRaw and HeaderRawAll do the lookup for the others, and an absent field comes
 * back as no value or as the caller's fallback.
 */
#include "core/header_access.h"

#include <climits>

#include "mime/encoded_word.h"
#include "mime/header_fields.h"

namespace velmo {
namespace {

// End of the value starting at pos in the source text: the first CR LF not followed by a
// space or tab, or the end of the text.
size_t ValueEnd(std::string_view text, size_t pos) {
  for (size_t i = pos; i + 1 < text.size(); ++i) {
    if (text[i] != '\r' || text[i + 1] != '\n') continue;
    if (i + 2 < text.size() && (text[i + 2] == ' ' || text[i + 2] == '\t')) continue;
    return i;
  }
  return text.size();
}

}  // namespace

std::optional<std::string> HeaderRaw(std::string_view text, std::string_view name) {
  const auto pos = FindHeader(text, name);
  if (!pos) return std::nullopt;
  return CopyHeaderValue(text, *pos, false);
}

std::optional<std::string> HeaderRawAll(std::string_view text, std::string_view name) {
  std::optional<std::string> joined;
  size_t offset = 0;
  while (offset < text.size()) {
    const std::string_view rest = text.substr(offset);
    const auto pos = FindHeader(rest, name);
    if (!pos) break;
    const std::string value = CopyHeaderValue(rest, *pos, false);
    if (joined)
      joined->append(",").append(value);
    else
      joined = value;
    // Continue on the line after this value; an empty line there ends the header.
    const size_t end = ValueEnd(rest, *pos);
    // When the value runs to the end of the text, end + 2 lies past it and the loop stops.
    // Stopping at the empty line keeps the search out of the body.
    if (end + 2 > rest.size() || rest.substr(end + 2, 2) == "\r\n") break;
    offset += end + 2;
  }
  return joined;
}

int HeaderInt(std::string_view text, std::string_view name, int fallback) {
  const auto raw = HeaderRaw(text, name);
  if (!raw) return fallback;
  size_t i = 0;
  bool negative = false;
  if (i < raw->size() && ((*raw)[i] == '-' || (*raw)[i] == '+')) negative = (*raw)[i++] == '-';
  long long value = 0;
  const size_t digitsStart = i;
  for (; i < raw->size() && (*raw)[i] >= '0' && (*raw)[i] <= '9'; ++i) {
    // Growth stops once the value passes INT_MAX, so long digit runs cannot overflow: 99999999999
    // stops at 9999999999 and is clamped to INT_MAX. Text after the digits is ignored, so "12abc"
    // gives 12.
    if (value <= INT_MAX) value = value * 10 + ((*raw)[i] - '0');
  }
  if (i == digitsStart) return fallback;
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::optional<std::wstring> HeaderDisplay(std::string_view text, std::string_view name, bool all) {
  const auto raw = all ? HeaderRawAll(text, name) : HeaderRaw(text, name);
  if (!raw) return std::nullopt;
  // Cleaning comes after decoding so that line breaks and controls hidden inside encoded words are
  // replaced too.
  return CleanHeaderText(DecodeHeaderText(*raw));
}

std::string_view BodyOf(std::string_view text) {
  const auto start = BodyStart(text);
  return start ? text.substr(*start) : std::string_view();
}

}  // namespace velmo
