#include "google/oauth_client.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <map>

namespace velmo::google {
namespace {

constexpr int kMaxJsonDepth = 16;

// The scalar members of a JSON text by their dotted path ("installed.client_id"); numbers
// keep their text. Arrays are read past.
class JsonScalars {
 public:
  explicit JsonScalars(std::string_view text) : text_(text) {}
  ~JsonScalars() {
    for (auto& entry : values_) WipeString(entry.second);
  }
  bool Parse() {
    Space();
    if (!Value("", 0)) return false;
    Space();
    return pos_ == text_.size();
  }
  const std::string* Find(const std::string& path) const {
    const auto it = values_.find(path);
    return it == values_.end() ? nullptr : &it->second;
  }

 private:
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  bool Hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Value(const std::string& path, int depth) {
    if (depth > kMaxJsonDepth || pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      Space();
      if (Take('}')) return true;
      for (;;) {
        Space();
        std::string name;
        if (!String(name)) return false;
        Space();
        if (!Take(':')) return false;
        Space();
        if (!Value(path.empty() ? name : path + "." + name, depth + 1)) return false;
        Space();
        if (Take('}')) return true;
        if (!Take(',')) return false;
      }
    }
    if (c == '[') {
      ++pos_;
      Space();
      if (Take(']')) return true;
      for (;;) {
        Space();
        if (!Value(path + "[]", depth + 1)) return false;
        Space();
        if (Take(']')) return true;
        if (!Take(',')) return false;
      }
    }
    if (c == '"') {
      std::string value;
      if (!String(value)) return false;
      values_[path] = std::move(value);
      return true;
    }
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.0123456789eEtruefalsn").find(text_[pos_]) != std::string_view::npos)
      ++pos_;
    if (pos_ == start) return false;
    values_[path] = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::map<std::string, std::string> values_;
};

bool IsHttps(std::string_view url) {
  return url.size() > 8 && url.substr(0, 8) == "https://" &&
         url.find_first_of(" \t\r\n\"<>") == std::string_view::npos;
}

bool RandomBytes(unsigned char* out, ULONG size) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string Base64Url(const unsigned char* data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

bool Sha256(std::string_view data, unsigned char (&digest)[32]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return false;
  const bool ok = BCRYPT_SUCCESS(
      BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                 static_cast<ULONG>(data.size()), digest, 32));
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
               HexValue(value[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string FormEncode(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<OAuthClient> ParseClientFile(std::string_view json) {
  if (json.size() > kMaxClientFile) return std::nullopt;
  if (json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);
  JsonScalars scalars(json);
  if (!scalars.Parse()) return std::nullopt;
  const std::string* id = scalars.Find("installed.client_id");
  const std::string* secret = scalars.Find("installed.client_secret");
  const std::string* auth = scalars.Find("installed.auth_uri");
  const std::string* token = scalars.Find("installed.token_uri");
  if (!id || !secret || !auth || !token || id->empty() || secret->empty() || !IsHttps(*auth) ||
      !IsHttps(*token))
    return std::nullopt;
  OAuthClient client;
  client.clientId = *id;
  client.clientSecret = Secret(*secret);
  client.authUri = *auth;
  client.tokenUri = *token;
  return client;
}

std::string ChallengeOf(std::string_view verifier) {
  unsigned char digest[32];
  if (!Sha256(verifier, digest)) return {};
  return Base64Url(digest, sizeof digest);
}

std::optional<Pkce> MakePkce() {
  unsigned char bytes[32];
  if (!RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  Pkce pkce;
  pkce.verifier = Secret(Base64Url(bytes, sizeof bytes));
  WipeMemory(bytes, sizeof bytes);
  pkce.challenge = ChallengeOf(pkce.verifier.str());
  if (pkce.challenge.empty()) return std::nullopt;
  return pkce;
}

std::string RandomState() {
  unsigned char bytes[16];
  if (!RandomBytes(bytes, sizeof bytes)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string LoopbackRedirect(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string AuthorizationUrl(const OAuthClient& client, const Pkce& pkce, std::string_view redirect,
                             std::string_view state, std::string_view loginHint) {
  std::string url = client.authUri;
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "client_id=" + FormEncode(client.clientId);
  url += "&redirect_uri=" + FormEncode(redirect);
  url += "&response_type=code";
  url += "&scope=" + FormEncode(kMailScope);
  url += "&code_challenge=" + pkce.challenge;
  url += "&code_challenge_method=S256";
  url += "&state=" + FormEncode(state);
  url += "&access_type=offline&prompt=consent";
  if (!loginHint.empty()) url += "&login_hint=" + FormEncode(loginHint);
  return url;
}

RedirectAnswer ParseRedirectRequest(std::string_view line) {
  RedirectAnswer answer;
  if (line.substr(0, 5) != "GET /") return answer;
  const size_t end = line.find(' ', 4);
  if (end == std::string_view::npos) return answer;
  std::string_view target = line.substr(4, end - 4);
  const size_t question = target.find('?');
  if (target.substr(0, question) != "/") return answer;  // a favicon or the like
  answer.valid = true;
  if (question == std::string_view::npos) return answer;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    std::string value =
        eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
    if (name == "code")
      answer.code = Secret(std::move(value));
    else if (name == "state")
      answer.state = std::move(value);
    else if (name == "error")
      answer.error = std::move(value);
    else
      WipeString(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return answer;
}

Secret CodeExchangeBody(const OAuthClient& client, std::string_view code, std::string_view verifier,
                        std::string_view redirect) {
  return Secret("grant_type=authorization_code&code=" + FormEncode(code) + "&code_verifier=" +
                FormEncode(verifier) + "&client_id=" + FormEncode(client.clientId) +
                "&client_secret=" + FormEncode(client.clientSecret.str()) +
                "&redirect_uri=" + FormEncode(redirect));
}

Secret RefreshBody(const OAuthClient& client, std::string_view refreshToken) {
  return Secret("grant_type=refresh_token&refresh_token=" + FormEncode(refreshToken) +
                "&client_id=" + FormEncode(client.clientId) +
                "&client_secret=" + FormEncode(client.clientSecret.str()));
}

TokenAnswer ParseTokenAnswer(std::string_view json) {
  TokenAnswer answer;
  if (json.size() > kMaxTokenAnswer) {
    answer.error = "answer too large";
    return answer;
  }
  JsonScalars scalars(json);
  if (!scalars.Parse()) {
    answer.error = "not JSON";
    return answer;
  }
  if (const std::string* error = scalars.Find("error")) {
    answer.error = *error;
    if (const std::string* text = scalars.Find("error_description")) answer.error += ": " + *text;
    return answer;
  }
  const std::string* token = scalars.Find("access_token");
  const std::string* expires = scalars.Find("expires_in");
  bool printable = token && !token->empty() && token->size() <= 16384;
  if (printable)
    for (char c : *token)
      if (c < 33 || c > 126) printable = false;
  std::int64_t seconds = 0;
  bool number = expires && !expires->empty() && expires->size() <= 9;
  if (number)
    for (char c : *expires) {
      if (c < '0' || c > '9') {
        number = false;
        break;
      }
      seconds = seconds * 10 + (c - '0');
    }
  if (!printable || !number || seconds <= 0) {
    answer.error = "no usable access_token";
    return answer;
  }
  answer.ok = true;
  answer.accessToken = Secret(*token);
  answer.expiresIn = seconds;
  if (const std::string* refresh = scalars.Find("refresh_token"))
    answer.refreshToken = Secret(*refresh);
  return answer;
}

Secret TokenFileText(std::string_view key, std::string_view accessToken, std::int64_t expiry) {
  return Secret(std::to_string(expiry) + "\n" + std::string(key) + "\n" + std::string(accessToken));
}

Secret GrantText(const Grant& grant) {
  return Secret("v1\n" + grant.clientId + "\n" + grant.clientSecret.str() + "\n" + grant.tokenUri +
                "\n" + grant.refreshToken.str());
}

std::optional<Grant> ParseGrantText(std::string_view text) {
  std::string_view fields[5];
  for (int i = 0; i < 5; ++i) {
    const size_t lf = text.find('\n');
    if ((lf == std::string_view::npos) != (i == 4)) return std::nullopt;
    fields[i] = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  if (fields[0] != "v1" || fields[1].empty() || fields[2].empty() || !IsHttps(fields[3]) ||
      fields[4].empty())
    return std::nullopt;
  Grant grant;
  grant.clientId = std::string(fields[1]);
  grant.clientSecret = Secret(std::string(fields[2]));
  grant.tokenUri = std::string(fields[3]);
  grant.refreshToken = Secret(std::string(fields[4]));
  return grant;
}

}  // namespace velmo::google
