#pragma once
// Transfer codecs: base64, quoted-printable and percent coding.
#include <string>
#include <string_view>

namespace velmo {

std::string Base64Encode(std::string_view bytes);
// Lenient: whitespace skipped, foreign characters count as 0, stops at "=".
std::string Base64Decode(std::string_view text);
// lineLength 0 = no limit; bodyMode selects the body rules (literal spaces, dot-stuffing).
std::string QpEncode(std::string_view bytes, int lineLength, bool bodyMode);
std::string QpDecode(std::string_view text);
std::string PercentEncode(std::string_view bytes);
std::string PercentDecode(std::string_view text);

}  // namespace velmo
