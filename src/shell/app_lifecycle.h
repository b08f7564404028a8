#pragma once
// What start-up and exit do with the settings and the mail, without any window: the program
// folder, the load of the settings, the accounts with their mail, the fixed boxes and the
// address book, and the exit save. The main window and velmo-tool call the same functions;
// the dialogs they need (master password, questions) are installed by the caller first.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/protection.h"
#include "core/box_list.h"

namespace velmo {

// Longest program folder, trailing backslash included.
inline constexpr size_t kMaxProgramFolder = 192;

// The folder of the running executable with a trailing backslash; empty when the module
// name is unusable (1 to 254 characters) or the folder is longer than kMaxProgramFolder.
std::wstring ExecutableFolder();

enum class StartupStep { kNone, kBoxList, kSettings, kFixedBoxes };

struct StartupResult {
  bool ok = false;
  StartupStep failed = StartupStep::kNone;
  std::wstring detail;  // English, for the log and the console (the settings' own reason)
};

// Builds the box list with its two fixed entries, loads the settings and accounts with
// their mail from `programFolder`, then the save box, the send box and "Address.lst". On a
// failure after the settings were unlocked the protection keys are wiped again. The
// password questions and messages go through ui.
StartupResult LoadAtStartup(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                            const ProtectionUi& ui);
// Its first half: the box list, the settings and the accounts with their mail.
StartupResult LoadSettingsAtStartup(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                                    const ProtectionUi& ui);

// LoadAtStartup in two halves, so that the main window builds its children while the mail is
// read (with a large box that reading is most of the start). Begin loads the box list, the
// settings and the accounts, asking for the password if it must, then reads the accounts'
// mail, the fixed boxes and "Address.lst" on a worker thread. Finish waits for the worker and
// gives what LoadAtStartup would have given. In between nothing may touch the box list.
class StartupLoad {
 public:
  StartupLoad() = default;
  ~StartupLoad();
  StartupLoad(const StartupLoad&) = delete;
  StartupLoad& operator=(const StartupLoad&) = delete;

  StartupResult Begin(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                      const ProtectionUi& ui);
  StartupResult Finish();

 private:
  void LoadMail();

  BoxList* boxes_ = nullptr;
  std::vector<int> accounts_;  // whose mail is still to be read
  StartupResult result_;
  bool mailPending_ = false;
  std::thread worker_;
};

// Each run starts a new log: "Velmo.log" of the data folder is deleted when SocLog is on.
void StartNewLog();

enum class ExitSaveStep { kFixedBoxes, kSettings };

struct ExitSaveResult {
  bool allSaved = false;  // every step succeeded
  bool proceed = false;   // the exit goes on (all saved, or the caller chose to go on)
};

// The exit save of the data: the address book and both fixed boxes, then the settings with
// every account's mail. After a failed step `continueAfter` decides whether the exit goes on
// (the program asks "保存に失敗しました\n終了処理を続行しますか？"; an empty function goes on).
ExitSaveResult SaveAtExit(HWND owner, const BoxList& boxes,
                          const std::function<bool(ExitSaveStep failed)>& continueAfter);

}  // namespace velmo
