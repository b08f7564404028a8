#include "config/registration.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <optional>

#include "config/options.h"

namespace velmo {
namespace {

constexpr wchar_t kOwnerValue[] = L"OwnerExe";
constexpr wchar_t kIconKey[] = L"Software\\Classes\\VelmoCustom.mailto\\DefaultIcon";
constexpr wchar_t kCommandKey[] = L"Software\\Classes\\VelmoCustom.mailto\\shell\\open\\command";
constexpr wchar_t kCapabilitiesKey[] = L"Software\\VelmoCustom\\Integration\\Capabilities";
constexpr wchar_t kUrlAssociationsKey[] =
    L"Software\\VelmoCustom\\Integration\\Capabilities\\UrlAssociations";
constexpr wchar_t kRegisteredAppsKey[] = L"Software\\RegisteredApplications";
constexpr wchar_t kRegisteredAppName[] = L"Velmo Custom";
constexpr DWORD kValueLimit = 2048;  // characters read of a value

// Only string values count; the data is cut at the buffer's size.
std::optional<std::wstring> ReadString(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[kValueLimit + 1] = {};
  DWORD size = kValueLimit * sizeof(wchar_t);
  DWORD type = 0;
  const LONG result =
      RegGetValueW(HKEY_CURRENT_USER, key, name,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buffer, &size);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return std::nullopt;
  buffer[kValueLimit] = L'\0';
  return std::wstring(buffer);
}

LONG WriteString(const wchar_t* key, const wchar_t* name, const std::wstring& data) {
  HKEY handle = nullptr;
  LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &handle, nullptr);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return result;
}

LONG DeleteTree(const wchar_t* key) {
  const LONG result = RegDeleteTreeW(HKEY_CURRENT_USER, key);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  const LONG removed = RegDeleteKeyW(HKEY_CURRENT_USER, key);
  return removed == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : removed;
}

std::wstring Quoted(const std::wstring& exe) { return L"\"" + exe + L"\""; }
std::wstring OpenCommand(const std::wstring& exe) { return Quoted(exe) + L" \"%1\""; }
std::wstring IconOf(const std::wstring& exe) { return Quoted(exe) + L",0"; }

bool OwnedByOther(const std::wstring& exe) {
  const std::optional<std::wstring> owner = ReadString(kIntegrationKey, kOwnerValue);
  return owner && lstrcmpiW(owner->c_str(), exe.c_str()) != 0;
}

void NotifyShell() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

}  // namespace

LONG RegisterMailApp(const std::wstring& exe) {
  if (OwnedByOther(exe)) return ERROR_ALREADY_EXISTS;
  const std::optional<std::wstring> command = ReadString(kCommandKey, nullptr);
  if (command && *command != OpenCommand(exe)) return ERROR_ALREADY_EXISTS;
  if (LONG r = WriteString(kIntegrationKey, kOwnerValue, exe)) return r;
  const std::wstring& shellIcon = CurrentOptions().ShellIcon;
  struct Write {
    const wchar_t* key;
    const wchar_t* name;
    std::wstring data;
  };
  const Write writes[] = {
      {kMailtoClassKey, nullptr, L"Velmo Plus mailto"},
      {kMailtoClassKey, L"URL Protocol", L""},
      {kIconKey, nullptr, shellIcon.empty() ? IconOf(exe) : shellIcon},
      {kCommandKey, nullptr, OpenCommand(exe)},
      {kCapabilitiesKey, L"ApplicationName", L"Velmo Plus"},
      {kCapabilitiesKey, L"ApplicationDescription",
       L"Velmo Plus: POP3/IMAP mail client with customizable previews"},
      {kCapabilitiesKey, L"ApplicationIcon", IconOf(exe)},
      {kUrlAssociationsKey, L"mailto", L"VelmoCustom.mailto"},
      {kRegisteredAppsKey, kRegisteredAppName, kCapabilitiesKey},
  };
  for (const Write& w : writes)
    if (LONG r = WriteString(w.key, w.name, w.data)) return r;
  NotifyShell();
  return ERROR_SUCCESS;
}

LONG RegisterLaunchName(const std::wstring& exe) {
  if (OwnedByOther(exe)) return ERROR_ALREADY_EXISTS;
  const std::optional<std::wstring> path = ReadString(kAppPathsKey, nullptr);
  if (path && *path != exe) return ERROR_ALREADY_EXISTS;
  if (LONG r = WriteString(kIntegrationKey, kOwnerValue, exe)) return r;
  if (LONG r = WriteString(kAppPathsKey, nullptr, exe)) return r;
  const size_t slash = exe.rfind(L'\\');
  return WriteString(kAppPathsKey, L"Path",
                     slash == std::wstring::npos ? L"" : exe.substr(0, slash));
}

LONG Unregister(const std::wstring& exe) {
  if (OwnedByOther(exe)) return ERROR_ACCESS_DENIED;
  if (const std::optional<std::wstring> command = ReadString(kCommandKey, nullptr)) {
    if (*command != OpenCommand(exe)) return ERROR_ACCESS_DENIED;
    if (LONG r = DeleteTree(kMailtoClassKey)) return r;
  }
  const std::optional<std::wstring> path = ReadString(kAppPathsKey, nullptr);
  if (path && *path == exe)
    if (LONG r = DeleteTree(kAppPathsKey)) return r;
  const std::optional<std::wstring> app = ReadString(kRegisteredAppsKey, kRegisteredAppName);
  if (app && *app == kCapabilitiesKey) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegisteredAppsKey, 0, KEY_SET_VALUE, &handle) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(handle, kRegisteredAppName);
      RegCloseKey(handle);
    }
  }
  if (LONG r = DeleteTree(kIntegrationKey)) return r;
  NotifyShell();
  return ERROR_SUCCESS;
}

std::wstring RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace velmo
