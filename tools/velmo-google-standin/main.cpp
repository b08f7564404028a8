// A stand-in for the Google sign-in program, for tests only (never shipped). It honours the
// command line the mail client uses ("--login KEY" or "--refresh KEY") and writes the token
// file of the key. Environment variables steer it:
//   VELMO_STANDIN_LOG       file to which "login KEY" or "refresh KEY" is appended
//   VELMO_STANDIN_LIFETIME  seconds until the written token expires (default 3600)
//   VELMO_STANDIN_TOKEN     the access token written (default "standin-<mode>-<pid>")
//   VELMO_STANDIN_WAIT_MS   milliseconds to wait before writing (a slow sign-in)
//   VELMO_STANDIN_FAIL      "1": write nothing and exit with 1
#include <windows.h>

#include <string>

#include "mime/codepage.h"
#include "oauth/google_token.h"

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

void AppendLog(const std::wstring& path, const std::string& line) {
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1];
  if (mode != L"--login" && mode != L"--refresh") return 2;
  const std::string key = velmo::ToUtf8(argv[2]);
  const std::string name = mode == L"--login" ? "login" : "refresh";
  AppendLog(Env(L"VELMO_STANDIN_LOG"), name + " " + key + "\n");
  if (const std::wstring wait = Env(L"VELMO_STANDIN_WAIT_MS"); !wait.empty())
    Sleep(static_cast<DWORD>(_wtoi(wait.c_str())));
  if (Env(L"VELMO_STANDIN_FAIL") == L"1") return 1;
  const std::wstring lifetimeText = Env(L"VELMO_STANDIN_LIFETIME");
  const long long lifetime = lifetimeText.empty() ? 3600 : _wtoi64(lifetimeText.c_str());
  std::string token = velmo::ToUtf8(Env(L"VELMO_STANDIN_TOKEN"));
  if (token.empty()) token = "standin-" + name + "-" + std::to_string(GetCurrentProcessId());
  const std::string text = std::to_string(velmo::OAuthNow() + lifetime) + "\n" + key + "\n" + token;
  return velmo::WriteGoogleTokenFile(key, text) ? 0 : 1;
}
