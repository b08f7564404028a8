#include "config/protection.h"

#include <climits>

#include "config/crypto.h"
#include "config/ini_file.h"
#include "config/messages.h"

namespace velmo {
namespace {

namespace scheme = protection_scheme;
static_assert(sizeof(scheme::kCheckText) == scheme::kCheckBytes, "15 characters and a NUL");

constexpr wchar_t kGeneral[] = L"GENERAL";
constexpr wchar_t kSettingsFileName[] = L"Velmo.ini";
constexpr wchar_t kCheckPrefixDpapi[] = L"D1:";
constexpr wchar_t kCheckPrefixMaster[] = L"M1:";
constexpr wchar_t kStoredPrefixDpapi[] = L"!D1:";
constexpr wchar_t kStoredPrefixMaster[] = L"!M1:";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

const uint8_t* CheckPlaintext() { return reinterpret_cast<const uint8_t*>(scheme::kCheckText); }

bool IsCheckPlaintext(const SecretBytes& data) {
  if (data.size() != scheme::kCheckBytes) return false;
  for (size_t i = 0; i < scheme::kCheckBytes; ++i)
    if (data[i] != CheckPlaintext()[i]) return false;
  return true;
}

// UTF-16LE bytes, with or without the terminating NUL, in a buffer that wipes itself.
SecretBytes Utf16Bytes(std::wstring_view text, bool withNul) {
  SecretBytes bytes((text.size() + (withNul ? 1 : 0)) * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>((text[i] >> 8) & 0xFF);
  }
  return bytes;  // the NUL, when wanted, is already zero
}

// A decrypted password: a NUL-terminated UTF-16 string of 2 ... 8194 bytes, no earlier NUL.
std::optional<std::wstring> PasswordFromPlaintext(const SecretBytes& data) {
  const size_t size = data.size();
  if (size < 2 || size > (scheme::kMaxPassword + 1) * 2 || size % 2 != 0) return std::nullopt;
  const size_t count = size / 2;
  std::wstring text;
  text.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const wchar_t c = static_cast<wchar_t>(data[2 * i] | data[2 * i + 1] << 8);
    if ((c == 0) != (i + 1 == count)) {
      WipeString(text);
      return std::nullopt;
    }
    if (c != 0) text += c;
  }
  return text;
}

SecretBytes ToSystemBytes(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX / 4) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  SecretBytes bytes(static_cast<size_t>(needed));
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, reinterpret_cast<char*>(bytes.data()), needed,
                      nullptr, nullptr);
  return bytes;
}

std::wstring FromSystemBytes(const uint8_t* data, size_t size) {
  if (size == 0 || size > INT_MAX) return {};
  const char* chars = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  const int needed = MultiByteToWideChar(CP_ACP, 0, chars, length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring text(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, chars, length, text.data(), needed);
  return text;
}

bool LegacyDigest(std::wstring_view keyText, uint8_t* digest) {
  SecretBytes key = ToSystemBytes(keyText);
  return crypto::Md5(key.data(), key.size(), digest);
}

std::optional<SecretBytes> DecodeBase64(std::wstring_view text) {
  return crypto::Base64Decode(text, scheme::kMaxBase64Text, scheme::kMaxBlobBytes);
}

bool DeriveMasterKey(const std::wstring& password, const uint8_t* salt, uint8_t* key) {
  if (password.size() > scheme::kMaxMasterPassword) return false;
  SecretBytes bytes = Utf16Bytes(password, false);
  return crypto::Pbkdf2Sha256(bytes.data(), bytes.size(), salt, scheme::kSaltBytes,
                              scheme::kPbkdf2Iterations, key, crypto::kKeyBytes);
}

bool VerifyDpapiCheck(std::wstring_view info) {
  if (!StartsWith(info, kCheckPrefixDpapi)) return false;
  auto blob = DecodeBase64(info.substr(3));
  if (!blob) return false;
  SecretBytes plain;
  const std::vector<uint8_t> encrypted(blob->data(), blob->data() + blob->size());
  return crypto::DpapiUnprotect(encrypted, crypto::Utf16WithNul(scheme::kCheckEntropy), plain) &&
         IsCheckPlaintext(plain);
}

// On success the derived key is left in key; otherwise key is zeroed.
bool VerifyMasterCheck(std::wstring_view info, const std::wstring& password, uint8_t* key) {
  WipeMemory(key, crypto::kKeyBytes);
  if (!StartsWith(info, kCheckPrefixMaster)) return false;
  auto data = DecodeBase64(info.substr(3));
  if (!data || data->size() != scheme::kMasterCheckBytes) return false;
  const uint8_t* salt = data->data();
  const uint8_t* nonce = salt + scheme::kSaltBytes;
  const uint8_t* tag = nonce + crypto::kNonceBytes;
  const uint8_t* cipher = tag + crypto::kTagBytes;
  const std::vector<uint8_t> aad = crypto::Utf16WithNul(scheme::kMasterCheckLabel);
  SecretBytes plain(scheme::kCheckBytes);
  const bool ok = DeriveMasterKey(password, salt, key) &&
                  crypto::AesGcmDecrypt(key, nonce, aad.data(), aad.size(), cipher,
                                        scheme::kCheckBytes, tag, plain.data()) &&
                  IsCheckPlaintext(plain);
  if (!ok) WipeMemory(key, crypto::kKeyBytes);
  return ok;
}

std::optional<std::wstring> DecodeDpapiPassword(std::wstring_view body,
                                                const std::wstring& context) {
  auto blob = DecodeBase64(body);
  if (!blob) return std::nullopt;
  const std::vector<uint8_t> encrypted(blob->data(), blob->data() + blob->size());
  SecretBytes plain;
  if (!crypto::DpapiUnprotect(encrypted, crypto::Utf16WithNul(context), plain)) return std::nullopt;
  return PasswordFromPlaintext(plain);
}

std::optional<std::wstring> DecodeMasterPassword(std::wstring_view body,
                                                 const std::wstring& context, const uint8_t* key) {
  auto data = DecodeBase64(body);
  constexpr size_t kHead = crypto::kNonceBytes + crypto::kTagBytes;
  if (!data || data->size() < kHead + 2) return std::nullopt;
  const size_t size = data->size() - kHead;
  const std::vector<uint8_t> aad = crypto::Utf16WithNul(context);
  SecretBytes plain(size);
  if (!crypto::AesGcmDecrypt(key, data->data(), aad.data(), aad.size(), data->data() + kHead, size,
                             data->data() + crypto::kNonceBytes, plain.data()))
    return std::nullopt;
  return PasswordFromPlaintext(plain);
}

std::optional<std::wstring> EncodeDpapiPassword(const SecretBytes& plain,
                                                const std::wstring& context) {
  std::vector<uint8_t> blob;
  if (!crypto::DpapiProtect(plain.data(), plain.size(), scheme::kDpapiDescription,
                            crypto::Utf16WithNul(context), blob) ||
      blob.size() > scheme::kMaxBlobBytes)
    return std::nullopt;
  return kStoredPrefixDpapi + crypto::Base64Encode(blob.data(), blob.size());
}

std::optional<std::wstring> EncodeMasterPassword(const SecretBytes& plain,
                                                 const std::wstring& context, const uint8_t* key) {
  constexpr size_t kHead = crypto::kNonceBytes + crypto::kTagBytes;
  std::vector<uint8_t> out(kHead + plain.size());
  const std::vector<uint8_t> aad = crypto::Utf16WithNul(context);
  if (!crypto::RandomBytes(out.data(), crypto::kNonceBytes) ||
      !crypto::AesGcmEncrypt(key, out.data(), aad.data(), aad.size(), plain.data(), plain.size(),
                             out.data() + kHead, out.data() + crypto::kNonceBytes))
    return std::nullopt;
  return kStoredPrefixMaster + crypto::Base64Encode(out.data(), out.size());
}

int Show(const ProtectionUi& ui, HWND owner, const wchar_t* text, const wchar_t* caption,
         UINT type) {
  return ui.showMessage ? ui.showMessage(owner, text, caption, type) : IDCANCEL;
}

}  // namespace

ProtectionState& ProtectionState::operator=(const ProtectionState& other) {
  if (this == &other) return *this;
  Wipe();
  mode = other.mode;
  unlocked = other.unlocked;
  wipeOldEntries = other.wipeOldEntries;
  masterKey = other.masterKey;
  checkValue = other.checkValue;
  return *this;
}

void ProtectionState::Wipe() {
  mode = kProtectionLegacy;
  unlocked = false;
  wipeOldEntries = false;
  WipeMemory(masterKey.data(), masterKey.size());
  WipeString(checkValue);
}

ProtectionState& CurrentProtection() {
  static ProtectionState state;
  return state;
}

void WipeProtection() { CurrentProtection().Wipe(); }

bool UnlockProtection(HWND window, const IniFile& ini, const ProtectionUi& ui) {
  const int mode = IniGetInt(ini, kGeneral, L"PasswordProtection", kProtectionLegacy);
  std::wstring info =
      IniGetBuffer(ini, kGeneral, L"PasswordProtectionInfo", L"", scheme::kMaxCheckValue + 1);
  ProtectionState& state = CurrentProtection();
  if (mode == kProtectionMaster && state.unlocked && state.mode == kProtectionMaster &&
      state.checkValue == info)
    return true;

  WipeProtection();
  state.mode = mode;
  bool ok = false;
  if (mode == kProtectionLegacy) {
    ok = info.empty();
  } else if (mode == kProtectionDpapi) {
    ok = VerifyDpapiCheck(info);
  } else if (mode == kProtectionMaster) {
    for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
      std::optional<SecretString> typed =
          ui.askMasterPassword ? ui.askMasterPassword(window) : std::nullopt;
      if (!typed) {
        WipeProtection();
        return false;
      }
      ok = VerifyMasterCheck(info, typed->str(), state.masterKey.data());
      if (!ok && attempt < 3)
        Show(ui, window, msg::kWrongMasterPassword, msg::kAppCaption, MB_OK | MB_ICONWARNING);
    }
  }
  if (!ok) {
    WipeProtection();
    Show(ui, window, msg::kUnlockFailed, msg::kAppCaption, MB_OK | MB_ICONERROR);
    return false;
  }
  state.unlocked = true;
  state.wipeOldEntries = mode != kProtectionLegacy;
  state.checkValue = std::move(info);
  return true;
}

std::wstring PasswordContext(std::wstring_view section, std::wstring_view key,
                             std::wstring_view user) {
  std::wstring context = scheme::kContextPrefix;
  context += section;
  context += L'|';
  context += key;
  context += L'|';
  context += user;
  return context;
}

std::optional<std::wstring> LegacyEncode(std::wstring_view password, std::wstring_view keyText) {
  if (password.empty()) return std::wstring();
  SecretBytes bytes = ToSystemBytes(password);
  if (bytes.empty() || bytes.size() > scheme::kMaxLegacyBytes) return std::nullopt;
  uint8_t digest[crypto::kMd5Bytes];
  if (!LegacyDigest(keyText, digest)) return std::nullopt;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= digest[i % crypto::kMd5Bytes];
  WipeMemory(digest, sizeof(digest));
  std::wstring stored = L"=" + crypto::Base64Encode(bytes.data(), bytes.size());
  // A character the code page cannot hold would come back changed.
  std::optional<std::wstring> back = LegacyDecode(stored, keyText);
  const bool same = back && *back == password;
  if (back) WipeString(*back);
  if (!same) return std::nullopt;
  return stored;
}

std::optional<std::wstring> LegacyDecode(std::wstring_view stored, std::wstring_view keyText) {
  if (stored.empty()) return std::wstring();
  const bool xorForm = stored.front() == L'=';
  auto data = DecodeBase64(xorForm ? stored.substr(1) : stored);
  if (!data) return std::nullopt;
  size_t length = data->size();
  if (xorForm) {
    uint8_t digest[crypto::kMd5Bytes];
    if (!LegacyDigest(keyText, digest)) return std::nullopt;
    for (size_t i = 0; i < data->size(); ++i) (*data)[i] ^= digest[i % crypto::kMd5Bytes];
    WipeMemory(digest, sizeof(digest));
    for (length = 0; length < data->size() && (*data)[length] != 0;) ++length;
  } else {
    for (length = 0; length < data->size() && (*data)[length] != 0; ++length)
      (*data)[length] = static_cast<uint8_t>(~(*data)[length]);
  }
  return FromSystemBytes(data->data(), length);
}

std::optional<std::wstring> DecodeStoredPassword(std::wstring_view section, std::wstring_view key,
                                                 std::wstring_view user, std::wstring_view stored) {
  const ProtectionState& state = CurrentProtection();
  if (!state.unlocked) return std::nullopt;
  if (stored.empty()) return std::wstring();
  switch (state.mode) {
    case kProtectionLegacy:
      if (StartsWith(stored, kStoredPrefixDpapi) || StartsWith(stored, kStoredPrefixMaster) ||
          stored.size() > scheme::kMaxLegacyStored)
        return std::nullopt;
      return LegacyDecode(stored, user);
    case kProtectionDpapi:
      if (!StartsWith(stored, kStoredPrefixDpapi)) return std::nullopt;
      return DecodeDpapiPassword(stored.substr(4), PasswordContext(section, key, user));
    case kProtectionMaster:
      if (!StartsWith(stored, kStoredPrefixMaster)) return std::nullopt;
      return DecodeMasterPassword(stored.substr(4), PasswordContext(section, key, user),
                                  state.masterKey.data());
    default:
      return std::nullopt;
  }
}

std::optional<std::wstring> EncodeStoredPassword(std::wstring_view section, std::wstring_view key,
                                                 std::wstring_view user,
                                                 std::wstring_view password) {
  const ProtectionState& state = CurrentProtection();
  if (!state.unlocked) return std::nullopt;
  if (password.empty()) return std::wstring();
  if (password.size() > scheme::kMaxPassword) return std::nullopt;
  if (state.mode == kProtectionLegacy) return LegacyEncode(password, user);
  const SecretBytes plain = Utf16Bytes(password, true);
  const std::wstring context = PasswordContext(section, key, user);
  if (state.mode == kProtectionDpapi) return EncodeDpapiPassword(plain, context);
  if (state.mode == kProtectionMaster)
    return EncodeMasterPassword(plain, context, state.masterKey.data());
  return std::nullopt;
}

bool MakeCheckValue(int mode, const SecretString* masterPassword) {
  ProtectionState next;
  next.mode = mode;
  if (mode == kProtectionDpapi) {
    std::vector<uint8_t> blob;
    if (!crypto::DpapiProtect(CheckPlaintext(), scheme::kCheckBytes, scheme::kDpapiDescription,
                              crypto::Utf16WithNul(scheme::kCheckEntropy), blob))
      return false;
    next.checkValue = kCheckPrefixDpapi + crypto::Base64Encode(blob.data(), blob.size());
  } else if (mode == kProtectionMaster) {
    if (!masterPassword || masterPassword->size() < scheme::kMinMasterPassword ||
        masterPassword->size() > scheme::kMaxMasterPassword)
      return false;
    uint8_t data[scheme::kMasterCheckBytes];
    uint8_t* salt = data;
    uint8_t* nonce = salt + scheme::kSaltBytes;
    uint8_t* tag = nonce + crypto::kNonceBytes;
    uint8_t* cipher = tag + crypto::kTagBytes;
    const std::vector<uint8_t> aad = crypto::Utf16WithNul(scheme::kMasterCheckLabel);
    if (!crypto::RandomBytes(salt, scheme::kSaltBytes) ||
        !crypto::RandomBytes(nonce, crypto::kNonceBytes) ||
        !DeriveMasterKey(masterPassword->str(), salt, next.masterKey.data()) ||
        !crypto::AesGcmEncrypt(next.masterKey.data(), nonce, aad.data(), aad.size(),
                               CheckPlaintext(), scheme::kCheckBytes, cipher, tag))
      return false;
    next.checkValue = kCheckPrefixMaster + crypto::Base64Encode(data, sizeof(data));
  } else if (mode != kProtectionLegacy) {
    return false;
  }
  if (next.checkValue.size() > scheme::kMaxNewCheckValue) return false;
  next.unlocked = true;
  next.wipeOldEntries = true;
  CurrentProtection() = next;
  return true;
}

bool ChangeProtection(HWND window, const ProtectionUi& ui, const std::function<bool()>& save) {
  ProtectionState& state = CurrentProtection();
  if (!state.unlocked) {
    Show(ui, window, msg::kNotUnlocked, msg::kAppCaption, MB_OK | MB_ICONERROR);
    return false;
  }
  ProtectionChoice choice;
  choice.mode = state.mode;
  if (!ui.askChange || !ui.askChange(window, state.mode, choice)) return false;
  if (choice.mode == kProtectionLegacy && state.mode != kProtectionLegacy &&
      Show(ui, window, msg::kConfirmWeaken, msg::kAppCaption, MB_YESNO | MB_ICONWARNING) != IDYES)
    return false;
  const bool newMasterPassword = choice.mode == kProtectionMaster && !choice.newPassword.empty();
  if (choice.mode == state.mode && !newMasterPassword) return false;

  const ProtectionState previous = state;
  if (!MakeCheckValue(choice.mode, &choice.newPassword) || !save || !save()) {
    state = previous;
    Show(ui, window, msg::kProtectionChangeFailed, msg::kAppCaption, MB_OK | MB_ICONERROR);
    return false;
  }
  Show(ui, window, msg::kProtectionChanged, msg::kAppCaption, MB_OK | MB_ICONINFORMATION);
  return true;
}

bool AskProgramPassword(std::wstring_view storedPw, const std::wstring& captionText,
                        const ProtectionUi& ui) {
  std::optional<std::wstring> expected = LegacyDecode(storedPw, scheme::kStartupKey);
  if (!expected || expected->empty()) return true;
  bool accepted = false;
  while (true) {
    std::optional<SecretString> typed =
        ui.askProgramPassword ? ui.askProgramPassword(captionText) : std::nullopt;
    if (!typed) break;
    if (typed->str() == *expected) {
      accepted = true;
      break;
    }
    Show(ui, nullptr, msg::kWrongPassword, msg::kErrorCaption, MB_OK | MB_ICONERROR);
  }
  WipeString(*expected);
  return accepted;
}

bool AskStartupPassword(const std::wstring& programFolder, const ProtectionUi& ui) {
  IniFile ini;
  // An unreadable file stops the start a little later, when the settings are loaded.
  if (!IniOpen(ini, programFolder + kSettingsFileName)) return true;
  if (IniGetInt(ini, kGeneral, L"StertPass", 0) != 1) return true;
  std::optional<std::wstring> stored = IniGetString(ini, kGeneral, L"pw", L"");
  const bool accepted = AskProgramPassword(*stored, msg::kStartupCaption, ui);
  WipeString(*stored);
  return accepted;
}

}  // namespace velmo
