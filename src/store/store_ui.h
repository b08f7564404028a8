#pragma once
// The dialogs and shell calls that writing files from mail needs. The caller passes the
// real ones (shell/app_wiring.h: DialogStoreUi); tests and the console tool pass their own.
#include <windows.h>

#include <string>

namespace velmo {

class StoreUi {
 public:
  virtual ~StoreUi() = default;
  // A message box; returns the button pressed.
  virtual int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                          UINT type) = 0;
  // The open or save dialog starting at path (at most 255 characters); false when
  // cancelled. An empty filter means all files.
  virtual bool ChooseFile(HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                          const std::wstring& filter, bool open) = 0;
  // Opens the file with the shell's default verb.
  virtual bool OpenWithShell(HWND owner, const std::wstring& path) = 0;
};

}  // namespace velmo
