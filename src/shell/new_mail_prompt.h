#pragma once
// The new-mail prompt (dialog 146): one modeless, always-on-top question made hidden at
// start and kept until exit. It answers to the main window it is attached to.
#include <windows.h>

#include "base/version.h"

namespace velmo {

inline constexpr wchar_t kNewMailPromptTitle[] = L"Velmo Plus Ver " VELMO_OWN_VERSION;

// Makes the prompt hidden; null when it could not be made (the program runs without it).
HWND CreateNewMailPrompt(HINSTANCE instance);
// The main window whose state the prompt keeps and whose account "はい" shows.
void AttachNewMailPrompt(HWND mainWindow);
// The prompt, or null before it was made and after exit.
HWND NewMailPromptWindow();

}  // namespace velmo
