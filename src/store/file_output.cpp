#include "store/file_output.h"

#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <vector>

#include "store/file_names.h"
#include "store/file_util.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store/store_settings.h"
#include "store/store_ui.h"

namespace velmo {
namespace {

constexpr size_t kDialogPathCapacity = 256;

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
  return file.Close() && ok;
}

bool RealChooseFile(HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                    const std::wstring& filter, bool open) {
  std::vector<wchar_t> buffer(kDialogPathCapacity, L'\0');
  wcsncpy(buffer.data(), path.c_str(), kDialogPathCapacity - 1);
  std::wstring filters = filter;
  if (filters.empty()) {
    filters = store_msg::kAllFilesFilter;
    filters.push_back(L'\0');
    filters += L"*.*";
    filters.push_back(L'\0');
  }
  filters.push_back(L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(kDialogPathCapacity - 1);
  ofn.lpstrTitle = open ? store_msg::kOpenCaption : store_msg::kSaveCaption;
  ofn.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              (open ? OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST : OFN_OVERWRITEPROMPT);
  const BOOL chosen = open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  if (!chosen) return false;
  path = buffer.data();
  return true;
}

bool RealOpenWithShell(HWND owner, const std::wstring& path) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = owner;
  info.lpFile = path.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace

StoreUi& CurrentStoreUi() {
  static StoreUi ui;
  return ui;
}

int StoreMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  const StoreUi& ui = CurrentStoreUi();
  if (ui.messageBox) return ui.messageBox(owner, text, caption, type);
  return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

bool VolumeSupportsStreams(const std::wstring& path) {
  const std::wstring full = FullPath(path);
  std::vector<wchar_t> root(full.size() + 2, L'\0');
  if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return true;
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

bool ConfirmOpenUnmarked(HWND window, const std::wstring& path) {
  if (!VolumeSupportsStreams(path))
    return StoreMessageBox(window, store_msg::kConfirmOpenWithoutStreams, store_msg::kOpenCaption,
                           MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) == IDYES;
  StoreMessageBox(window, store_msg::kOpenCancelledNoMark, store_msg::kErrorCaption,
                  MB_OK | MB_ICONERROR);
  return false;
}

bool ChooseFile(HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                const std::wstring& filter, bool open) {
  if (path.size() >= kDialogPathCapacity) path.resize(kDialogPathCapacity - 1);
  const StoreUi& ui = CurrentStoreUi();
  const bool chosen = ui.chooseFile ? ui.chooseFile(owner, path, defaultExtension, filter, open)
                                    : RealChooseFile(owner, path, defaultExtension, filter, open);
  return chosen && !path.empty() && path.size() < kDialogPathCapacity;
}

bool SaveBufferAs(HWND owner, const std::wstring& suggestedName,
                  const std::wstring& defaultExtension, std::string_view bytes) {
  std::wstring path = suggestedName;
  LimitFileName(path);
  if (!ChooseFile(owner, path, defaultExtension, std::wstring(), false)) return true;
  if (!WriteFileBytes(path, bytes)) return false;
  if (!MarkFromInternet(path))
    StoreMessageBox(owner, store_msg::kSavedWithoutMark, store_msg::kSaveCaption,
                    MB_OK | MB_ICONWARNING);
  return true;
}

bool OpenInAttachmentFolder(HWND owner, const std::wstring& name, std::string_view bytes) {
  const StoreSettings& settings = CurrentStoreSettings();
  if (name.empty() || settings.AttachPath.empty() || !IsPlainFileName(name)) return false;
  std::wstring folder;
  if (!JoinPath(settings.DataFolder, settings.AttachPath, folder)) return false;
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
    swprintf(number, 32, L"%08lx%04x", GetTickCount(), (counter.fetch_add(1) & 0xFFFF));
    std::wstring temp;
    if (!JoinPath(settings.DataFolder, std::wstring(L"_") + number + L".tmp", temp)) return false;
    const bool written = WriteFileBytes(temp, bytes) &&
                         CopyFileW(temp.c_str(), target.c_str(), FALSE) != FALSE;
    DeleteFileW(temp.c_str());
    if (!written) return false;
  }
  if (!MarkFromInternet(target) && !ConfirmOpenUnmarked(owner, target)) {
    DeleteFileW(target.c_str());
    return true;
  }
  const StoreUi& ui = CurrentStoreUi();
  if (ui.openWithShell)
    ui.openWithShell(owner, target);
  else
    RealOpenWithShell(owner, target);
  return true;
}

}  // namespace velmo
