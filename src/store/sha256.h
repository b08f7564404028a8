#pragma once
// SHA-256. On processors with the SHA extensions the blocks are hashed with those
// instructions; elsewhere the system's CNG provider does the work.
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once any step failed; Finish then fails too.
  bool Ok() const { return ok_; }
  void Update(std::string_view bytes);
  // The digest of everything added; the object starts a new digest afterwards.
  bool Finish(Sha256Digest& out);

  // Test hook: hash with CNG even where the processor could do it.
  static void ForceSystemProvider(bool force);

 private:
  void Reset();
  bool native_ = false;
  bool ok_ = false;
  // Native state.
  std::uint32_t state_[8] = {};
  std::uint8_t pending_[64] = {};
  size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
  // CNG state.
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

bool Sha256Of(std::string_view bytes, Sha256Digest& out);
// 64 lowercase hexadecimal digits.
std::string DigestHex(const Sha256Digest& digest);

}  // namespace velmo
