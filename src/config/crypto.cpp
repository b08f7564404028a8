/*
 * Wraps CNG and DPAPI calls in functions that report failure as false and encodes binary data as
 * text. The AES functions open a provider, set GCM on it, create a key and run one call, with
 * small owner classes releasing the handles on every return path. Nothing is cached between calls,
 * so the functions share no state. Lengths are checked before they are narrowed to the 32-bit
 * sizes the system takes.
 */
#include "config/crypto.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <wincrypt.h>

#include <climits>

namespace velmo::crypto {
namespace {

// NTSTATUS success and informational codes are zero or positive; warnings and errors are negative.
bool Ok(NTSTATUS status) { return status >= 0; }

class Algorithm {
 public:
  // A failed open leaves a null handle, so callers test get() before using the provider.
  Algorithm(const wchar_t* id, ULONG flags) {
    if (!Ok(BCryptOpenAlgorithmProvider(&handle_, id, nullptr, flags))) handle_ = nullptr;
  }
  ~Algorithm() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Declare it after the Algorithm it comes from: locals are destroyed in reverse order, so the key
// goes before its provider is closed.
class SymmetricKey {
 public:
  ~SymmetricKey() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  SymmetricKey() = default;
  SymmetricKey(const SymmetricKey&) = delete;
  SymmetricKey& operator=(const SymmetricKey&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// CryptProtectData results are allocated by the system.
class LocalBlob {
 public:
  // After CryptUnprotectData the buffer holds plaintext, so it is zeroed before the memory goes
  // back to the heap.
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
  DATA_BLOB blob = {};
};

// Guards the casts to ULONG and DWORD: without it a size of 4294967296 would be cut to 0 and the
// call would work on no data.
bool FitsUlong(size_t size) { return size <= ULONG_MAX; }

// The chaining mode is set on the provider before the key is generated, because the new key takes
// over the provider's mode. The key must point to kKeyBytes bytes.
bool MakeGcmKey(const Algorithm& aes, const uint8_t* key, SymmetricKey& handle) {
  if (!aes.get()) return false;
  if (!Ok(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE,
                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                            sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
    return false;
  return Ok(BCryptGenerateSymmetricKey(aes.get(), handle.out(), nullptr, 0, const_cast<PUCHAR>(key),
                                       kKeyBytes, 0));
}

// The result holds pointers, not copies, so nonce, aad and tag must outlive the cipher call. The
// tag is written when encrypting and read when decrypting.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(const uint8_t* nonce, const uint8_t* aad,
                                              size_t aadSize, uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = kNonceBytes;
  info.pbAuthData = const_cast<PUCHAR>(aad);
  info.cbAuthData = static_cast<ULONG>(aadSize);
  info.pbTag = tag;
  info.cbTag = kTagBytes;
  return info;
}

// Borrows the data without copying; the caller has already checked that the size fits a DWORD.
DATA_BLOB BlobOf(const uint8_t* data, size_t size) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(size);
  blob.pbData = const_cast<BYTE*>(data);
  return blob;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for everything outside the alphabet, including "=", which the decoder handles by
// position.
int Base64Value(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c - L'A';
  if (c >= L'a' && c <= L'z') return c - L'a' + 26;
  if (c >= L'0' && c <= L'9') return c - L'0' + 52;
  if (c == L'+') return 62;
  if (c == L'/') return 63;
  return -1;
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t size) {
  // The system-preferred flag requires the null algorithm handle.
  return FitsUlong(size) && Ok(BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                                               BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Pbkdf2Sha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                  size_t saltSize, uint32_t iterations, uint8_t* key, size_t keySize) {
  if (!FitsUlong(passwordSize) || !FitsUlong(saltSize) || !FitsUlong(keySize)) return false;
  // PBKDF2 needs a keyed hash, so the SHA-256 provider is opened with the HMAC flag.
  Algorithm hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!hmac.get()) return false;
  return Ok(BCryptDeriveKeyPBKDF2(hmac.get(), const_cast<PUCHAR>(password),
                                  static_cast<ULONG>(passwordSize), const_cast<PUCHAR>(salt),
                                  static_cast<ULONG>(saltSize), iterations, key,
                                  static_cast<ULONG>(keySize), 0));
}

// The nonce must never repeat under the same key, or GCM loses its protection. No block padding is
// requested, so cipher needs room for exactly size bytes and tag for kTagBytes.
bool AesGcmEncrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
                   const uint8_t* plain, size_t size, uint8_t* cipher, uint8_t* tag) {
  if (!FitsUlong(size) || !FitsUlong(aadSize)) return false;
  Algorithm aes(BCRYPT_AES_ALGORITHM, 0);
  SymmetricKey handle;
  if (!MakeGcmKey(aes, key, handle)) return false;
  auto info = GcmInfo(nonce, aad, aadSize, tag);
  ULONG written = 0;
  return Ok(BCryptEncrypt(handle.get(), const_cast<PUCHAR>(plain), static_cast<ULONG>(size), &info,
                          nullptr, 0, cipher, static_cast<ULONG>(size), &written, 0)) &&
         written == size;
}

bool AesGcmDecrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
                   const uint8_t* cipher, size_t size, const uint8_t* tag, uint8_t* plain) {
  if (!FitsUlong(size) || !FitsUlong(aadSize)) return false;
  Algorithm aes(BCRYPT_AES_ALGORITHM, 0);
  SymmetricKey handle;
  if (!MakeGcmKey(aes, key, handle)) return false;
  // The structure has one non-const tag pointer for both directions; decryption only reads through
  // it.
  auto info = GcmInfo(nonce, aad, aadSize, const_cast<uint8_t*>(tag));
  ULONG written = 0;
  const bool ok =
      Ok(BCryptDecrypt(handle.get(), const_cast<PUCHAR>(cipher), static_cast<ULONG>(size), &info,
                       nullptr, 0, plain, static_cast<ULONG>(size), &written, 0)) &&
      written == size;
  // On failure the output is zeroed, so unauthenticated plaintext never reaches the caller.
  if (!ok) SecureZeroMemory(plain, size);
  return ok;
}

bool Md5(const uint8_t* data, size_t size, uint8_t* digest) {
  if (!FitsUlong(size)) return false;
  Algorithm md5(BCRYPT_MD5_ALGORITHM, 0);
  if (!md5.get()) return false;
  return Ok(BCryptHash(md5.get(), nullptr, 0, const_cast<PUCHAR>(data), static_cast<ULONG>(size),
                       digest, kMd5Bytes));
}

// The same entropy must be given to DpapiUnprotect, or the blob will not open. On failure blob
// keeps its earlier contents.
bool DpapiProtect(const uint8_t* data, size_t size, const wchar_t* description,
                  const std::vector<uint8_t>& entropy, std::vector<uint8_t>& blob) {
  if (!FitsUlong(size) || !FitsUlong(entropy.size())) return false;
  DATA_BLOB in = BlobOf(data, size);
  DATA_BLOB extra = BlobOf(entropy.data(), entropy.size());
  LocalBlob out;
  if (!CryptProtectData(&in, description, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob))
    return false;
  blob.assign(out.blob.pbData, out.blob.pbData + out.blob.cbData);
  return true;
}

bool DpapiUnprotect(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& entropy,
                    SecretBytes& data) {
  if (!FitsUlong(blob.size()) || !FitsUlong(entropy.size())) return false;
  DATA_BLOB in = BlobOf(blob.data(), blob.size());
  DATA_BLOB extra = BlobOf(entropy.data(), entropy.size());
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob))
    return false;
  // Copies the plaintext into the caller's object before LocalBlob wipes and frees the system's
  // buffer.
  data = SecretBytes(out.blob.pbData, out.blob.cbData);
  return true;
}

// Three bytes become four characters of 6 bits each: 4D 61 6E gives "TWFu". Empty input gives an
// empty string.
std::wstring Base64Encode(const uint8_t* data, size_t size) {
  std::wstring out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two bytes give three and "=": a lone 4D
  // becomes "TQ==".
  if (i < size) {
    const unsigned v = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Empty text passes the checks and yields an empty result, not null.
std::optional<SecretBytes> Base64Decode(std::wstring_view text, size_t maxText, size_t maxBytes) {
  if (text.size() > maxText || text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == L'=') ++padding;
  // For "TQ==" this is 4 / 4 * 3 - 2 = 1 byte. The limit is tested before anything is allocated.
  const size_t decodedSize = text.size() / 4 * 3 - padding;
  if (decodedSize > maxBytes) return std::nullopt;
  SecretBytes out(decodedSize);
  size_t o = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Only the one or two trailing "=" counted above stand for zero bits; anywhere else "=" gets
      // -1 from Base64Value and the text is refused.
      const bool pad = i + j >= text.size() - padding;
      const int d = pad ? 0 : Base64Value(text[i + j]);
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(d);
    }
    const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v)};
    // The bound on o drops the filler bytes that padding produced in the last group.
    for (size_t j = 0; j < 3 && o < decodedSize; ++j) out[o++] = bytes[j];
  }
  return out;
}

// The low byte goes first, so "A" becomes 41 00 00 00 and empty text becomes two zero bytes.
// Reserving the full size avoids a reallocation that would leave a copy of the text in freed
// memory.
std::vector<uint8_t> Utf16WithNul(std::wstring_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (wchar_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace velmo::crypto
