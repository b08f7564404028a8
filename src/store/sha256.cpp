/*
 * Computes SHA-256 by one of two engines behind the same interface. Reset picks the engine and
 * starts a digest, Update feeds it, and Finish delivers the result and calls Reset again, so an
 * object can be used repeatedly. The native engine keeps its own state, a buffer for an incomplete
 * 64-byte block and a running length; the CNG engine keeps everything behind hash_. A failure in
 * Update is remembered in ok_ and reported by Finish.
 */
#include "store/sha256.h"

#include <immintrin.h>
#include <intrin.h>

#include <cstring>

// The SHA instructions need their target enabled per function with GCC and Clang; MSVC
// accepts the intrinsics as they are.
#if defined(__GNUC__)
#define VELMO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#else
#define VELMO_SHA_TARGET
#endif

namespace velmo {
namespace {

// Read only in Reset, so a change reaches an existing object at its next digest and never in the
// middle of one.
bool g_forceSystem = false;

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

bool ProcessorHasSha() {
  static const bool has = [] {
    int regs[4] = {};
    __cpuid(regs, 0);
    // Leaf 7, which carries the SHA bit, may be asked for only if the processor reports that it
    // has it.
    if (regs[0] < 7) return false;
    __cpuid(regs, 1);
    const bool ssse3 = (regs[2] & (1 << 9)) != 0;
    const bool sse41 = (regs[2] & (1 << 19)) != 0;
    __cpuidex(regs, 7, 0);
    const bool sha = (regs[1] & (1 << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return has;
}

// Runs the compression function over whole 64-byte blocks and updates state in place. The
// instructions want the eight state words grouped as ABEF and CDGH, so they are regrouped once
// before the loop and once after it, not for every block.
VELMO_SHA_TARGET void HashBlocks(std::uint32_t state[8], const std::uint8_t* data,
                                 size_t blocks) {
  // SHA-256 reads message words as big-endian; this mask reverses the bytes within each 32-bit
  // word.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  dcba = _mm_shuffle_epi32(dcba, 0xB1);                  // CDAB
  hgfe = _mm_shuffle_epi32(hgfe, 0x1B);                  // EFGH
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);         // ABEF
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);      // CDGH

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byteSwap);
    // Sixteen groups of four rounds make the 64 rounds. w is a ring of the last four groups of
    // schedule words, indexed modulo 4.
    for (int i = 0; i < 16; ++i) {
      __m128i m = _mm_add_epi32(w[i & 3],
                                _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
      // Each instruction does two rounds using the two low words of m. Its result is the new ABEF,
      // while the old ABEF serves as the new CDGH, so the variables swap roles here and swap back
      // in the second call.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
      // Brings the two upper words down for the next two rounds.
      m = _mm_shuffle_epi32(m, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
      // Groups 4 to 15 are made during passes 0 to 11; the last four passes need no further words.
      // Group i has just been used, so its slot can take group i + 4.
      if (i < 12) {
        // Schedule words of group i + 4 from groups i … i + 3.
        const __m128i next = _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]),
                                           _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        w[i & 3] = _mm_sha256msg2_epu32(next, w[(i + 3) & 3]);
      }
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  // Undoes the regrouping, so that state again holds A to H in order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// One CNG provider for the process; its handles may be shared between threads.
BCRYPT_ALG_HANDLE Provider() {
  // Opened once at first use and kept for the life of the process. A failed open is kept as well:
  // it stays null, and Reset then leaves ok_ false.
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
      handle = nullptr;
    return handle;
  }();
  return provider;
}

}  // namespace

void Sha256::ForceSystemProvider(bool force) { g_forceSystem = force; }

Sha256::Sha256() { Reset(); }

Sha256::~Sha256() {
  if (hash_) BCryptDestroyHash(hash_);
}

void Sha256::Reset() {
  // A CNG hash that has been finished cannot take more data, so each digest needs a new handle.
  if (hash_) {
    BCryptDestroyHash(hash_);
    hash_ = nullptr;
  }
  native_ = !g_forceSystem && ProcessorHasSha();
  if (native_) {
    std::memcpy(state_, kInitial, sizeof state_);
    pendingSize_ = 0;
    total_ = 0;
    ok_ = true;
    return;
  }
  BCRYPT_ALG_HANDLE provider = Provider();
  ok_ = provider && BCryptCreateHash(provider, &hash_, nullptr, 0, nullptr, 0, 0) >= 0;
  if (!ok_) hash_ = nullptr;
}

void Sha256::Update(std::string_view bytes) {
  if (!ok_ || bytes.empty()) return;
  if (!native_) {
    while (!bytes.empty()) {
      // BCryptHashData takes a 32-bit length, so larger input goes in as pieces of at most 1 GiB.
      const ULONG piece =
          bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
      if (BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece,
                         0) < 0) {
        ok_ = false;
        return;
      }
      bytes.remove_prefix(piece);
    }
    return;
  }
  total_ += bytes.size();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  size_t size = bytes.size();
  // An incomplete block from earlier calls must be filled first. With 10 bytes pending and 200
  // added, 54 complete that block, 128 are hashed straight from the input and 18 wait in pending_.
  if (pendingSize_ > 0) {
    const size_t take = size < 64 - pendingSize_ ? size : 64 - pendingSize_;
    std::memcpy(pending_ + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    size -= take;
    if (pendingSize_ < 64) return;
    HashBlocks(state_, pending_, 1);
    pendingSize_ = 0;
  }
  if (size >= 64) {
    HashBlocks(state_, data, size / 64);
    data += size - size % 64;
    size %= 64;
  }
  // Fewer than 64 bytes are left here, so pending_ never holds a full block between calls.
  std::memcpy(pending_, data, size);
  pendingSize_ = size;
}

bool Sha256::Finish(Sha256Digest& out) {
  bool good = ok_;
  if (good && !native_) {
    good = BCryptFinishHash(hash_, out.data(), 32, 0) >= 0;
  } else if (good) {
    const std::uint64_t bits = total_ * 8;
    std::uint8_t tail[128] = {};
    std::memcpy(tail, pending_, pendingSize_);
    tail[pendingSize_] = 0x80;
    // The padding needs 9 bytes, the 0x80 marker and the 8-byte length. With 55 bytes pending it
    // just fits one block; with 56 it takes a second.
    const size_t blocks = pendingSize_ + 9 > 64 ? 2 : 1;
    // The length in bits goes big-endian into the last 8 bytes: 3 bytes of input give 24, so the
    // final byte is 0x18.
    for (int i = 0; i < 8; ++i)
      tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    HashBlocks(state_, tail, blocks);
    for (int i = 0; i < 8; ++i)
      for (int b = 0; b < 4; ++b)
        out[static_cast<size_t>(4 * i + b)] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
  }
  // Done after a failure too, so one failed digest does not spoil the next.
  Reset();
  return good;
}

bool Sha256Of(std::string_view bytes, Sha256Digest& out) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish(out);
}

std::string DigestHex(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace velmo
