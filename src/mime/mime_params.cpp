#include "mime/mime_params.h"

#include <map>

#include "mime/codepage.h"
#include "mime/encoded_word.h"

namespace velmo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

// Calls visit(segment) for every ";"-separated segment with its leading blanks removed,
// until visit returns true.
template <typename Visit>
void ForEachSegment(std::string_view value, Visit&& visit) {
  // For "text/html; name=a" visit gets "text/html" and then "name=a". Since pos may equal the
  // size, an empty value or one that ends in ";" still yields an empty last segment; the step past
  // the end then stops the loop.
  size_t pos = 0;
  while (pos <= value.size()) {
    const size_t end = std::min(value.find(';', pos), value.size());
    const size_t start = SkipBlanks(value, pos);
    if (visit(value.substr(start, end > start ? end - start : 0))) return;
    pos = end + 1;
  }
}

}  // namespace

std::optional<std::string> GetHeaderParam(std::string_view value, std::string_view name) {
  std::optional<std::string> found;
  ForEachSegment(value, [&](std::string_view segment) {
    if (!StartsWithNoCase(segment, name)) return false;
    size_t pos = SkipBlanks(segment, name.size());
    if (pos < segment.size() && segment[pos] == '=') ++pos;
    pos = SkipBlanks(segment, pos);
    const bool quoted = pos < segment.size() && segment[pos] == '"';
    if (quoted) ++pos;
    size_t end = pos;
    while (end < segment.size() && segment[end] != '"') ++end;
    std::string_view text = segment.substr(pos, end - pos);
    // Unquoted values (encoded words written bare, among others) end before trailing blanks.
    if (!quoted)
      while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    found = std::string(text);
    return true;
  });
  return found;
}

std::optional<std::string> GetDecodedParam(std::string_view value, std::string_view name) {
  std::optional<std::string> raw = GetHeaderParam(value, name);
  if (!raw) return std::nullopt;
  return ToSystem(DecodeHeaderText(*raw));
}

std::optional<std::wstring> GetDecodedParamText(std::string_view value, std::string_view name) {
  std::optional<std::string> raw = GetHeaderParam(value, name);
  if (!raw) return std::nullopt;
  return DecodeHeaderText(*raw);
}

namespace {

// The "name*" segments joined in number order; extended when segment 0 carries the
// charset form. False when there is no such segment.
bool JoinRfc2231Segments(std::string_view value, std::string_view name, std::string& joined,
                         bool& extended) {
  std::map<int, std::string> segments;
  extended = false;
  ForEachSegment(value, [&](std::string_view segment) {
    if (!StartsWithNoCase(segment, name) || segment.size() <= name.size() ||
        segment[name.size()] != '*')
      return false;
    size_t pos = name.size() + 1;
    int number = 0;
    bool starBeforeEquals = false;
    if (pos < segment.size() && segment[pos] == '=') {
      starBeforeEquals = true;
    } else {
      bool negative = false;
      if (pos < segment.size() && (segment[pos] == '+' || segment[pos] == '-'))
        negative = segment[pos++] == '-';
      const size_t digits = pos;
      while (pos < segment.size() && segment[pos] >= '0' && segment[pos] <= '9' && number <= 99)
        number = number * 10 + (segment[pos++] - '0');
      while (pos < segment.size() && segment[pos] >= '0' && segment[pos] <= '9') ++pos;
      if (pos == digits || negative || number > 99) return false;
      if (pos < segment.size() && segment[pos] == '*') {
        starBeforeEquals = true;
        ++pos;
      }
      pos = SkipBlanks(segment, pos);
      if (pos >= segment.size() || segment[pos] != '=') return false;
    }
    while (pos < segment.size() && (segment[pos] == '"' || segment[pos] == '*' ||
                                    segment[pos] == '=' || IsBlank(segment[pos])))
      ++pos;
    size_t end = pos;
    while (end < segment.size() && segment[end] != '"') ++end;
    std::string_view text = segment.substr(pos, end - pos);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    segments[number] = std::string(text);
    if (number == 0) extended = starBeforeEquals;
    return false;
  });
  if (segments.empty()) return false;
  joined.clear();
  for (const auto& [number, text] : segments) joined += text;
  return true;
}

// Charset and language with no data: an empty value, not the charset's name.
bool HasNoData(std::string_view joined) {
  const size_t first = joined.find('\'');
  return first != std::string_view::npos && joined.find('\'', first + 1) == joined.size() - 1;
}

}  // namespace

std::optional<std::string> GetRfc2231Param(std::string_view value, std::string_view name) {
  std::string joined;
  bool extended = false;
  if (!JoinRfc2231Segments(value, name, joined, extended)) return std::nullopt;
  if (!extended) return joined;
  if (HasNoData(joined)) return std::string();
  return DecodeRfc2231Value(joined);
}

std::optional<std::wstring> GetRfc2231ParamText(std::string_view value, std::string_view name) {
  std::string joined;
  bool extended = false;
  if (!JoinRfc2231Segments(value, name, joined, extended)) return std::nullopt;
  if (!extended) return DecodeHeaderText(joined);
  if (HasNoData(joined)) return std::wstring();
  return DecodeRfc2231Text(joined);
}

std::optional<std::string> GetBoundaryParam(std::string_view contentType) {
  if (auto boundary = GetRfc2231Param(contentType, "boundary")) return boundary;
  return GetHeaderParam(contentType, "boundary");
}

std::optional<std::string> GetRfc2231FileName(std::string_view dispositionValue) {
  return GetRfc2231Param(dispositionValue, "filename");
}

std::optional<std::wstring> PartFileName(const std::optional<std::string>& disposition,
                                         const std::optional<std::string>& contentType) {
  if (disposition) {
    if (auto name = GetRfc2231ParamText(*disposition, "filename")) return name;
    if (auto name = GetDecodedParamText(*disposition, "filename")) return name;
  }
  if (contentType) {
    if (auto name = GetRfc2231ParamText(*contentType, "name")) return name;
    if (auto name = GetDecodedParamText(*contentType, "name")) return name;
  }
  return std::nullopt;
}

}  // namespace velmo
