#include "mime/header_fields.h"

#include "mime/codepage.h"

namespace velmo {

namespace {

bool IsFoldSpace(char c) { return c == ' ' || c == '\t'; }

bool IsCrLfAt(std::string_view text, size_t pos) {
  return pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n';
}

// Start of the line after the one that begins at pos, skipping continuation lines;
// text.size() when there is none.
size_t NextLineStart(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const size_t crlf = text.find("\r\n", pos);
    if (crlf == std::string_view::npos) return text.size();
    const size_t next = crlf + 2;
    if (next < text.size() && IsFoldSpace(text[next])) {
      pos = next;
      continue;
    }
    return next;
  }
  return text.size();
}

// Walks the value once and hands every output byte to the sink, so that measuring and
// copying cannot disagree.
template <typename Sink>
void WalkValue(std::string_view text, size_t pos, bool keepBreaks, Sink&& sink) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      if (pos + 2 >= text.size() || !IsFoldSpace(text[pos + 2])) return;
      if (keepBreaks) {
        sink('\r');
        sink('\n');
        pos += 2;  // the space or tab follows as ordinary text
      } else {
        pos += 3;
      }
      continue;
    }
    sink((c == '\r' || c == '\n') ? ' ' : c);
    ++pos;
  }
}

}  // namespace

std::optional<size_t> FindHeader(std::string_view text, std::string_view name) {
  size_t pos = 0;
  while (pos < text.size()) {
    // An empty line ends the header; a message that opens with one has no header at all.
    if (IsCrLfAt(text, pos)) return std::nullopt;
    if (StartsWithNoCase(text.substr(pos), name)) {
      size_t value = pos + name.size();
      while (value < text.size() && IsFoldSpace(text[value])) ++value;
      return value;
    }
    pos = NextLineStart(text, pos);
  }
  return std::nullopt;
}

size_t HeaderValueLength(std::string_view text, size_t valuePos, bool keepBreaks) {
  size_t length = 0;
  WalkValue(text, valuePos, keepBreaks, [&length](char) { ++length; });
  return length;
}

std::string CopyHeaderValue(std::string_view text, size_t valuePos, bool keepBreaks) {
  std::string out;
  out.reserve(HeaderValueLength(text, valuePos, keepBreaks));
  WalkValue(text, valuePos, keepBreaks, [&out](char c) { out.push_back(c); });
  return out;
}

std::optional<size_t> BodyStart(std::string_view text) {
  if (IsCrLfAt(text, 0)) return 2;
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return end + 4;
}

}  // namespace velmo
