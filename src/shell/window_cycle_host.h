#pragma once
// The window side of the cycle that needs no window state: the stepping and time-out timers
// on a window, the account password prompt (dialog 120 with "パスワードを一時的に記憶"),
// the questions and error boxes, and the sound at the end of an execute run. The main window
// derives from it and adds the status bar, the list updates and the notifications.
#include <windows.h>

#include "shell/cycle_ports.h"

namespace velmo {

class WindowCycleHost : public CycleHost {
 public:
  explicit WindowCycleHost(HWND window) : window_(window) {}

  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;
  bool AskAccountPassword(int box, bool forSmtp, const std::wstring& caption, SecretText& password,
                          bool& remember) override;
  bool Confirm(const std::wstring& caption, const std::wstring& text) override;
  void Warn(const std::wstring& caption, const std::wstring& text) override;
  void Inform(const std::wstring& caption, const std::wstring& text) override;
  // The error box when the run does not ignore the error; the status text is the caller's.
  void ReportError(const CycleError& error) override;
  // Plays the end-of-execute sound when the run asks for it.
  void RunEnded(const RunEnd& end) override;

 protected:
  HWND Window() const { return window_; }

 private:
  HWND window_;
};

// ExecEndSoundFile played asynchronously, or the information beep when it is empty or
// cannot be played.
void PlayExecEndSound(const std::wstring& soundFile);

}  // namespace velmo
