#pragma once
// Joining a folder and a name into a path the file functions accept; below both the file
// helpers (file_util) and the data-file names (paths), which use it.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmo {

// Buffer sizes of the storage code (characters, terminating NUL included).
inline constexpr size_t kPathCapacity = 1024;

// Folder + "\" (unless it ends with one) + name; the long-path form when the result would
// exceed 247 characters. False when the folder has no form for that or the result does
// not fit the capacity.
bool JoinPath(std::wstring_view folder, std::wstring_view name, std::wstring& out,
              size_t capacity = kPathCapacity);
std::wstring JoinPathOrEmpty(std::wstring_view folder, std::wstring_view name);

}  // namespace velmo
