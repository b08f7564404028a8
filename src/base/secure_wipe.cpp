#include "base/secure_wipe.h"

#include <windows.h>

namespace velmo {

void WipeMemory(void* data, size_t size) {
  if (data && size) SecureZeroMemory(data, size);
}

void WipeString(std::wstring& text) {
  // Growing to the capacity never reallocates and makes the whole buffer addressable.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

void WipeString(std::string& text) {
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

void WipeBytes(std::vector<uint8_t>& bytes) {
  bytes.resize(bytes.capacity());
  WipeMemory(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace velmo
