#pragma once
// Registration of the running program with Windows for the current user: as a mailto: handler
// and under the launch name "Velmo-Custom". The keys carry the owner's path, so that another
// copy of the program neither overwrites nor removes them.
#include <windows.h>

#include <string>

namespace velmo {

inline constexpr wchar_t kIntegrationKey[] = L"Software\\VelmoCustom\\Integration";
inline constexpr wchar_t kMailtoClassKey[] = L"Software\\Classes\\VelmoCustom.mailto";
inline constexpr wchar_t kAppPathsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmo-Custom.exe";

// 0 on success, else a Windows error code (183 and 5 for another copy's registration).
LONG RegisterMailApp(const std::wstring& exe);
LONG RegisterLaunchName(const std::wstring& exe);
LONG Unregister(const std::wstring& exe);

// The running executable's full path.
std::wstring RunningExecutable();

}  // namespace velmo
