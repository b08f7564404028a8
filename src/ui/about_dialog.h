#pragma once
// The About box, built in memory.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

// False when the dialog could not be created (the caller tells the user).
bool ShowAboutDialog(HWND owner);

// "Velmo Plus Ver … (64bit) (UNICODE)" for the running build, then the credits.
std::wstring AboutText();
std::vector<uint8_t> BuildAboutTemplate();

}  // namespace velmo
