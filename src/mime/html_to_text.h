#pragma once
// HTML mail reduced to plain text in one pass: markup dropped, block tags as line breaks,
// "pre" kept, link targets in parentheses, character references decoded.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr size_t kMaxHtmlToTextInput = 715827882;

// None when the input is too long or memory runs out (callers then keep the HTML).
std::optional<std::wstring> HtmlToText(std::wstring_view html);

// The characters of a named reference (name without "&" and ";"), compared
// case-sensitively; empty when the name is unknown.
std::wstring_view NamedCharacterReference(std::wstring_view name);

}  // namespace velmo
