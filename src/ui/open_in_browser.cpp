#include "ui/open_in_browser.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "config/options.h"

namespace velmo {
namespace {

bool Execute(HWND owner, const std::wstring& file, const std::wstring* parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = owner;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters ? parameters->c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace

DWORD OpenInBrowser(HWND owner, const std::wstring& url) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring& app = CurrentOptions().URLApp;
  bool opened = !app.empty() && Execute(owner, app, &url);
  DWORD error = 0;
  if (!opened) {
    opened = Execute(owner, url, nullptr);
    if (!opened) error = GetLastError();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (opened) return 0;
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

}  // namespace velmo
