#pragma once
// The password prompt (dialog 120) shared by the start-up password, the window password and
// the account passwords. Only one is open at a time.
#include <windows.h>

#include <optional>
#include <string>

#include "config/secure.h"

namespace velmo {

struct PasswordPromptRequest {
  HWND Owner = nullptr;
  std::wstring CaptionText;    // "起動", "表示" or the account name
  bool AccountPrompt = false;  // shows the "remember" check box, pre-checked
};

struct PasswordPromptAnswer {
  SecretString Password;
  bool Remember = false;
};

// The typed password, or null on cancel, on close, and when another prompt is already open
// (that one is brought to the front instead).
std::optional<PasswordPromptAnswer> ShowPasswordPrompt(const PasswordPromptRequest& request);

// "Velmo Plus - [caption]" with "名称未設定" for an account without a name.
std::wstring PasswordPromptTitle(const std::wstring& captionText, bool accountPrompt);

}  // namespace velmo
