#pragma once
// Shared pieces of the settings tests: a private program folder, file helpers and a scripted
// user (messages recorded, passwords taken from a queue).
#include <windows.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "support/temp_folder.h"

namespace velmo::test {

inline std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes the low byte first after the FF FE mark: L'A' (0x0041) becomes 41 00.
inline std::string Utf16File(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

inline void WriteUtf16(const std::wstring& path, const std::wstring& text) {
  WriteBytes(path, Utf16File(text));
}

// The file's text without its byte-order mark; "<no BOM>" when it has none.
inline std::wstring ReadUtf16(const std::wstring& path) {
  const std::string bytes = ReadBytes(path);
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return L"<no BOM>";
  std::wstring text;
  // The bound i + 1 drops an odd last byte. Without the unsigned casts a byte such as 0x96 would
  // sign-extend and fill the high half with ones.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  return text;
}

// True for a directory as well.
inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Scripted answers in place of the message boxes and dialogs: pass `ui` where the
// protection asks.
class ScriptedUser {
 public:
  ScriptedUser() {
    ui.showMessage = [this](HWND, const std::wstring& text, const std::wstring&, UINT type) {
      messages.push_back(text);
      if ((type & MB_TYPEMASK) == MB_YESNO) return answerYes ? IDYES : IDNO;
      return IDOK;
    };
    ui.askMasterPassword = [this](HWND) -> std::optional<SecretString> {
      ++masterAsks;
      if (masterPasswords.empty()) return std::nullopt;
      std::wstring next = masterPasswords.front();
      masterPasswords.pop_front();
      return SecretString(next);
    };
    ui.askChange = [this](HWND, int currentMode, ProtectionChoice& choice) {
      shownMode = currentMode;
      if (!changeTo) return false;
      choice.mode = *changeTo;
      choice.newPassword = SecretString(newMasterPassword);
      return true;
    };
    ui.askProgramPassword = [this](const std::wstring& caption) -> std::optional<SecretString> {
      captions.push_back(caption);
      if (programPasswords.empty()) return std::nullopt;
      std::wstring next = programPasswords.front();
      programPasswords.pop_front();
      return SecretString(next);
    };
  }
  ScriptedUser(const ScriptedUser&) = delete;
  ScriptedUser& operator=(const ScriptedUser&) = delete;

  ProtectionUi ui;
  std::vector<std::wstring> messages;
  bool answerYes = true;
  std::deque<std::wstring> masterPasswords;
  int masterAsks = 0;
  std::optional<int> changeTo;
  std::wstring newMasterPassword;
  // Stays -1 until askChange has been called.
  int shownMode = -1;
  std::deque<std::wstring> programPasswords;
  std::vector<std::wstring> captions;
};

// The layers above the settings, played by the test: each hook that is set replaces the
// default step.
struct ScriptedSettingsPeers final : SettingsPeers {
  std::function<bool(MailBox&, int)> loadBox;
  std::function<bool(MailBox&, int, int)> saveBox;
  std::function<std::wstring(const MailBox&)> folderKey;
  std::function<bool(const MailBox&, int, int&, OptBytes&)> storedPosition;

  bool LoadAccountMail(MailBox& box, int index) override {
    return loadBox ? loadBox(box, index) : true;
  }
  bool SaveAccountMail(MailBox& box, int index, int listSaveMode) override {
    return saveBox ? saveBox(box, index, listSaveMode) : true;
  }
  bool StoredPosition(const MailBox& box, int index, int& lastNo, OptBytes& id) override {
    return storedPosition && storedPosition(box, index, lastNo, id);
  }
  std::optional<std::wstring> FolderKey(const MailBox& box) override {
    if (!folderKey) return std::nullopt;
    return folderKey(box);
  }
};

}  // namespace velmo::test
