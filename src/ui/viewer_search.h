#pragma once
// The viewer's text search: where a search text occurs in a message, and the line ends of a
// selection taken from the rich edit control.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The first match at or after `from`; case-free unless matchCase (letters of every script
// that have a case, full-width Latin letters included).
std::optional<size_t> FindInText(std::wstring_view text, std::wstring_view pattern, size_t from,
                                 bool matchCase);

// The rich edit control reports line ends as a lone CR; the body text holds CR LF.
std::wstring NormaliseLineEnds(std::wstring_view text);

// Where the body text position lies in the control's text when it counts CR LF as one.
size_t ControlPosition(std::wstring_view text, size_t position);
// The reverse of ControlPosition.
size_t TextPosition(std::wstring_view text, size_t controlPosition);

}  // namespace velmo
