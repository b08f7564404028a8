#pragma once
// A folder of the test's own under the temporary folder, removed with everything in it when
// the object goes; and the process-wide options reset to a program folder.
#include <string>

namespace velmo::test {

class TempFolder {
 public:
  // %TEMP%\<stem>-<process id>-<current test's name>\ (with the trailing backslash).
  explicit TempFolder(const std::wstring& stem);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

// Removes a folder and everything below it.
void RemoveFolderTree(const std::wstring& folder);
// Fresh default options whose program and data folder is `folder`.
void ResetOptions(const std::wstring& folder);

}  // namespace velmo::test
