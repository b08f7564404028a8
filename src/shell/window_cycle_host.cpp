#include "shell/window_cycle_host.h"

#include <mmsystem.h>

#include "config/options.h"
#include "ui/dialogs/password_dialog.h"
#include "ui/message_box_owner.h"

namespace velmo {

// The leading :: is needed because the member hides the Win32 function of the same name. With no
// callback, ticks arrive as WM_TIMER, and setting an id again replaces its timer.
void WindowCycleHost::SetTimer(int id, unsigned milliseconds) {
  ::SetTimer(window_, static_cast<UINT_PTR>(id), milliseconds, nullptr);
}

void WindowCycleHost::KillTimer(int id) { ::KillTimer(window_, static_cast<UINT_PTR>(id)); }

namespace {

// GCC 12 takes the optional inside a moved SecretText for maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void TakeSecret(SecretText& target, const std::wstring& text) { target = SecretText(text); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

bool WindowCycleHost::AskAccountPassword(int, bool, const std::wstring& caption,
                                         SecretText& password, bool& remember) {
  PasswordPromptRequest request;
  request.Owner = window_;
  request.CaptionText = caption;
  request.AccountPrompt = true;
  std::optional<PasswordPromptAnswer> answer = ShowPasswordPrompt(request);
  // Cancelling leaves password and remember as the caller passed them.
  if (!answer) return false;
  TakeSecret(password, answer->Password.str());
  remember = answer->Remember;
  return true;
}

bool WindowCycleHost::Confirm(const std::wstring& caption, const std::wstring& text) {
  return CentredMessageBox(FrontOwner(window_), text.c_str(), caption.c_str(),
                           MB_YESNO | MB_ICONWARNING) == IDYES;
}

void WindowCycleHost::Warn(const std::wstring& caption, const std::wstring& text) {
  CentredMessageBox(FrontOwner(window_), text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

void WindowCycleHost::Inform(const std::wstring& caption, const std::wstring& text) {
  CentredMessageBox(FrontOwner(window_), text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

void WindowCycleHost::ReportError(const CycleError& error) {
  if (!error.showBox) return;
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  CentredMessageBox(FrontOwner(window_), error.text.c_str(), error.caption.c_str(),
                    MB_OK | MB_ICONERROR);
}

void WindowCycleHost::RunEnded(const RunEnd& end) {
  if (end.playExecEndSound) PlayExecEndSound(CurrentOptions().ExecEndSoundFile);
}

void PlayExecEndSound(const std::wstring& soundFile) {
  // SND_NODEFAULT keeps Windows from playing its default sound for a missing file; the call fails
  // instead and the beep follows.
  if (soundFile.empty() || !sndPlaySoundW(soundFile.c_str(), SND_ASYNC | SND_NODEFAULT))
    MessageBeep(MB_ICONASTERISK);
}

}  // namespace velmo
