#include "shell/app_lifecycle.h"

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "shell/app_wiring.h"
#include "store/box_loaders.h"
#include "store/log_file.h"
#include "store/paths.h"
#include "store/store_error.h"

namespace velmo {

std::wstring ExecutableFolder() {
  wchar_t name[256] = {};
  const DWORD length = GetModuleFileNameW(nullptr, name, 255);
  if (length < 1 || length > 254) return std::wstring();
  std::wstring folder(name, length);
  const size_t cut = folder.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::wstring();
  folder.erase(cut + 1);
  if (folder.back() == L'/') folder.back() = L'\\';
  if (folder.size() > kMaxProgramFolder) return std::wstring();
  return folder;
}

StartupResult LoadSettingsAtStartup(HWND owner, const std::wstring& programFolder, BoxList& boxes) {
  StartupResult result;
  CurrentOptions().ProgramFolder = programFolder;
  if (!InitBoxList(boxes)) {
    result.failed = StartupStep::kBoxList;
    result.detail = L"out of memory";
    return result;
  }
  ProgramSettingsPeers peers;
  if (!LoadSettings(owner, boxes, peers)) {
    result.failed = StartupStep::kSettings;
    result.detail = LastSettingsError();
    return result;
  }
  result.ok = true;
  return result;
}

StartupResult LoadAtStartup(HWND owner, const std::wstring& programFolder, BoxList& boxes) {
  StartupResult result = LoadSettingsAtStartup(owner, programFolder, boxes);
  if (!result.ok) return result;
  if (!LoadFixedBoxes(boxes, LoadFixedBoxFile)) {
    result.failed = StartupStep::kFixedBoxes;
    result.detail =
        L"the save box, the send box or the address list cannot be loaded: " + LastStoreError();
    result.ok = false;
    WipeProtection();
  }
  return result;
}

void StartNewLog() {
  const Options& options = CurrentOptions();
  if (options.SocLog != 1) return;
  std::wstring path;
  if (JoinPath(options.DataFolder, kLogFileName, path)) DeleteFileW(path.c_str());
}

ExitSaveResult SaveAtExit(HWND owner, const BoxList& boxes,
                          const std::function<bool(ExitSaveStep failed)>& continueAfter) {
  ExitSaveResult result{true, true};
  auto failed = [&](ExitSaveStep step) {
    result.allSaved = false;
    if (continueAfter && !continueAfter(step)) result.proceed = false;
    return result.proceed;
  };
  if (!SaveFixedBoxes(boxes) && !failed(ExitSaveStep::kFixedBoxes)) return result;
  ProgramSettingsPeers peers;
  if (!SaveSettings(owner, boxes, true, peers)) failed(ExitSaveStep::kSettings);
  return result;
}

}  // namespace velmo
