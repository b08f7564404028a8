#pragma once
// Header fields of raw message text (8-bit, CR LF lines, header, empty line, body).
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// First occurrence of the field (name with its colon), unfolded; none when absent.
std::optional<std::string> HeaderRaw(std::string_view text, std::string_view name);
// Every occurrence, unfolded and joined with ","; none when absent.
std::optional<std::string> HeaderRawAll(std::string_view text, std::string_view name);
// The first occurrence read as a decimal integer; the default when absent or not a number.
int HeaderInt(std::string_view text, std::string_view name, int fallback);
// Display text: encoded words decoded, line breaks and bidirectional controls made spaces.
// With all, every occurrence joined with ",".
std::optional<std::wstring> HeaderDisplay(std::string_view text, std::string_view name, bool all);

// The message text after the header's empty line (empty when there is none).
std::string_view BodyOf(std::string_view text);

}  // namespace velmo
