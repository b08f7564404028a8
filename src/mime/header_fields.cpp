#include "mime/header_fields.h"

#include "mime/codepage.h"

namespace velmo {

namespace {

bool IsFoldSpace(char c) { return c == ' ' || c == '\t'; }

// End of the line that begins at pos: its CR LF, or the end of the text.
size_t LineEnd(std::string_view text, size_t pos) {
  const size_t crlf = text.find("\r\n", pos);
  return crlf == std::string_view::npos ? text.size() : crlf;
}

// A line of nothing but blanks (or nothing at all) separates the header from the body as an
// empty line does: senders that pad the empty line mean it as one.
bool IsBlankLineAt(std::string_view text, size_t pos) {
  while (pos < text.size() && IsFoldSpace(text[pos])) ++pos;
  return pos == text.size() ||
         (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
}

// A continuation line: begins with a blank and holds more than blanks.
bool IsContinuationAt(std::string_view text, size_t pos) {
  return pos < text.size() && IsFoldSpace(text[pos]) && !IsBlankLineAt(text, pos);
}

// A field line: a name of printable characters other than ":", optional blanks (the obsolete
// form), then ":".
bool IsFieldLineAt(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && text[i] > ' ' && text[i] < 0x7F && text[i] != ':') ++i;
  if (i == pos) return false;
  while (i < text.size() && IsFoldSpace(text[i])) ++i;
  return i < text.size() && text[i] == ':';
}

// Start of the line after the one that begins at pos, skipping continuation lines;
// text.size() when there is none.
size_t NextLineStart(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const size_t end = LineEnd(text, pos);
    if (end == text.size()) return text.size();
    pos = end + 2;
    if (!IsContinuationAt(text, pos)) return pos;
  }
  return text.size();
}

// The text just before a fold ends inside an encoded word ("=?" charset "?" letter "?" text,
// not yet closed by "?="), whose halves the fold must not part with a blank. Encoded words
// hold no blanks, so only the run of non-blanks before the fold is looked at.
bool EndsInsideEncodedWord(std::string_view text, size_t begin, size_t fold) {
  size_t start = fold;
  while (start > begin && !IsFoldSpace(text[start - 1]) && text[start - 1] != '\r' &&
         text[start - 1] != '\n')
    --start;
  const std::string_view run = text.substr(start, fold - start);
  // Words are followed from the left, so that the "=?" of a closing "==?=" starts none.
  size_t open = run.find("=?");
  while (open != std::string_view::npos) {
    const size_t charsetEnd = run.find('?', open + 2);
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= run.size()) return true;
    if (run[charsetEnd + 2] != '?') {
      open = run.find("=?", open + 2);
      continue;
    }
    const size_t close = run.find("?=", charsetEnd + 3);
    if (close == std::string_view::npos) return true;
    open = run.find("=?", close + 2);
  }
  return false;
}

// Walks the value once and hands every output byte to the sink, so that measuring and
// copying cannot disagree.
template <typename Sink>
void WalkValue(std::string_view text, size_t pos, bool keepBreaks, Sink&& sink) {
  const size_t begin = pos;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      // Stored blocks keep every fold as it was written.
      const bool continues = keepBreaks ? pos + 2 < text.size() && IsFoldSpace(text[pos + 2])
                                        : IsContinuationAt(text, pos + 2);
      if (!continues) return;
      if (keepBreaks) {
        sink('\r');
        sink('\n');
      } else if (EndsInsideEncodedWord(text, begin, pos)) {
        pos += 2;
        while (pos < text.size() && IsFoldSpace(text[pos])) ++pos;
        continue;
      }
      pos += 2;
      // Otherwise the blank after the break stays: the line break alone is the fold.
      continue;
    }
    sink((c == '\r' || c == '\n') ? ' ' : c);
    ++pos;
  }
}

}  // namespace

std::optional<size_t> FindHeader(std::string_view text, std::string_view name) {
  std::string_view bare = name;
  if (!bare.empty() && bare.back() == ':') bare.remove_suffix(1);
  size_t pos = 0;
  while (pos < text.size()) {
    // One pass over the line's name tells a field (and which) from the end of the header.
    size_t i = pos;
    while (i < text.size() && text[i] > ' ' && text[i] < 0x7F && text[i] != ':') ++i;
    const size_t nameEnd = i;
    while (i < text.size() && IsFoldSpace(text[i])) ++i;
    if (nameEnd == pos || i == text.size() || text[i] != ':') return std::nullopt;
    if (nameEnd - pos == bare.size() && EqualsNoCase(text.substr(pos, bare.size()), bare)) {
      size_t value = i + 1;
      while (value < text.size() && IsFoldSpace(text[value])) ++value;
      return value;
    }
    pos = NextLineStart(text, i);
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

bool IsHeaderFieldLine(std::string_view line) { return IsFieldLineAt(line, 0); }

std::optional<size_t> BodyStart(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (IsBlankLineAt(text, pos)) {
      const size_t end = LineEnd(text, pos);
      if (end == text.size()) return std::nullopt;
      return end + 2;
    }
    // The first line that is neither a field nor a continuation begins the body.
    if (!IsFieldLineAt(text, pos)) return pos;
    pos = NextLineStart(text, pos);
  }
  return std::nullopt;
}

}  // namespace velmo
