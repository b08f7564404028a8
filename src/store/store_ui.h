#pragma once
// The dialogs and shell calls of the storage layer. Each hook may be replaced (tests, the
// console tool); an empty hook means the real Windows dialog or call.
#include <windows.h>

#include <functional>
#include <string>

namespace velmo {

struct StoreUi {
  std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)>
      messageBox;
  std::function<bool(HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                     const std::wstring& filter, bool open)>
      chooseFile;
  // Opens the file with the shell's default verb.
  std::function<bool(HWND owner, const std::wstring& path)> openWithShell;
};

StoreUi& CurrentStoreUi();

// Through the hook, or MessageBoxW.
int StoreMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

}  // namespace velmo
