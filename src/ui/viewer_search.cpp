// Text search for the viewer.
#include "ui/viewer_search.h"

#include <windows.h>

#include <vector>

namespace velmo {
namespace {

// Works on a copy, since CharUpperBuffW changes the buffer in place.
std::wstring Folded(std::wstring_view text) {
  std::wstring out(text);
  if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace

std::optional<size_t> FindInText(std::wstring_view text, std::wstring_view pattern, size_t from,
                                 bool matchCase) {
  // The start is checked before the subtraction, so the unsigned difference cannot wrap. With 5
  // characters, from 3 and a pattern of 3, only 2 remain and there is no match.
  if (pattern.empty() || from > text.size() || pattern.size() > text.size() - from)
    return std::nullopt;
  size_t found;
  if (matchCase) {
    found = text.find(pattern, from);
  } else {
    // Upper-casing maps one UTF-16 unit to one, so positions stay the same.
    const std::wstring haystack = Folded(text);
    found = haystack.find(Folded(pattern), from);
  }
  if (found == std::wstring_view::npos) return std::nullopt;
  return found;
}

std::wstring NormaliseLineEnds(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      // Skips the LF of an existing pair, which would otherwise become a second line end.
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Takes off one for each CR LF that begins before the position. In "a\r\nb" the b at 3 becomes 2.
size_t ControlPosition(std::wstring_view text, size_t position) {
  size_t result = position;
  for (size_t i = 0; i < position && i + 1 < text.size(); ++i) {
    if (text[i] == L'\r' && text[i + 1] == L'\n') --result;
  }
  return result;
}

// Steps over a CR LF pair as one control character: in "a\r\nb" control position 2 gives 3. A
// position past the end gives text.size().
size_t TextPosition(std::wstring_view text, size_t controlPosition) {
  size_t control = 0, i = 0;
  while (i < text.size() && control < controlPosition) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    ++i;
    ++control;
  }
  return i;
}

}  // namespace velmo
