#pragma once
// Parameters of header values ("; name=value"), including the split and charset-tagged
// file names of RFC 2231 and the encoded words mailers put into names.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The value of the first ";"-separated segment that begins with name (any case, compared
// as a prefix); quotes removed. None when no segment begins with it.
std::optional<std::string> GetHeaderParam(std::string_view value, std::string_view name);
// GetHeaderParam with encoded words decoded, in the system code page.
std::optional<std::string> GetDecodedParam(std::string_view value, std::string_view name);
// The same as wide text, which keeps what the system code page lacks.
std::optional<std::wstring> GetDecodedParamText(std::string_view value, std::string_view name);
// The "filename*" segments (0 to 99) joined in number order; charset-decoded when segment
// 0 carries the extended form. None when there is no such segment.
std::optional<std::string> GetRfc2231FileName(std::string_view dispositionValue);
// The same for any parameter name ("name*0*=..." of a Content-Type).
std::optional<std::string> GetRfc2231Param(std::string_view value, std::string_view name);
// The multipart boundary, also in the extended form ("boundary*=''...").
std::optional<std::string> GetBoundaryParam(std::string_view contentType);
// The same as wide text: charset-decoded names keep every character.
std::optional<std::wstring> GetRfc2231ParamText(std::string_view value, std::string_view name);
// The attachment name of a part: filename* > filename > name* > name; none when absent.
std::optional<std::wstring> PartFileName(const std::optional<std::string>& disposition,
                                         const std::optional<std::string>& contentType);

}  // namespace velmo
