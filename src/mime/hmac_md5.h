#pragma once
// HMAC with MD5 (RFC 2104), through the platform's cryptographic provider.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo {

using Md5Bytes = std::array<std::uint8_t, 16>;

// None when the provider is unavailable.
std::optional<Md5Bytes> Md5Bytes16(std::string_view data);
std::optional<Md5Bytes> HmacMd5(std::string_view key, std::string_view data);

}  // namespace velmo
