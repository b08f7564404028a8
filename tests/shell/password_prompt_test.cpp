// The password prompt (dialog 120), driven from a timer while it runs modally.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "res/resource_ids.h"
#include "ui/dialogs/password_dialog.h"

namespace velmo {
namespace {

// Runs the modal password prompt and drives it from inside its own message loop. RunPrompt points
// g_seen at the test's record and starts a timer; ShowPasswordPrompt then blocks while its loop
// delivers the ticks to Drive. Drive finds the dialog, records what it shows, tries a second
// prompt and posts OK or Cancel so that the blocked call returns. It all happens on one thread, so
// g_seen needs no lock, but it must be set before the timer starts and cleared only after the
// prompt has returned.
struct Seen {
  std::wstring title;
  bool rememberVisible = false;
  bool rememberChecked = false;
  bool secondPromptRefused = false;
  const wchar_t* typed = nullptr;  // null: press Cancel
  bool done = false;
};
Seen* g_seen = nullptr;

BOOL CALLBACK MatchPrompt(HWND window, LPARAM param) {
  // The prompt is recognised by its password field; TRUE passes over the thread's other windows
  // and goes on.
  if (!GetDlgItem(window, IDC_PASSWORD_EDIT)) return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

HWND FindPrompt() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchPrompt, reinterpret_cast<LPARAM>(&found));
  return found;
}

void CALLBACK Drive(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND prompt = FindPrompt();
  // A tick may come before the dialog exists, so the timer runs on until one finds it.
  if (!prompt || g_seen->done) return;
  // Set before the work below, so a tick that arrives during the nested prompt call returns at
  // once.
  g_seen->done = true;
  KillTimer(nullptr, timer);
  wchar_t title[128] = {};
  GetWindowTextW(prompt, title, 128);
  g_seen->title = title;
  HWND remember = GetDlgItem(prompt, IDC_PASSWORD_REMEMBER);
  // The box's own visibility: the dialog may not be on screen yet on a busy machine.
  g_seen->rememberVisible =
      remember && (GetWindowLongPtrW(remember, GWL_STYLE) & WS_VISIBLE) != 0;
  g_seen->rememberChecked = IsDlgButtonChecked(prompt, IDC_PASSWORD_REMEMBER) == BST_CHECKED;
  PasswordPromptRequest again;
  again.CaptionText = L"表示";
  g_seen->secondPromptRefused = !ShowPasswordPrompt(again).has_value();
  if (g_seen->typed) {
    SetDlgItemTextW(prompt, IDC_PASSWORD_EDIT, g_seen->typed);
    // Posted rather than sent, so Drive returns before the dialog handles the button.
    PostMessageW(prompt, WM_COMMAND, IDOK, 0);
  } else {
    PostMessageW(prompt, WM_COMMAND, IDCANCEL, 0);
  }
}

std::optional<PasswordPromptAnswer> RunPrompt(const PasswordPromptRequest& request, Seen& seen) {
  g_seen = &seen;
  // Without a window the id argument is ignored, and only the returned id can stop the timer.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, Drive);
  std::optional<PasswordPromptAnswer> answer = ShowPasswordPrompt(request);
  // Needed when the prompt returned without Drive having found it.
  KillTimer(nullptr, timer);
  g_seen = nullptr;
  return answer;
}

TEST(PasswordPrompt, StartupPromptHasNoRememberBoxAndReturnsTheText) {
  PasswordPromptRequest request;
  request.CaptionText = L"起動";
  Seen seen;
  seen.typed = L"secret pass";
  const std::optional<PasswordPromptAnswer> answer = RunPrompt(request, seen);
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.title, L"Velmo Plus - [起動]");
  EXPECT_FALSE(seen.rememberVisible);
  EXPECT_TRUE(seen.secondPromptRefused);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Password.str(), L"secret pass");
  EXPECT_FALSE(answer->Remember);
}

TEST(PasswordPrompt, AccountPromptOffersRememberAndCancelFails) {
  PasswordPromptRequest request;
  request.AccountPrompt = true;  // an account without a name
  Seen seen;
  const std::optional<PasswordPromptAnswer> answer = RunPrompt(request, seen);
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.title, L"Velmo Plus - [名称未設定]");
  EXPECT_TRUE(seen.rememberVisible);
  EXPECT_TRUE(seen.rememberChecked);
  EXPECT_FALSE(answer.has_value());

  Seen typed;
  typed.typed = L"x";
  request.CaptionText = L"Work";
  const std::optional<PasswordPromptAnswer> remembered = RunPrompt(request, typed);
  EXPECT_EQ(typed.title, L"Velmo Plus - [Work]");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_TRUE(remembered->Remember);
}

}  // namespace
}  // namespace velmo
