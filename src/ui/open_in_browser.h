#pragma once
// Opening a web address: with the user's "URLApp" program when one is set, else (or when
// that fails) with the browser Windows has for it.
#include <windows.h>

#include <string>

namespace velmo {

// 0 on success, else the system's error number (31 when it gives none).
DWORD OpenInBrowser(HWND owner, const std::wstring& url);

}  // namespace velmo
