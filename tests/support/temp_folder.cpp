#include "support/temp_folder.h"

#include <windows.h>

#include "config/options.h"
#include "store/file_util.h"

namespace velmo::test {

std::wstring MakeTempFolder(const std::wstring& stem) {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  const std::wstring folder = std::wstring(base) + stem + L"-" + GuidHex16() + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void RemoveTree(const std::wstring& folder) {
  std::wstring root = folder;
  if (!root.empty() && root.back() != L'\\') root.push_back(L'\\');
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((root + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = root + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(root.c_str());
}

void ResetOptions(const std::wstring& folder) {
  CurrentOptions() = Options{};
  CurrentOptions().ProgramFolder = folder;
  CurrentOptions().DataFolder = folder;
}

}  // namespace velmo::test
