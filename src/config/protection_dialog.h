#pragma once
// The protection dialog, built at run time from an in-memory template, in its two forms.
#include <windows.h>

#include <optional>
#include <vector>

#include "config/protection.h"
#include "config/secure.h"

namespace velmo {

// Control ids of the dialog (also used by tests that drive it).
enum ProtectionDialogId : int {
  kIdCurrentMode = 1001,
  kIdModeLegacy = 1002,
  kIdModeDpapi = 1003,
  kIdModeMaster = 1004,
  kIdPasswordLabel = 1005,
  kIdPassword = 1006,
  kIdConfirmLabel = 1007,
  kIdConfirm = 1008,
  kIdNote = 1009,
};

// Unlock form: the typed master password, or null on cancel.
std::optional<SecretString> ShowUnlockDialog(HWND owner);
// Change form with the current mode preselected; false on cancel. A typed new master password
// has passed the length and confirmation check; a refused one is told through showMessage.
bool ShowChangeDialog(HWND owner, int currentMode, ProtectionChoice& choice,
                      const ProtectionMessage& showMessage);

// The program's protection prompts: message boxes and the two forms above. The program
// password prompt is not here (the shell's wiring adds its dialog).
ProtectionUi DialogProtectionUi();

// The in-memory template of a form (exposed for tests).
std::vector<uint8_t> BuildProtectionDialogTemplate(bool changeForm);

}  // namespace velmo
