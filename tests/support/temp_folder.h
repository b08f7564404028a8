#pragma once
// Private folders of the tests under the temporary folder, removed with everything in them;
// and the process-wide options reset to a program folder.
#include <string>

namespace velmo::test {

// %TEMP%\<stem>-<16 hex digits>\ (with the trailing backslash), made empty.
std::wstring MakeTempFolder(const std::wstring& stem = L"velmo-test");
// Removes a folder and everything below it; links are removed, never followed.
void RemoveTree(const std::wstring& folder);

// A MakeTempFolder for the life of the object.
class TempFolder {
 public:
  TempFolder() : path_(MakeTempFolder()) {}
  explicit TempFolder(const std::wstring& stem) : path_(MakeTempFolder(stem)) {}
  ~TempFolder() { test::RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }
  static void RemoveTree(const std::wstring& folder) { test::RemoveTree(folder); }

 private:
  std::wstring path_;
};

// Fresh default options whose program and data folder is `folder`.
void ResetOptions(const std::wstring& folder);

}  // namespace velmo::test
