#include "shell/engine_bridge.h"

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "shell/app_lifecycle.h"
#include "shell/app_wiring.h"
#include "shell/frame_messages.h"
#include "store/box_loaders.h"

namespace velmo {
DataLoadAtStart::DataLoadAtStart() : load_(std::make_unique<StartupLoad>()) {}
// Defaulted here because the header only forward-declares StartupLoad, and unique_ptr needs the
// complete type to delete it.
DataLoadAtStart::~DataLoadAtStart() = default;

bool DataLoadAtStart::Begin(HWND mainWindow, BoxList& boxes) {
  return load_
      ->Begin(mainWindow, CurrentOptions().ProgramFolder, boxes, ProgramProtectionUi(mainWindow))
      .ok;
}

bool DataLoadAtStart::Finish() { return load_->Finish().ok; }

void StartNewRunLog() { StartNewLog(); }

bool FirstStart() { return SettingsFirstStart(); }

bool SaveDataAtExit(HWND mainWindow, const BoxList& boxes,
                    const std::function<bool()>& askContinue) {
  // The failed step is not passed on, so askContinue puts the same question whichever step failed.
  return SaveAtExit(mainWindow, boxes, [&askContinue](ExitSaveStep) { return askContinue(); })
      .proceed;
}

bool SaveFixedBoxesNow(const BoxList& boxes) { return SaveFixedBoxes(boxes); }

bool SaveSettingsNow(HWND mainWindow, const BoxList& boxes) {
  ProgramSettingsPeers peers;
  return SaveSettings(mainWindow, boxes, false, peers);
}

void ReleaseDataAtExit(BoxList& boxes) {
  boxes.Boxes.clear();
  boxes.AddressList.reset();
  WipeProtection();
}

bool AskWindowPassword(HWND mainWindow) {
  return AskProgramPassword(CurrentOptions().pw, frame_msg::kWindowPasswordCaption,
                            ProgramProtectionUi(mainWindow));
}

bool ProgramPasswordStored() { return !CurrentOptions().pw.empty(); }

}  // namespace velmo
