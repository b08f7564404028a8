#pragma once
// Reading POP3 reply lines: words, counts and the end of a multi-line reply. Shared by the
// session's files (login, check, execution); not part of the session's interface.
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "mime/codepage.h"

namespace velmo::pop3_reply {

// Reply buffer of a message whose size is unknown.
inline constexpr size_t kUnknownSizeReply = 32768;
// The smallest step by which the reply buffer grows.
inline constexpr size_t kReplyGrowthMin = 32768;
// Lines asked for with TOP when the whole message is wanted but its size is unknown.
inline constexpr int kUnknownTopLines = 65535;
// Every this many data lines of a download the byte count is shown.
inline constexpr int kByteCountEvery = 101;

// The n-th blank-separated word of a line (0 = the status word).
inline std::string_view Word(std::string_view line, int n) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) return {};
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (i == n) return line.substr(pos, end - pos);
    pos = end;
  }
}

// A decimal number without sign; false when the word is not one or exceeds the limit.
inline bool ParseCount(std::string_view word, std::int64_t limit, std::int64_t& value) {
  if (word.empty()) return false;
  std::int64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    // Checked before the step: a long number must not wrap to a small one.
    if (v > (limit - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

inline bool IsDotLine(std::string_view line) { return line.size() == 1 && line[0] == '.'; }

inline int ClampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// A server line as display text; empty when memory ran out.
inline std::wstring WideLine(std::string_view line) {
  try {
    return FromSystem(line);
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

}  // namespace velmo::pop3_reply
