#pragma once
// The installed-application flow of the Google sign-in program, without I/O: the client file
// the user downloaded, PKCE (RFC 7636), the authorization address with its loopback redirect
// (RFC 8252), the browser's request to that redirect, the token requests and their answers,
// and the stored grant. Secrets are held in wiped strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/secure_wipe.h"

namespace velmo::google {

inline constexpr size_t kMaxClientFile = 65536;
inline constexpr size_t kMaxTokenAnswer = 65536;
inline constexpr char kMailScope[] = "https://mail.google.com/";

// Bytes of a secret (client secret, code, tokens), zeroed when replaced or destroyed.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { WipeString(other.value_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      WipeString(value_);
      value_ = std::move(other.value_);
      WipeString(other.value_);
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { WipeString(value_); }
  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

// What an installed application's client file gives ("installed": {...}).
struct OAuthClient {
  std::string clientId;
  Secret clientSecret;
  std::string authUri;
  std::string tokenUri;
};

// Reads the client file; none when it is not valid JSON, lacks a field, or names an
// endpoint that is not https.
std::optional<OAuthClient> ParseClientFile(std::string_view json);

struct Pkce {
  Secret verifier;        // 43 characters of base64url
  std::string challenge;  // base64url of the SHA-256 of the verifier
};
// From 32 random bytes; none when no randomness is to be had.
std::optional<Pkce> MakePkce();
std::string ChallengeOf(std::string_view verifier);
// 16 random bytes as 32 hex digits (the state that ties the answer to the request).
std::string RandomState();

std::string LoopbackRedirect(int port);
std::string AuthorizationUrl(const OAuthClient& client, const Pkce& pkce, std::string_view redirect,
                             std::string_view state, std::string_view loginHint);

// The request line of the browser's visit to the redirect: "GET /?code=…&state=… HTTP/1.1".
struct RedirectAnswer {
  bool valid = false;  // a GET of the redirect path
  Secret code;
  std::string state;
  std::string error;  // "access_denied" and the like
};
RedirectAnswer ParseRedirectRequest(std::string_view requestLine);

// Form bodies of the two token requests.
Secret CodeExchangeBody(const OAuthClient& client, std::string_view code, std::string_view verifier,
                        std::string_view redirect);
Secret RefreshBody(const OAuthClient& client, std::string_view refreshToken);

struct TokenAnswer {
  bool ok = false;
  Secret accessToken;
  Secret refreshToken;  // empty when the answer carries none
  std::int64_t expiresIn = 0;
  std::string error;  // "error" and "error_description" of a refusal
};
TokenAnswer ParseTokenAnswer(std::string_view json);

// The token file's text: expiry, key and token on three lines.
Secret TokenFileText(std::string_view key, std::string_view accessToken, std::int64_t expiry);

// What the program keeps of a sign-in (protected for the user before it is written).
struct Grant {
  std::string clientId;
  Secret clientSecret;
  std::string tokenUri;
  Secret refreshToken;
};
Secret GrantText(const Grant& grant);
std::optional<Grant> ParseGrantText(std::string_view text);

// Form encoding of one value.
std::string FormEncode(std::string_view value);

}  // namespace velmo::google
