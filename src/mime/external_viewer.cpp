/*
 * Names the view file and launches it through the shell, either by the file's own association or
 * as an argument to the configured program. Nothing is launched until one of the caller's hooks
 * has accepted the file, and a refused file is deleted. Both public functions read the current
 * text settings on each call.
 */
#include "mime/external_viewer.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "mime/text_settings.h"
#include "mime/text_template.h"

namespace velmo {

namespace {

constexpr size_t kMaxSuffix = 16;

// The folder of the executable; external programs start there.
std::wstring ProgramFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means the path was truncated, so the buffer doubles from
    // 260 up to 33280 characters before giving up.
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      const size_t slash = path.find_last_of(L"\\/");
      return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// A path with a space must reach the program as one argument.
std::wstring QuotedIfSpaced(const std::wstring& path) {
  if (path.find(L' ') == std::wstring::npos) return path;
  return L"\"" + path + L"\"";
}

bool ShellOpen(const std::wstring& file, const std::wstring& parameters) {
  const std::wstring folder = ProgramFolder();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Failure shows no error box, so the return value is its only sign; SEE_MASK_NOASYNC keeps the
  // call from returning before the launch work is done.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace

std::wstring ExternalViewerFilePath() {
  const TextSettings& settings = CurrentTextSettings();
  std::wstring path = settings.DataFolder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += L"$velmo_view.";
  path += settings.ViewFileSuffix.substr(0, kMaxSuffix);
  return path;
}

bool OpenInExternalViewer(const std::wstring& path, const FileTrustHooks& hooks) {
  // An unset hook counts as a no: with neither set, the file is deleted and false is returned.
  const bool marked = hooks.markFromInternet && hooks.markFromInternet(path);
  if (!marked) {
    const bool confirmed = hooks.confirmOpenUnmarked && hooks.confirmOpenUnmarked(path);
    if (!confirmed) {
      DeleteFileW(path.c_str());
      return false;
    }
  }
  const TextSettings& settings = CurrentTextSettings();
  if (settings.ViewApp.empty()) return ShellOpen(path, std::wstring());
  std::wstring parameters = ExpandCommandLine(settings.ViewAppCmdLine, path, false);
  // An empty expansion would start the viewer without the file, so the path itself becomes the
  // argument.
  if (parameters.empty()) parameters = QuotedIfSpaced(path);
  return ShellOpen(settings.ViewApp, parameters);
}

}  // namespace velmo
