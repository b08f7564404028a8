#pragma once
// The primitives of credential protection, through CNG and Windows data protection.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secure.h"

namespace velmo::crypto {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kMd5Bytes = 16;

// From the system's preferred generator.
bool RandomBytes(uint8_t* out, size_t size);

// PBKDF2 with HMAC-SHA256.
bool Pbkdf2Sha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                  size_t saltSize, uint32_t iterations, uint8_t* key, size_t keySize);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag; the cipher text has the plain text's
// length.
bool AesGcmEncrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
                   const uint8_t* plain, size_t size, uint8_t* cipher, uint8_t* tag);
// False when the tag does not authenticate the data (wrong key, nonce, aad or contents).
bool AesGcmDecrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
                   const uint8_t* cipher, size_t size, const uint8_t* tag, uint8_t* plain);

bool Md5(const uint8_t* data, size_t size, uint8_t* digest);

// Windows data protection for the current user, never prompting.
bool DpapiProtect(const uint8_t* data, size_t size, const wchar_t* description,
                  const std::vector<uint8_t>& entropy, std::vector<uint8_t>& blob);
bool DpapiUnprotect(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& entropy,
                    SecretBytes& data);

// Standard alphabet with "=" padding, no line breaks.
std::wstring Base64Encode(const uint8_t* data, size_t size);
// Strict: only alphabet characters, padding only at the end, length a multiple of 4. Null
// when malformed, longer than maxText characters or decoding to more than maxBytes.
std::optional<SecretBytes> Base64Decode(std::wstring_view text, size_t maxText, size_t maxBytes);

// Text as UTF-16LE bytes with its terminating NUL (entropy, additional data, plaintexts).
std::vector<uint8_t> Utf16WithNul(std::wstring_view text);

}  // namespace velmo::crypto
