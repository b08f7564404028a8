#pragma once
// The new-mail position reset of a POP3 account (dialog 160).
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmo {

// The account's new `LastNo`: -1 to fetch from the beginning, else the number typed; null
// on cancel. count and size are what the server reported last.
std::optional<int> ShowResetPositionDialog(HWND owner, int count, int64_t size);

// "サイズ:" with the size in bytes below 1024, else in kilobytes, in the user's number format.
std::wstring ResetSizeText(int64_t size);
// The number typed as the new position: below 1 (or unreadable) means from the beginning.
int PositionFromTypedNumber(const std::wstring& text);

}  // namespace velmo
