/*
 * Turns a mail user name into an account key, finds that key's encrypted token file and builds a
 * SASL text from the token inside. GoogleAccountKey normalizes the name, the hash of the key names
 * the file, and ParseGoogleTokenText accepts the decrypted text only when it names the same key.
 * WriteGoogleTokenFile goes the other way through the same path function, so both sides agree on
 * the file. The shared state is the clock pointer, against which a token's expiry is measured.
 * Buffers that held plain token text are wiped before they are released.
 */
#include "oauth/google_token.h"

#include <windows.h>
// after windows.h
#include <shlobj.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/secure_wipe.h"
#include "base/unique_handle.h"
#include "mime/transfer.h"

namespace velmo {

namespace {

std::int64_t SystemNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns steps from 1601, so the offset to 1970 is subtracted before the
  // division to seconds: 116444736010000000 ticks give 1.
  return static_cast<std::int64_t>((ticks - 116444736000000000ULL) / 10000000ULL);
}

std::int64_t (*g_clock)() = SystemNow;

// Frees a buffer that the data protection functions allocated, wiping it first.
struct LocalBlob {
  DATA_BLOB blob{};
  LocalBlob() = default;
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    // A blob that was never filled still has its initial null pointer and is skipped.
    if (blob.pbData) {
      WipeMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

struct CryptProviderTraits {
  using Type = HCRYPTPROV;
  static Type Invalid() { return 0; }
  static bool IsValid(Type h) { return h != 0; }
  static bool Close(Type h) { return CryptReleaseContext(h, 0) != FALSE; }
};
struct CryptHashTraits {
  using Type = HCRYPTHASH;
  static Type Invalid() { return 0; }
  static bool IsValid(Type h) { return h != 0; }
  static bool Close(Type h) { return CryptDestroyHash(h) != FALSE; }
};

std::optional<std::string> Sha256Hex(std::string_view bytes) {
  HCRYPTPROV rawProvider = 0;
  if (!CryptAcquireContextW(&rawProvider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return std::nullopt;
  // Declared before the hash, so it is destroyed after it; a hash must go before its provider is
  // released.
  const UniqueHandle<CryptProviderTraits> provider(rawProvider);
  HCRYPTHASH rawHash = 0;
  if (!CryptCreateHash(provider.Get(), CALG_SHA_256, 0, 0, &rawHash)) return std::nullopt;
  const UniqueHandle<CryptHashTraits> hash(rawHash);
  BYTE digest[32];
  DWORD length = sizeof(digest);
  if (!CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()), 0) ||
      !CryptGetHashParam(hash.Get(), HP_HASHVAL, digest, &length, 0) || length != sizeof(digest))
    return std::nullopt;
  std::string hex;
  char two[3];
  for (const BYTE b : digest) {
    // Two digits for each byte, so 0x0A gives "0a" and the 32 bytes give 64 characters.
    std::snprintf(two, sizeof(two), "%02x", b);
    hex += two;
  }
  return hex;
}

std::wstring TokenFolder() {
  wchar_t base[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
    return std::wstring();
  return std::wstring(base) + L"\\Velmo\\GoogleOAuth";
}

// A space, quote, line feed or 0x01 does not pass, so a key fits the file's lines, the SASL text
// and a command line without escaping.
bool IsKeyChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' ||
         c == L'.' || c == L'_' || c == L'@';
}

}  // namespace

std::int64_t OAuthNow() { return g_clock(); }

void SetOAuthClockForTests(std::int64_t (*clock)()) { g_clock = clock ? clock : SystemNow; }

std::optional<std::string> GoogleAccountKey(std::wstring_view user) {
  if (user.empty() || user.size() > kMaxAccountKey) return std::nullopt;
  std::string key;
  size_t ats = 0;
  for (wchar_t c : user) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (!IsKeyChar(c)) return std::nullopt;
    ats += c == L'@';
    key.push_back(static_cast<char>(c));
  }
  // "a@b" passes; "@b", "a@" and "a@b@c" do not. The key is not empty here, as front() and back()
  // require.
  if (ats != 1 || key.front() == '@' || key.back() == '@') return std::nullopt;
  return key;
}

std::wstring GoogleTokenPath(std::string_view key) {
  const std::optional<std::string> hex = Sha256Hex(key);
  const std::wstring folder = TokenFolder();
  if (!hex || folder.empty()) return std::wstring();
  return folder + L"\\" + std::wstring(hex->begin(), hex->end()) + L".access";
}

// Expects expiry, key and token split by two line feeds, as in "1700000000\na@b\nTOKEN". The
// outputs are assigned after the last check, so a refused text leaves them unchanged.
bool ParseGoogleTokenText(std::string_view text, std::string_view key, std::string& token,
                          std::int64_t& expiry) {
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return false;
  const size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view digits = text.substr(0, first);
  const std::string_view account = text.substr(first + 1, second - first - 1);
  const std::string_view value = text.substr(second + 1);
  // Twelve digits reach 999999999999 at most, so the sum below cannot overflow 64 bits.
  if (digits.empty() || digits.size() > 12) return false;
  std::int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (account != key) return false;
  if (value.empty() || value.size() > kMaxAccessToken) return false;
  // Printable ASCII without the space; this also keeps out 0x01, which separates the SASL fields.
  for (const char c : value)
    if (c < 33 || c > 126) return false;  // a third LF lands here too
  token.assign(value);
  expiry = number;
  return true;
}

bool LoadGoogleToken(std::wstring_view user, std::string& token, std::int64_t& expiry) {
  const std::optional<std::string> key = GoogleAccountKey(user);
  if (!key) return false;
  const std::wstring path = GoogleTokenPath(*key);
  if (path.empty()) return false;
  // Sharing write and delete access keeps this open handle from shutting out a program that
  // updates the file meanwhile.
  const KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  // The bounds are checked before the allocation and also make the later casts to DWORD exact.
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 1 ||
      size.QuadPart > static_cast<LONGLONG>(kMaxTokenFile))
    return false;
  std::vector<uint8_t> blob(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!ReadFile(file.Get(), blob.data(), static_cast<DWORD>(blob.size()), &read, nullptr) ||
      read != blob.size())
    return false;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  LocalBlob out;
  // With the UI forbidden the call fails instead of prompting.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob))
    return false;
  std::string text(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
  const bool ok = ParseGoogleTokenText(text, *key, token, expiry);
  // Wiped whether or not parsing succeeded; the decrypted blob itself is wiped by LocalBlob.
  WipeString(text);
  WipeBytes(blob);
  return ok;
}

bool BuildXoauth2(std::wstring_view user, char* buffer, size_t bufferSize) {
  std::string text;
  if (!BuildXoauth2(user, text)) return false;
  // The extra byte is the terminator: 100 characters need a buffer of 101. When it does not fit,
  // nothing is written.
  const bool fits = buffer && text.size() + 1 <= bufferSize;
  if (fits) std::memcpy(buffer, text.c_str(), text.size() + 1);
  WipeString(text);
  return fits;
}

bool BuildXoauth2(std::wstring_view user, std::string& out) {
  const std::optional<std::string> key = GoogleAccountKey(user);
  if (!key) return false;
  std::string token;
  std::int64_t expiry = 0;
  if (!LoadGoogleToken(user, token, expiry)) return false;
  bool ok = false;
  // With an expiry of 1000 the token is used up to 969 and refused from 970 on.
  if (OAuthNow() + 30 < expiry) {
    // The literal is split after \x01 because a hex escape takes every hex digit that follows and
    // would swallow the "a" of "auth".
    std::string sasl = "user=" + *key +
                       "\x01"
                       "auth=Bearer " +
                       token + "\x01\x01";
    std::string encoded = Base64Encode(sasl);
    WipeString(sasl);
    // Strictly less, which leaves room for the terminator in a buffer of kXoauth2BufferSize.
    ok = encoded.size() < kXoauth2BufferSize;
    if (ok) out = encoded;
    WipeString(encoded);
  }
  WipeString(token);
  return ok;
}

bool WriteGoogleTokenFile(std::string_view key, std::string_view text) {
  const std::wstring path = GoogleTokenPath(key);
  if (path.empty()) return false;
  const std::wstring folder = path.substr(0, path.rfind(L'\\'));
  // The result is not checked: the folder may already exist, and if it could not be made, creating
  // the temporary file fails below.
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  std::string plain(text);
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  LocalBlob out;
  const bool protectedOk = CryptProtectData(&in, L"Velmo Google token", nullptr, nullptr, nullptr,
                                            CRYPTPROTECT_UI_FORBIDDEN, &out.blob) != 0;
  WipeString(plain);
  if (!protectedOk) return false;
  // The data goes to a neighbouring file that then replaces the real one, so a failed write leaves
  // the old token file in place. The inner block closes the handle first, because a file opened
  // without sharing cannot be renamed while open.
  const std::wstring temp = path + L".tmp";
  {
    const KernelHandle file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    DWORD written = 0;
    if (!WriteFile(file.Get(), out.blob.pbData, out.blob.cbData, &written, nullptr) ||
        written != out.blob.cbData || !FlushFileBuffers(file.Get()))
      return false;
  }
  return MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace velmo
