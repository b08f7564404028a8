/*
 * Computes an MD5 digest through the Windows CryptoAPI. Two owner classes hold the provider and
 * hash handles, with 0 meaning that creation failed, so every return path of Md5Of releases what
 * was acquired.
 */
#include "core/md5_digest.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

namespace velmo {
namespace {

class CryptProvider {
 public:
  CryptProvider() {
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which hashing does not need.
    if (!CryptAcquireContextW(&handle_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
      handle_ = 0;
  }
  ~CryptProvider() {
    if (handle_) CryptReleaseContext(handle_, 0);
  }
  CryptProvider(const CryptProvider&) = delete;
  CryptProvider& operator=(const CryptProvider&) = delete;
  HCRYPTPROV get() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

class CryptHash {
 public:
  CryptHash(HCRYPTPROV provider, ALG_ID algorithm) {
    // A provider of 0 also ends as a hash of 0, so Md5Of has one handle to test.
    if (!provider || !CryptCreateHash(provider, algorithm, 0, 0, &handle_)) handle_ = 0;
  }
  ~CryptHash() {
    if (handle_) CryptDestroyHash(handle_);
  }
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;
  HCRYPTHASH get() const { return handle_; }

 private:
  HCRYPTHASH handle_ = 0;
};

}  // namespace

std::optional<Md5Digest> Md5Of(std::string_view bytes) {
  CryptProvider provider;
  // Declared after the provider so that it is destroyed first, while the provider is still open.
  CryptHash hash(provider.get(), CALG_MD5);
  if (!hash.get()) return std::nullopt;
  // CryptHashData takes a 32-bit length, so longer input goes in pieces: 2.5 GiB becomes 1, 1 and
  // 0.5 GiB.
  constexpr size_t kChunk = 1u << 30;
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = bytes.size() - done < kChunk ? bytes.size() - done : kChunk;
    if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data() + done),
                       static_cast<DWORD>(n), 0))
      return std::nullopt;
    done += n;
  }
  Md5Digest digest{};
  DWORD length = static_cast<DWORD>(digest.size());
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &length, 0) ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace velmo
