#pragma once
// The program's command line: an optional "/a:" switch naming the account to show, then a
// mailto: URL or a list of recipients for the composer.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr size_t kMaxSwitchAccountName = 255;
// Bounds of the command line a second instance hands over (WM_COPYDATA), in bytes.
inline constexpr size_t kMinCopyDataBytes = 2;
inline constexpr size_t kMaxCopyDataBytes = 65536;

struct ParsedCommandLine {
  std::optional<std::wstring> Account;  // from "/a:"
  std::wstring Rest;                    // what the composer gets; empty = no composer
};

ParsedCommandLine ParseCommandLine(std::wstring_view text);

// The text of a WM_COPYDATA hand-over, or null when its size is out of bounds. It ends after
// cbData / 2 characters (or at an earlier NUL).
std::optional<std::wstring> CommandLineFromCopyData(const void* data, size_t bytes);

}  // namespace velmo
