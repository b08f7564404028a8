/*
 * Writes bytes from mail to disk, either where the user chooses or into the attachment folder, and
 * then tries to give the file the Internet zone mark in a named stream. A save that cannot be
 * marked only brings a warning, whereas opening an unmarked file needs the user's consent or is
 * stopped and the file deleted. Messages, dialogs and the shell are reached through StoreUi.
 */
#include "store/file_output.h"

#include <atomic>
#include <cwchar>
#include <vector>

#include "store/file_names.h"
#include "store/file_util.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store/store_settings.h"

namespace velmo {
namespace {

// The first call returns the size with the terminating NUL, the second the length without it. A
// length not below that size means the result grew in between, and the path is then returned as
// given.
std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

std::wstring StreamPath(const std::wstring& full) {
  std::wstring path;
  if (full.size() < 2 || full[0] != L'\\' || full[1] != L'\\')
    path = L"\\\\?\\" + full;
  else if (full.size() > 2 && (full[2] == L'?' || full[2] == L'.'))
    path = full;
  else
    path = L"\\\\?\\UNC" + full.substr(1);
  return path + L":Zone.Identifier";
}

bool WriteFileBytes(const std::wstring& path, std::string_view bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  const bool ok = WriteAll(file.Get(), bytes);
  // Closing comes first even after a failed write: the file is opened without sharing, so it could
  // not be deleted while the handle is open.
  if (file.Close() && ok) return true;
  // A cut file from mail must not stay behind without its zone mark.
  DeleteFileW(path.c_str());
  return false;
}

}  // namespace

bool VolumeSupportsStreams(const std::wstring& path) {
  const std::wstring full = FullPath(path);
  // Leaves room for an added backslash and the terminating NUL.
  std::vector<wchar_t> root(full.size() + 2, L'\0');
  // A volume that cannot be examined counts as having streams, so ConfirmOpenUnmarked stops the
  // opening instead of asking.
  if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) return true;
  DWORD flags = 0;
  if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return true;
  return (flags & FILE_NAMED_STREAMS) != 0;
}

bool MarkFromInternet(const std::wstring& path) {
  const std::wstring full = FullPath(path);
  if (!VolumeSupportsStreams(full)) return false;
  return WriteFileBytes(StreamPath(full), kZoneMark);
}

bool ConfirmOpenUnmarked(StoreUi& ui, HWND window, const std::wstring& path) {
  if (!VolumeSupportsStreams(path))
    return ui.ShowMessage(window, store_msg::kConfirmOpenWithoutStreams, store_msg::kOpenCaption,
                          MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) == IDYES;
  ui.ShowMessage(window, store_msg::kOpenCancelledNoMark, store_msg::kErrorCaption,
                 MB_OK | MB_ICONERROR);
  return false;
}

bool ChooseFile(StoreUi& ui, HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                const std::wstring& filter, bool open) {
  // Cut to 255 characters, leaving one for the terminating NUL.
  if (path.size() >= kDialogPathCapacity) path.resize(kDialogPathCapacity - 1);
  const bool chosen = ui.ChooseFile(owner, path, defaultExtension, filter, open);
  return chosen && !path.empty() && path.size() < kDialogPathCapacity;
}

bool SaveBufferAs(StoreUi& ui, HWND owner, const std::wstring& suggestedName,
                  const std::wstring& defaultExtension, std::string_view bytes) {
  std::wstring path = suggestedName;
  LimitFileName(path);
  if (!ChooseFile(ui, owner, path, defaultExtension, std::wstring(), false)) return true;
  if (!WriteFileBytes(path, bytes)) return false;
  if (!MarkFromInternet(path))
    ui.ShowMessage(owner, store_msg::kSavedWithoutMark, store_msg::kSaveCaption,
                   MB_OK | MB_ICONWARNING);
  return true;
}

bool IsSafeAttachPath(std::wstring_view value) {
  if (value.empty() || value.find_first_of(L":") != std::wstring_view::npos ||
      value.find(L'\0') != std::wstring_view::npos)
    return false;
  size_t start = 0;
  for (;;) {
    const size_t end = value.find_first_of(L"\\/", start);
    const std::wstring_view part =
        value.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
    // A leading, trailing or doubled separator gives an empty part, so "\a", "a\" and "a\\b" are
    // refused, as is "a\..\b"; "a\b" passes.
    if (part.empty() || part == L"." || part == L"..") return false;
    if (end == std::wstring_view::npos) return true;
    start = end + 1;
  }
}

std::wstring AttachmentFolder(const std::wstring& dataFolder, const std::wstring& attachPath) {
  std::wstring folder;
  if (!IsSafeAttachPath(attachPath) || !JoinPath(dataFolder, attachPath, folder)) return {};
  return folder;
}

bool OpenInAttachmentFolder(StoreUi& ui, HWND owner, const std::wstring& name,
                            std::string_view bytes) {
  const StoreSettings& settings = CurrentStoreSettings();
  if (name.empty() || settings.AttachPath.empty() || !IsPlainFileName(name)) return false;
  if (!IsSafeAttachPath(settings.AttachPath)) {
    ui.ShowMessage(owner, store_msg::kBadAttachPath, store_msg::kErrorCaption,
                   MB_OK | MB_ICONERROR);
    return false;
  }
  const std::wstring folder = AttachmentFolder(settings.DataFolder, settings.AttachPath);
  if (folder.empty()) return false;
  if (!IsRealDirectory(folder) && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  std::wstring target;
  if (!JoinPath(folder, name, target)) return false;
  if (settings.AttachDelete) {
    if (!WriteFileBytes(target, bytes)) return false;
  } else {
    // The data folder, an underscore, a number of this call, ".tmp".
    static std::atomic<unsigned> counter{0};
    wchar_t number[32] = {};
    // With tick count 0x1234, the third call to get here makes "_000012340002.tmp"; the counter
    // keeps names apart within one tick.
    swprintf(number, 32, L"%08lx%04x", GetTickCount(), (counter.fetch_add(1) & 0xFFFF));
    std::wstring temp;
    if (!JoinPath(settings.DataFolder, std::wstring(L"_") + number + L".tmp", temp)) return false;
    const bool stored = WriteFileBytes(temp, bytes);
    const bool written = stored && CopyFileW(temp.c_str(), target.c_str(), FALSE) != FALSE;
    DeleteFileW(temp.c_str());
    // If the temporary file could not be written, no copy was tried and an existing target is left
    // alone.
    if (stored && !written) DeleteFileW(target.c_str());  // a copy cut short
    if (!written) return false;
  }
  // The mark must be in place before the shell opens the file. Stopping here still returns true,
  // because the user has already declined or been told.
  if (!MarkFromInternet(target) && !ConfirmOpenUnmarked(ui, owner, target)) {
    DeleteFileW(target.c_str());
    return true;
  }
  ui.OpenWithShell(owner, target);
  return true;
}

}  // namespace velmo
