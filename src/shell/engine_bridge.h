#pragma once
// The program's windows call the engine's start-up load and exit save through these, with
// the prompts of the wiring (app_wiring.h).
#include <windows.h>

#include <functional>
#include <memory>

#include "core/box_list.h"

namespace velmo {

class StartupLoad;

// The creation step's load: Begin reads the box list and the settings with the accounts
// (asking for the password); their mail, the fixed boxes and the address book are then read
// on a worker while the window builds its children, and Finish waits for them. The boxes are
// not touched in between. A false answer: start-up must stop without saving anything.
class DataLoadAtStart {
 public:
  DataLoadAtStart();
  ~DataLoadAtStart();
  DataLoadAtStart(const DataLoadAtStart&) = delete;
  DataLoadAtStart& operator=(const DataLoadAtStart&) = delete;
  bool Begin(HWND mainWindow, BoxList& boxes);
  bool Finish();

 private:
  std::unique_ptr<StartupLoad> load_;
};

// True when the settings file listed no account and one empty account was made.
bool FirstStart();
// "Velmo.log" of the data folder is deleted when SocLog is on: each run starts a new log.
void StartNewRunLog();

// The exit save of the data; after a failed step `askContinue` decides whether it goes on.
// False when the user chose to keep the program running.
bool SaveDataAtExit(HWND mainWindow, const BoxList& boxes,
                    const std::function<bool()>& askContinue);
// The fixed boxes alone (the save box after a copy, with AutoSave).
bool SaveFixedBoxesNow(const BoxList& boxes);
// A save outside the exit (AutoSave, first start).
bool SaveSettingsNow(HWND mainWindow, const BoxList& boxes);

// Frees the boxes and wipes the credential state at the end of the cleanup.
void ReleaseDataAtExit(BoxList& boxes);

// The program password for the window ("表示"): true when none is stored or it was typed.
bool AskWindowPassword(HWND mainWindow);
bool ProgramPasswordStored();

}  // namespace velmo
