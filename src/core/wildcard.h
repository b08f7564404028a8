#pragma once
// Whole-text wildcard matching: "*" any run (also none), "?" one character, ASCII letters
// without case, everything else exactly.
#include <string_view>

namespace velmo {

bool WildcardMatch(std::wstring_view pattern, std::wstring_view text);
// 8-bit text in the system code page: a double-byte character counts as one character.
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace velmo
