#pragma once
// Reading header fields out of raw message text (8-bit, CR LF lines).
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// Position of the value of the field (name given with its colon; blanks before the colon
// are allowed), or none. Only fields above the body count.
std::optional<size_t> FindHeader(std::string_view text, std::string_view name);
// Length of the copied value starting at valuePos (see CopyHeaderValue).
size_t HeaderValueLength(std::string_view text, size_t valuePos, bool keepBreaks);
// The value starting at valuePos. Without keepBreaks a fold loses its CR LF and keeps its
// blank, except inside an encoded word, whose halves join; a lone CR or LF becomes a space.
// With keepBreaks the value is copied as written.
std::string CopyHeaderValue(std::string_view text, size_t valuePos, bool keepBreaks);
// Where the body begins: after the first empty line or line of only blanks, or at the first
// line that is neither a field nor a continuation. None when the header runs to the end.
std::optional<size_t> BodyStart(std::string_view text);
// The line (or its start) is a field: a name of printable characters, optional blanks, ":".
bool IsHeaderFieldLine(std::string_view line);

}  // namespace velmo
