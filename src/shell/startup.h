#pragma once
// The process's life: single instance, program folder, start-up password, platform set-up,
// the window classes, the main window, the message loop and the final clean-up.
#include <windows.h>

#include <optional>
#include <string>

namespace velmo {

// The whole run; always 0.
int RunProgram(HINSTANCE instance, const wchar_t* commandLineTail, int showCommand);

// The program folder of a module path: cut after the last "\" or "/"; the path must have
// 1 to 254 characters and the folder at most 192. Null when it breaks a rule.
std::optional<std::wstring> ProgramFolderFromModulePath(const std::wstring& modulePath);

// A second instance: hands the command line to the running one (WM_COPYDATA, or
// WM_ACTIVATE_INSTANCE when empty). False when no main window was found.
bool HandOverToRunningInstance(const std::wstring& commandLine);

// One message through the accelerator routing; true when an accelerator or the new-mail
// prompt consumed it.
bool RouteAccelerator(MSG& msg);

}  // namespace velmo
