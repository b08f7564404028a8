#pragma once
// Protection of the stored account passwords ("Pass", "SmtpPass"): a reversible legacy form,
// Windows data protection (DPAPI) or a master password; and the start-up password.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/secure.h"

namespace velmo {

struct IniFile;

enum ProtectionMode : int {
  kProtectionLegacy = 0,
  kProtectionDpapi = 1,
  kProtectionMaster = 2,
};

// The scheme's constants. Files written with other values cannot be read.
namespace protection_scheme {
// 15 ASCII characters; the check plaintext is these and their NUL (16 bytes).
inline constexpr char kCheckText[] = "VelmoPlus-Check";
inline constexpr wchar_t kDpapiDescription[] = L"Velmo Plus mail account credentials";
inline constexpr wchar_t kCheckEntropy[] = L"VelmoPlus protection check v1";
inline constexpr wchar_t kMasterCheckLabel[] = L"VelmoPlus master check v1";
inline constexpr wchar_t kContextPrefix[] = L"VelmoPlus-credential-v1|";
// PBKDF2-HMAC-SHA256 iterations (current recommendation for this hash).
inline constexpr uint32_t kPbkdf2Iterations = 600000;
inline constexpr wchar_t kStartupKey[] = L"VelmoStart";

inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kCheckBytes = 16;
inline constexpr size_t kMasterCheckBytes = 60;  // salt, nonce, tag, cipher text
inline constexpr size_t kMaxCheckValue = 2047;   // characters read
inline constexpr size_t kMaxNewCheckValue = 2043;
inline constexpr size_t kMinMasterPassword = 12;
inline constexpr size_t kMaxMasterPassword = 128;
inline constexpr size_t kMaxPassword = 4096;  // characters
inline constexpr size_t kMaxBlobBytes = 32768;
inline constexpr size_t kMaxBase64Text = 65536;
inline constexpr size_t kMaxLegacyBytes = 761;    // code-page bytes of a storable legacy password
inline constexpr size_t kMaxLegacyStored = 1023;  // characters of a readable legacy value
}  // namespace protection_scheme

// One per process. Created zero-filled, wiped at exit and before every unlock.
struct ProtectionState {
  int mode = kProtectionLegacy;
  bool unlocked = false;
  bool wipeOldEntries = false;  // erase every old "Pass"/"SmtpPass" entry at the next save
  std::array<uint8_t, 32> masterKey{};
  std::wstring checkValue;

  ProtectionState() = default;
  ~ProtectionState() { Wipe(); }
  ProtectionState(const ProtectionState& other) { *this = other; }
  ProtectionState& operator=(const ProtectionState& other);
  void Wipe();
};

ProtectionState& CurrentProtection();
// Back to the locked, zero state (at exit and before every unlock).
void WipeProtection();

// What the protection dialog's change form returns.
struct ProtectionChoice {
  int mode = kProtectionLegacy;
  SecretString newPassword;  // empty when none was typed
};

// The user-facing side, handed in by the caller: the program's dialogs (the wiring's, from
// DialogProtectionUi with its program password prompt), the console tool's answers or a
// test's script. A missing function answers "cancel".
// A message box: returns the button pressed (IDOK, IDYES, IDNO ...).
using ProtectionMessage = std::function<int(HWND owner, const std::wstring& text,
                                            const std::wstring& caption, UINT type)>;

struct ProtectionUi {
  ProtectionMessage showMessage;
  // Unlock form: the typed master password, or null on cancel.
  std::function<std::optional<SecretString>(HWND owner)> askMasterPassword;
  // Change form with the current mode preselected; false on cancel.
  std::function<bool(HWND owner, int currentMode, ProtectionChoice& choice)> askChange;
  // The program password prompt with its caption text ("起動"); null on cancel.
  std::function<std::optional<SecretString>(const std::wstring& captionText)> askProgramPassword;
};

// Reads "PasswordProtection" and "PasswordProtectionInfo" from the open settings and makes the
// stored passwords usable. False (after telling the user, except on cancel) when start-up must
// stop.
bool UnlockProtection(HWND window, const IniFile& ini, const ProtectionUi& ui);

// The context a stored password is bound to.
std::wstring PasswordContext(std::wstring_view section, std::wstring_view key,
                             std::wstring_view user);

// The password, "" for an empty value, or null (locked, wrong form for the mode, failed
// decryption, malformed plaintext).
std::optional<std::wstring> DecodeStoredPassword(std::wstring_view section, std::wstring_view key,
                                                 std::wstring_view user, std::wstring_view stored);
// The stored form in the mode in force, "" for an empty password, or null (locked, too long,
// not representable in the legacy form, crypto failure).
std::optional<std::wstring> EncodeStoredPassword(std::wstring_view section, std::wstring_view key,
                                                 std::wstring_view user,
                                                 std::wstring_view password);

// Builds the state and check value of a mode (master password needed for mode 2) and makes it
// the state in force; on failure the state is left as it was.
bool MakeCheckValue(int mode, const SecretString* masterPassword);

// The option page's command: asks for the new mode and saves the settings at once through
// save (normally SaveSettings). False when nothing changed or the change failed.
bool ChangeProtection(HWND window, const ProtectionUi& ui, const std::function<bool()>& save);

// Legacy obfuscation (also the form of the program password "pw").
std::optional<std::wstring> LegacyEncode(std::wstring_view password, std::wstring_view keyText);
std::optional<std::wstring> LegacyDecode(std::wstring_view stored, std::wstring_view keyText);

// Asks for the program password (stored legacy form "pw") with the caption text ("起動" at
// start, "表示" for the tray) until it is typed right; false on cancel. True at once when no
// password is stored.
bool AskProgramPassword(std::wstring_view storedPw, const std::wstring& captionText,
                        const ProtectionUi& ui);

// The start-up password check: reads "StertPass" and "pw" from the settings file of the
// program folder and asks until the right password is typed. False: the program must not
// start.
bool AskStartupPassword(const std::wstring& programFolder, const ProtectionUi& ui);

}  // namespace velmo
