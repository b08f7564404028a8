#pragma once
// MD5 through the platform's cryptographic provider.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo {

using Md5Digest = std::array<std::uint8_t, 16>;

// None when the provider is unavailable.
std::optional<Md5Digest> Md5Of(std::string_view bytes);

}  // namespace velmo
