#pragma once
// Transmission form of message lines: a line that begins with "." carries a second ".".
#include <string>
#include <string_view>

namespace velmo {

// A line starts at the beginning of the text and after every LF.
std::string ApplyDotStuffing(std::string_view text);
std::string RemoveDotStuffing(std::string_view text);

}  // namespace velmo
