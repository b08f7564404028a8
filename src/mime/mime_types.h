#pragma once
// The table of MIME types and file extensions.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

std::wstring MimeTypeOf(std::wstring_view fileName);
// Extension with its dot, or none.
std::optional<std::wstring> ExtensionOf(std::wstring_view mimeType);

}  // namespace velmo
