#include "shell/engine_bridge.h"

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "shell/app_wiring.h"
#include "store/box_loaders.h"
#include "ui/dialogs/password_dialog.h"

namespace velmo {
namespace {

HWND g_promptOwner = nullptr;

std::optional<SecretString> AskProgramPasswordWithPrompt(const std::wstring& captionText) {
  PasswordPromptRequest request;
  request.Owner = g_promptOwner && IsWindowVisible(g_promptOwner) ? g_promptOwner : nullptr;
  request.CaptionText = captionText;
  std::optional<PasswordPromptAnswer> answer = ShowPasswordPrompt(request);
  if (!answer) return std::nullopt;
  return std::move(answer->Password);
}

}  // namespace

void InstallProgramDialogs(HWND mainWindow) {
  g_promptOwner = mainWindow;
  CurrentProtectionUi().askProgramPassword = AskProgramPasswordWithPrompt;
}

bool LoadDataAtStart(HWND mainWindow, BoxList& boxes) {
  if (!InitBoxList(boxes)) return false;
  ProgramSettingsPeers peers;
  if (!LoadSettings(mainWindow, boxes, peers)) return false;
  return LoadFixedBoxes(boxes, LoadFixedBoxFile);
}

bool FirstStart() { return SettingsFirstStart(); }

bool SaveFixedBoxesAtExit(const BoxList& boxes) { return SaveFixedBoxes(boxes); }

bool SaveSettingsAtExit(HWND mainWindow, const BoxList& boxes) {
  ProgramSettingsPeers peers;
  return SaveSettings(mainWindow, boxes, true, peers);
}

bool SaveSettingsNow(HWND mainWindow, const BoxList& boxes) {
  ProgramSettingsPeers peers;
  return SaveSettings(mainWindow, boxes, false, peers);
}

void ReleaseDataAtExit(BoxList& boxes) {
  boxes.Boxes.clear();
  boxes.AddressList.reset();
  WipeProtection();
}

bool AskWindowPassword() { return AskProgramPassword(CurrentOptions().pw, L"表示"); }

bool ProgramPasswordStored() { return !CurrentOptions().pw.empty(); }

}  // namespace velmo
