#include "ui/composer_editor.h"

#include <shellapi.h>

#include <cstdint>
#include <string>

#include "config/options.h"
#include "mime/dot_stuffing.h"
#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/text_template.h"

namespace velmo {
namespace {

constexpr size_t kMaxSuffix = 16;
// The limit also keeps the size within the 32-bit count that ReadFile takes.
constexpr LONGLONG kMaxEditorFile = 64LL * 1024 * 1024;  // a body beyond this is not read back

// An empty folder stays empty, so the resulting path is then relative to the current directory.
std::wstring WithSlash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

std::wstring QuotedIfSpaced(const std::wstring& path) {
  if (path.find(L' ') == std::wstring::npos) return path;
  return L"\"" + path + L"\"";
}

}  // namespace

std::wstring EditorFilePath(const MailItem& item) {
  const Options& options = CurrentOptions();
  const std::wstring suffix =
      options.EditFileSuffix.empty() ? L"txt" : options.EditFileSuffix.substr(0, kMaxSuffix);
  // The item's address is unique among the live items while the editor runs.
  const auto number = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&item));
  return WithSlash(options.DataFolder) + std::to_wstring(number) + L"." + suffix;
}

bool WriteEditorFile(const std::wstring& path, const MailItem& item) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (item.Body && !item.Body->empty()) {
    DWORD written = 0;
    ok = item.Body->size() <= MAXDWORD &&
         WriteFile(file, item.Body->data(), static_cast<DWORD>(item.Body->size()), &written,
                   nullptr) &&
         written == item.Body->size();
  }
  // CloseHandle stands on the left so that it runs even after a failed write; otherwise the file
  // would stay open and could not be deleted below.
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

HANDLE StartEditor(const std::wstring& path) {
  const Options& options = CurrentOptions();
  SetCurrentDirectoryW(options.ProgramFolder.empty() ? nullptr : options.ProgramFolder.c_str());
  std::wstring program = path;
  std::wstring parameters;
  if (!options.EditApp.empty()) {
    program = options.EditApp;
    parameters = ExpandCommandLine(options.EditAppCmdLine, path, false);
    // An empty expansion would start the editor without a file, so the path alone is passed, in
    // quotes when it contains a blank.
    if (parameters.empty()) parameters = QuotedIfSpaced(path);
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOCLOSEPROCESS makes the shell hand out the process handle, which the caller then has
  // to close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = options.ProgramFolder.empty() ? nullptr : options.ProgramFolder.c_str();
  info.nShow = SW_SHOWNORMAL;
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const BOOL started = ShellExecuteExW(&info);
  SetErrorMode(previous);
  // The shell can succeed without a new process, for example when a running program takes the
  // document. The handle is then null, just as after a failure.
  return started ? info.hProcess : nullptr;
}

std::optional<std::wstring> ReadEditorFile(const std::wstring& path, const MailItem& item) {
  // Sharing for writing lets the file be read even while the editor still has it open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxEditorFile;
  std::string bytes;
  if (ok && size.QuadPart > 0) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // A short read counts as a failure, so a partial text is never returned.
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
         got == bytes.size();
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  // The file held the stored body: same charset, same protected line starts.
  const std::string plain = RemoveDotStuffing(bytes);
  if (item.BodyCharset) {
    if (std::optional<std::wstring> text = DecodeCharsetText(plain, *item.BodyCharset)) return text;
  }
  return FromSystem(plain);
}

}  // namespace velmo
