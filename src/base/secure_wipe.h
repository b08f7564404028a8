#pragma once
// The one way to overwrite memory that held a password, a token or a derived key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

// Overwrites memory in a way the compiler cannot drop as a dead store.
void WipeMemory(void* data, size_t size);
// Zeroes the whole capacity of the string, then empties it.
void WipeString(std::wstring& text);
void WipeString(std::string& text);
void WipeBytes(std::vector<uint8_t>& bytes);

}  // namespace velmo
