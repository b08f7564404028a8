#include "config/secure.h"

#include <windows.h>

#include <algorithm>

namespace velmo {

// GCC 12 at -O3 loses track of the moved-from temporary inside SecretText and warns that
// its (already reset) text may be uninitialized; the code path is sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void AssignSecret(SecretText& field, std::wstring_view text) {
  std::wstring copy(text);
  field = SecretText(std::move(copy));
  WipeString(copy);  // a short text leaves its characters in the moved-from buffer
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void SecretBytes::resize(size_t size) {
  if (size <= bytes_.capacity()) {
    if (size < bytes_.size()) WipeMemory(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
    return;
  }
  std::vector<uint8_t> grown(size);
  std::copy(bytes_.begin(), bytes_.end(), grown.begin());
  WipeBytes(bytes_);
  bytes_ = std::move(grown);
}

}  // namespace velmo
