/*
 * Computes MD5 and HMAC-MD5 through the Windows CryptoAPI. Small owners hold the provider and hash
 * handles, and a zero handle stands for failure: it passes from provider to hash to Add and
 * Finish, so callers see one empty result whichever step failed. The provider is declared before
 * its hashes, so it is released after them.
 */
#include "mime/hmac_md5.h"

#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <algorithm>
#include <string>

#include "base/secure_wipe.h"

namespace velmo {

namespace {

class Provider {
 public:
  Provider() {
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which plain hashing does not need.
    if (!CryptAcquireContextW(&handle_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
      handle_ = 0;
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (handle_) CryptReleaseContext(handle_, 0);
  }
  HCRYPTPROV get() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

class Hash {
 public:
  explicit Hash(HCRYPTPROV provider) {
    if (!provider || !CryptCreateHash(provider, CALG_MD5, 0, 0, &handle_)) handle_ = 0;
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    if (handle_) CryptDestroyHash(handle_);
  }
  bool Add(const void* data, size_t size) {
    // Large inputs go in pieces that a DWORD can count.
    const auto* bytes = static_cast<const BYTE*>(data);
    // For example, 0x50000000 bytes go in as 0x40000000 and then 0x10000000. Empty input skips the
    // loop and succeeds if the handle is valid.
    while (handle_ && size > 0) {
      const DWORD piece = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
      if (!CryptHashData(handle_, bytes, piece, 0)) return false;
      bytes += piece;
      size -= piece;
    }
    return handle_ != 0;
  }
  // Reading the value completes the hash, so no Add may follow.
  std::optional<Md5Bytes> Finish() {
    Md5Bytes digest{};
    DWORD length = static_cast<DWORD>(digest.size());
    if (!handle_ || !CryptGetHashParam(handle_, HP_HASHVAL, digest.data(), &length, 0) ||
        length != digest.size())
      return std::nullopt;
    return digest;
  }

 private:
  HCRYPTHASH handle_ = 0;
};

}  // namespace

std::optional<Md5Bytes> Md5Bytes16(std::string_view data) {
  Provider provider;
  Hash hash(provider.get());
  if (!hash.Add(data.data(), data.size())) return std::nullopt;
  return hash.Finish();
}

std::optional<Md5Bytes> HmacMd5(std::string_view key, std::string_view data) {
  constexpr size_t kBlock = 64;
  Provider provider;
  std::array<std::uint8_t, kBlock> block{};
  // A key over 64 bytes is replaced by its 16-byte digest; a shorter one is padded with the zeros
  // already in the block.
  if (key.size() > kBlock) {
    Hash keyHash(provider.get());
    if (!keyHash.Add(key.data(), key.size())) return std::nullopt;
    auto digest = keyHash.Finish();
    if (!digest) return std::nullopt;
    std::copy(digest->begin(), digest->end(), block.begin());
    WipeMemory(digest->data(), digest->size());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, kBlock> pad{};
  // A key byte 0x41 gives 0x77 here and 0x1d in the outer pad. The buffer is reused, so the inner
  // hash must take it before the second loop overwrites it.
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  Hash inner(provider.get());
  const bool innerOk = inner.Add(pad.data(), kBlock) && inner.Add(data.data(), data.size());
  std::optional<Md5Bytes> innerDigest = innerOk ? inner.Finish() : std::nullopt;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  // A failed inner or outer hash leaves this empty instead of returning early, so the wipes below
  // still run.
  std::optional<Md5Bytes> result;
  if (innerDigest) {
    Hash outer(provider.get());
    if (outer.Add(pad.data(), kBlock) && outer.Add(innerDigest->data(), innerDigest->size()))
      result = outer.Finish();
  }
  // The key may be a password.
  if (innerDigest) WipeMemory(innerDigest->data(), innerDigest->size());
  WipeMemory(block.data(), block.size());
  WipeMemory(pad.data(), pad.size());
  return result;
}

}  // namespace velmo
