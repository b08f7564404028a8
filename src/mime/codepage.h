#pragma once
// Conversions between wide text, the system code page and UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// Wide text to the system code page (8-bit text).
std::string ToSystem(std::wstring_view text);
// System code page bytes to wide text.
std::wstring FromSystem(std::string_view bytes);
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);
// Bytes in any Windows code page to wide text and back (no MIME names involved).
std::wstring FromCodePage(std::string_view bytes, unsigned codePage);
std::string ToCodePage(std::wstring_view text, unsigned codePage);

// A null input gives a null result.
std::optional<std::string> ToSystemOrNull(const std::optional<std::wstring>& text);
std::optional<std::wstring> FromSystemOrNull(const std::optional<std::string>& bytes);

// Case-insensitive comparisons of ASCII letters only.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// UTF-8 without overlong forms, surrogates or anything above U+10FFFF.
bool IsStrictUtf8(std::string_view bytes);

// True when the byte starts a double-byte character in the system code page.
bool IsSystemLeadByte(unsigned char byte);

}  // namespace velmo
