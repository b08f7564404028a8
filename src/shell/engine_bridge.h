#pragma once
// The one place where the program's windows call the engine's start-up load and exit save,
// and install the dialogs the engine asks through.
#include <windows.h>

#include "core/box_list.h"

namespace velmo {

// The prompts the engine asks through (the program password prompt, dialog 120).
void InstallProgramDialogs(HWND mainWindow);

// The creation step's load: box list, settings with the accounts and their mail, the fixed
// boxes and the address book. False: start-up must stop without saving anything.
bool LoadDataAtStart(HWND mainWindow, BoxList& boxes);
// True when the settings file listed no account and one empty account was made.
bool FirstStart();

// Exit save, step by step so the window can ask between them.
bool SaveFixedBoxesAtExit(const BoxList& boxes);
bool SaveSettingsAtExit(HWND mainWindow, const BoxList& boxes);
// A save outside the exit (AutoSave, first start).
bool SaveSettingsNow(HWND mainWindow, const BoxList& boxes);

// Frees the boxes and wipes the credential state at the end of the cleanup.
void ReleaseDataAtExit(BoxList& boxes);

// The program password for the window ("表示"): true when none is stored or it was typed.
bool AskWindowPassword();
bool ProgramPasswordStored();

}  // namespace velmo
