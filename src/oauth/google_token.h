#pragma once
// Tokens that the Google sign-in program leaves in the user's token files, and the SASL
// XOAUTH2 text built from them. Reading only: safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr size_t kMaxAccountKey = 254;
inline constexpr size_t kMaxTokenFile = 65536;
inline constexpr size_t kMaxAccessToken = 16384;
inline constexpr size_t kXoauth2BufferSize = 32768;

// Seconds since 1970-01-01 UTC, the clock of the token files. Tests may replace it.
std::int64_t OAuthNow();
void SetOAuthClockForTests(std::int64_t (*clock)());

// The account key of a receive user name: lower-case ASCII letters, valid characters only,
// exactly one inner at sign, at most 254 characters. None when invalid.
std::optional<std::string> GoogleAccountKey(std::wstring_view user);
// "%LOCALAPPDATA%\Velmo\GoogleOAuth\<sha256 of the key>.access"; empty when unavailable.
std::wstring GoogleTokenPath(std::string_view key);

// Reads the three LF-separated fields of an unprotected token file. False when malformed or
// written for another key.
bool ParseGoogleTokenText(std::string_view text, std::string_view key, std::string& token,
                          std::int64_t& expiry);

// True when a valid token file exists for the key of `user`. The token is the caller's to
// wipe.
bool LoadGoogleToken(std::wstring_view user, std::string& token, std::int64_t& expiry);

// Base64 of "user=KEY\x01auth=Bearer TOKEN\x01\x01" into the buffer (NUL-terminated), when
// the token is valid for more than 30 seconds and the text fits.
bool BuildXoauth2(std::wstring_view user, char* buffer, size_t bufferSize);
// The same into a string (at most kXoauth2BufferSize - 1 characters).
bool BuildXoauth2(std::wstring_view user, std::string& out);

// Protects the text with the user's data protection key and writes it as the token file of
// the key (for the sign-in program and tests).
bool WriteGoogleTokenFile(std::string_view key, std::string_view text);

}  // namespace velmo
