#pragma once
// The built-in converter between ISO-2022-JP and Shift_JIS (code page 932).
#include <string>
#include <string_view>

namespace velmo {

std::string JisToSjis(std::string_view jis);
std::string SjisToJis(std::string_view sjis);
// Index (in wide characters) of the first character ISO-2022-JP cannot carry, or -1.
// Looks only when the header or body charset setting is "ISO-2022-JP".
int FindPlatformDependentChar(std::wstring_view text);

}  // namespace velmo
