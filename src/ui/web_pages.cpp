/*
 * Gives an address to the shell's open verb after a case-sensitive prefix check; null or any other
 * scheme returns false before anything is launched.
 */
#include "ui/web_pages.h"

#include <shellapi.h>

#include <cwchar>

namespace velmo {

bool OpenWebPage(HWND owner, const wchar_t* url) {
  if (!url || wcsncmp(url, L"https://", 8) != 0) return false;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = L"open";
  info.lpFile = url;
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace velmo
