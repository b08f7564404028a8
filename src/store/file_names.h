#pragma once
// File names taken from mail: cleaning, shortening, reserved device names and extensions
// that can run code.
#include <string>
#include <string_view>

namespace velmo {

inline constexpr size_t kMaxCleanNameLength = 206;

// Cleans in place; a non-empty name never becomes empty.
void CleanFileName(std::wstring& name);
// CleanFileName, then at most 206 characters, keeping a short extension.
void LimitFileName(std::wstring& name);
// The base name (before the first ".", trailing spaces removed) is a device name.
bool IsReservedDeviceName(std::wstring_view name);
// The text after the last "." is one of the extensions that can run code.
bool IsDangerousExtension(std::wstring_view name);
// Number of entries of that list.
size_t DangerousExtensionCount();

}  // namespace velmo
