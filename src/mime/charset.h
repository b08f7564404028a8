#pragma once
// Conversions between MIME charsets and wide text, through the platform converter
// (MLang) except for "US-ASCII" and the built-in ISO-2022-JP converter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// None for "US-ASCII" or on any failure: the caller then reads the bytes as system code page.
std::optional<std::wstring> DecodeCharsetText(std::string_view bytes, std::wstring_view charset);
// None for "US-ASCII" or on any failure: the caller then uses the system code page.
std::optional<std::string> EncodeCharsetText(std::wstring_view text, std::wstring_view charset);
// Like EncodeCharsetText, but none unless every character arrives exactly (no look-alike
// replacements) and the charset is known; "US-ASCII" gives the text when it is plain ASCII.
std::optional<std::string> EncodeCharsetTextExact(std::wstring_view text,
                                                  std::wstring_view charset);
// True when the name is "US-ASCII", a built-in charset or one the platform converter knows.
bool IsKnownCharset(std::wstring_view charset);
// Reads the body by the charset parameter of a Content-Type value (8-bit).
std::wstring DecodeBodyByContentType(std::string_view body, std::string_view contentType);

// Charsets the platform marks savable for mail and news, once per run, duplicates removed.
const std::vector<std::wstring>& MailCharsetNames();
// Fills a combo box with MailCharsetNames (removing an equal name already there first).
void ListMailCharsets(void* comboBox);

}  // namespace velmo
