#pragma once
// The program's pages on the web and opening a page in the user's browser.
#include <windows.h>

namespace velmo {

inline constexpr wchar_t kManualPageUrl[] = L"https://velmo-plus.example.jp/manual/";
inline constexpr wchar_t kHistoryPageUrl[] = L"https://velmo-plus.example.jp/history/";
inline constexpr wchar_t kContactPageUrl[] = L"https://velmo-plus.example.jp/contact/";

// Only https addresses are handed to the shell. False when the browser could not be started.
bool OpenWebPage(HWND owner, const wchar_t* url);

}  // namespace velmo
