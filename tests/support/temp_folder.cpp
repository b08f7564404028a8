#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "config/options.h"

namespace velmo::test {

TempFolder::TempFolder(const std::wstring& stem) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring name;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    for (const char* c = info->name(); *c; ++c) name += static_cast<wchar_t>(*c);
  path_ = std::wstring(temp) + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name +
          L"\\";
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveFolderTree(path_); }

void RemoveFolderTree(const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((base + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      // A link is removed, never followed.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        RemoveDirectoryW((base + name).c_str());
      else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolderTree(base + name);
      else
        DeleteFileW((base + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(base.c_str());
}

void ResetOptions(const std::wstring& folder) {
  CurrentOptions() = Options{};
  CurrentOptions().ProgramFolder = folder;
  CurrentOptions().DataFolder = folder;
}

}  // namespace velmo::test
