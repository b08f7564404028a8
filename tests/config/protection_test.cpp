// Credential protection: the three modes, unlock, stored forms, change of mode, start-up
// password.
#include "config/protection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/crypto.h"
#include "config/ini_file.h"
#include "config/messages.h"
#include "config_test_util.h"

namespace velmo {
namespace {

namespace scheme = protection_scheme;

// Moves the process-wide protection state through its life and checks what each stage lets
// through. A test either unlocks from an IniFile in memory or sets a mode with MakeCheckValue,
// encodes passwords, wipes the state as a restart would, and unlocks again from the check value.
// Each test starts and ends locked, since the state outlives the fixture. The scripted user
// supplies the answers to prompts and records messages, so tests count both to show how far a call
// went.
class Protection : public ::testing::Test {
 protected:
  void SetUp() override { WipeProtection(); }
  void TearDown() override { WipeProtection(); }

  // The check value of a fresh mode, and the state wiped again as at start.
  std::wstring CheckValueOf(int mode, const std::wstring& master = L"") {
    // The mode stays unlocked on return; callers use it to encode a password and then call
    // WipeProtection themselves.
    SecretString password(master);
    EXPECT_TRUE(MakeCheckValue(mode, &password));
    return CurrentProtection().checkValue;
  }

  static void Settings(IniFile& ini, int mode, const std::wstring& info) {
    IniSetInt(ini, L"GENERAL", L"PasswordProtection", mode);
    IniSetString(ini, L"GENERAL", L"PasswordProtectionInfo", info);
  }

  int Count(const std::wstring& text) const {
    return static_cast<int>(std::count(user.messages.begin(), user.messages.end(), text));
  }

  test::ScriptedUser user;
};

TEST(Base64, DecodesOnlyStrictStandardText) {
  EXPECT_EQ(crypto::Base64Encode(reinterpret_cast<const uint8_t*>("ab"), 2), L"YWI=");
  struct Case {
    const wchar_t* text;
    const char* bytes;  // null = rejected
  } cases[] = {
      {L"YWJj", "abc"},   {L"YWI=", "ab"},     {L"YQ==", "a"},     {L"", ""},
      {L"YWI", nullptr},  {L" YWJj", nullptr}, {L"Y=Jj", nullptr}, {L"YQ=a", nullptr},
      {L"YW*j", nullptr}, {L"Y===", nullptr},
  };
  for (const Case& c : cases) {
    auto out = crypto::Base64Decode(c.text, 100, 100);
    ASSERT_EQ(out.has_value(), c.bytes != nullptr) << c.text;
    if (c.bytes) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->data()), out->size()), c.bytes);
    }
  }
  // The text has 8 characters and decodes to 6 bytes, so a text limit of 7 and a byte limit of 5
  // each refuse it.
  EXPECT_FALSE(crypto::Base64Decode(L"YWJjYWJj", 7, 100));
  EXPECT_FALSE(crypto::Base64Decode(L"YWJjYWJj", 100, 5));
}

TEST_F(Protection, LockedStateNeitherDecodesNorEncodes) {
  // Even the empty stored value gives no result while locked, whereas an unlocked state decodes it
  // to an empty password.
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"u", L"").has_value());
  EXPECT_FALSE(EncodeStoredPassword(L"MAILBOX-0", L"Pass", L"u", L"pw").has_value());
}

TEST_F(Protection, LegacyModeRoundTripsAndRefusesWhatItCannotHold) {
  IniFile ini;
  ASSERT_TRUE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_FALSE(CurrentProtection().wipeOldEntries);
  const std::wstring password = L"パスワード-secret";
  auto stored = EncodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", password);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->front(), L'=');
  EXPECT_EQ(stored->find(L"secret"), std::wstring::npos);
  EXPECT_EQ(*DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", *stored), password);
  // Bound to the user name only: another section with the same user reads it.
  EXPECT_EQ(*DecodeStoredPassword(L"MAILBOX-5", L"SmtpPass", L"taro", *stored), password);
  EXPECT_NE(DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"jiro", *stored), password);

  EXPECT_EQ(*EncodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", L""), L"");
  EXPECT_EQ(*DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", L""), L"");
  EXPECT_FALSE(EncodeStoredPassword(L"S", L"Pass", L"u", L"caf\u00e9"));  // not in code page 932
  EXPECT_FALSE(EncodeStoredPassword(L"S", L"Pass", L"u", L"\U0001F600"));
  EXPECT_TRUE(EncodeStoredPassword(L"S", L"Pass", L"u", std::wstring(761, L'a')));
  EXPECT_FALSE(EncodeStoredPassword(L"S", L"Pass", L"u", std::wstring(762, L'a')));
  EXPECT_FALSE(EncodeStoredPassword(L"S", L"Pass", L"u", std::wstring(381, L'あ')));

  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", L"!D1:AAAA"));
  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", L"!M1:AAAA"));
  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", L"=" + std::wstring(1024, L'A')));
  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", L"=not base64"));
}

TEST_F(Protection, LegacyOldestFormIsInvertedBits) {
  IniFile ini;
  ASSERT_TRUE(UnlockProtection(nullptr, ini, user.ui));
  const uint8_t inverted[] = {static_cast<uint8_t>(~'a'), static_cast<uint8_t>(~'b'), 0,
                              static_cast<uint8_t>(~'z')};
  const std::wstring stored = crypto::Base64Encode(inverted, sizeof(inverted));
  EXPECT_EQ(*DecodeStoredPassword(L"S", L"Pass", L"any", stored), L"ab");
}

TEST_F(Protection, LegacyModeWithACheckValueDoesNotUnlock) {
  IniFile ini;
  Settings(ini, kProtectionLegacy, L"D1:AAAA");
  EXPECT_FALSE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_EQ(Count(msg::kUnlockFailed), 1);
  IniFile unknown;
  Settings(unknown, 3, L"");
  EXPECT_FALSE(UnlockProtection(nullptr, unknown, user.ui));
}

TEST_F(Protection, DpapiModeUnlocksBindsEachValueToItsPlaceAndRejectsDamage) {
  const std::wstring info = CheckValueOf(kProtectionDpapi);
  ASSERT_EQ(info.substr(0, 3), L"D1:");
  auto stored = EncodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", L"secret");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->substr(0, 4), L"!D1:");
  WipeProtection();

  IniFile ini;
  Settings(ini, kProtectionDpapi, info);
  ASSERT_TRUE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_TRUE(CurrentProtection().wipeOldEntries);
  EXPECT_EQ(*DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", *stored), L"secret");
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-1", L"Pass", L"taro", *stored));
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-0", L"SmtpPass", L"taro", *stored));
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"jiro", *stored));
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", L"=legacy"));
  EXPECT_FALSE(EncodeStoredPassword(L"S", L"Pass", L"u", std::wstring(4097, L'a')));
  EXPECT_TRUE(EncodeStoredPassword(L"S", L"Pass", L"u", std::wstring(4096, L'a')));

  // A blob made elsewhere (another user or machine) or damaged: no unlock, a clear message.
  uint8_t foreign[170];
  crypto::RandomBytes(foreign, sizeof(foreign));
  for (const std::wstring& bad : {L"D1:" + crypto::Base64Encode(foreign, sizeof(foreign)),
                                  info.substr(0, info.size() - 8) + L"AAAAAAAA", std::wstring()}) {
    IniFile damaged;
    Settings(damaged, kProtectionDpapi, bad);
    EXPECT_FALSE(UnlockProtection(nullptr, damaged, user.ui));
    EXPECT_FALSE(CurrentProtection().unlocked);
  }
  EXPECT_EQ(Count(msg::kUnlockFailed), 3);
}

TEST_F(Protection, DecryptedPlaintextMustBeOneNulTerminatedString) {
  ASSERT_TRUE(MakeCheckValue(kProtectionDpapi, nullptr));
  // The same context that DecodeStoredPassword derives for these three names; with another one
  // DPAPI would refuse the blob before its text is looked at.
  const auto context = crypto::Utf16WithNul(PasswordContext(L"S", L"Pass", L"u"));
  auto stored = [&](std::vector<uint8_t> plain) {
    std::vector<uint8_t> blob;
    EXPECT_TRUE(crypto::DpapiProtect(plain.data(), plain.size(), L"t", context, blob));
    return L"!D1:" + crypto::Base64Encode(blob.data(), blob.size());
  };
  // UTF-16 little-endian with its final NUL. Below, two zero bytes alone are a valid empty
  // password, while a missing NUL, a NUL inside the text and an odd count of 3 bytes are refused.
  EXPECT_EQ(*DecodeStoredPassword(L"S", L"Pass", L"u", stored({'a', 0, 'b', 0, 0, 0})), L"ab");
  EXPECT_EQ(*DecodeStoredPassword(L"S", L"Pass", L"u", stored({0, 0})), L"");
  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", stored({'a', 0, 'b', 0})));
  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", stored({'a', 0, 0, 0, 'b', 0, 0, 0})));
  EXPECT_FALSE(DecodeStoredPassword(L"S", L"Pass", L"u", stored({'a', 0, 0})));
}

TEST_F(Protection, MasterPasswordUnlocksWithinThreeAttempts) {
  const std::wstring master = L"correct horse battery";
  const std::wstring info = CheckValueOf(kProtectionMaster, master);
  ASSERT_EQ(info.substr(0, 3), L"M1:");
  auto stored = EncodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", L"secret");
  ASSERT_TRUE(stored);
  WipeProtection();
  IniFile ini;
  Settings(ini, kProtectionMaster, info);

  user.masterPasswords = {L"wrong password 1", master};
  ASSERT_TRUE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_EQ(user.masterAsks, 2);
  EXPECT_EQ(Count(msg::kWrongMasterPassword), 1);
  EXPECT_EQ(*DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", *stored), L"secret");
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-1", L"Pass", L"taro", *stored));
  EXPECT_FALSE(DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"taro", stored->substr(0, 20)));

  // Already unlocked with the same check value: no second question.
  ASSERT_TRUE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_EQ(user.masterAsks, 2);

  WipeProtection();
  user.messages.clear();
  user.masterAsks = 0;
  user.masterPasswords = {L"wrong password 1", L"wrong password 2", L"wrong password 3", master};
  EXPECT_FALSE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_EQ(user.masterAsks, 3);
  EXPECT_EQ(Count(msg::kWrongMasterPassword), 2);
  EXPECT_EQ(Count(msg::kUnlockFailed), 1);
  EXPECT_FALSE(CurrentProtection().unlocked);
  for (uint8_t b : CurrentProtection().masterKey) EXPECT_EQ(b, 0);

  // Cancel stops without a message.
  user.messages.clear();
  user.masterPasswords.clear();
  EXPECT_FALSE(UnlockProtection(nullptr, ini, user.ui));
  EXPECT_TRUE(user.messages.empty());
}

TEST_F(Protection, MasterPasswordNeedsTwelveCharacters) {
  SecretString shortPassword(std::wstring(L"elevenchars"));
  EXPECT_FALSE(MakeCheckValue(kProtectionMaster, &shortPassword));
  // DPAPI mode takes a null password; the master mode has to refuse it.
  EXPECT_FALSE(MakeCheckValue(kProtectionMaster, nullptr));
  EXPECT_FALSE(CurrentProtection().unlocked);
  SecretString tooLong(std::wstring(129, L'x'));
  EXPECT_FALSE(MakeCheckValue(kProtectionMaster, &tooLong));
}

TEST_F(Protection, ChangeOfModeSavesOrRestoresTheFormerState) {
  int saves = 0;
  bool saveResult = true;
  auto save = [&] {
    ++saves;
    return saveResult;
  };
  EXPECT_FALSE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_EQ(Count(msg::kNotUnlocked), 1);

  IniFile ini;
  ASSERT_TRUE(UnlockProtection(nullptr, ini, user.ui));
  user.changeTo = kProtectionDpapi;
  ASSERT_TRUE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_EQ(user.shownMode, kProtectionLegacy);
  EXPECT_EQ(CurrentProtection().mode, kProtectionDpapi);
  EXPECT_TRUE(CurrentProtection().wipeOldEntries);
  EXPECT_EQ(Count(msg::kProtectionChanged), 1);
  EXPECT_EQ(saves, 1);

  // Weakening asks first; "No" changes nothing.
  user.changeTo = kProtectionLegacy;
  user.answerYes = false;
  EXPECT_FALSE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_EQ(Count(msg::kConfirmWeaken), 1);
  EXPECT_EQ(CurrentProtection().mode, kProtectionDpapi);

  // A failed save puts the former state back.
  const std::wstring dpapiInfo = CurrentProtection().checkValue;
  user.changeTo = kProtectionMaster;
  user.newMasterPassword = L"a master password";
  saveResult = false;
  EXPECT_FALSE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_EQ(Count(msg::kProtectionChangeFailed), 1);
  EXPECT_EQ(CurrentProtection().mode, kProtectionDpapi);
  EXPECT_EQ(CurrentProtection().checkValue, dpapiInfo);

  saveResult = true;
  ASSERT_TRUE(ChangeProtection(nullptr, user.ui, save));
  const std::wstring firstMaster = CurrentProtection().checkValue;
  // Same mode, no new password: nothing; a new password: a new salt.
  user.newMasterPassword.clear();
  saves = 0;
  EXPECT_FALSE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_EQ(saves, 0);
  user.newMasterPassword = L"another master password";
  ASSERT_TRUE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_NE(CurrentProtection().checkValue.substr(3, 22), firstMaster.substr(3, 22));

  // A master password of 11 characters never becomes the state.
  user.newMasterPassword = L"elevenchars";
  const std::wstring before = CurrentProtection().checkValue;
  EXPECT_FALSE(ChangeProtection(nullptr, user.ui, save));
  EXPECT_EQ(CurrentProtection().checkValue, before);
}

TEST_F(Protection, StartupPasswordAsksUntilRightOrCancelled) {
  test::TempFolder home;
  auto writeSettings = [&](int stertPass, const std::wstring& password) {
    IniFile ini;
    IniSetInt(ini, L"GENERAL", L"StertPass", stertPass);
    IniSetString(ini, L"GENERAL", L"pw", *LegacyEncode(password, scheme::kStartupKey));
    ASSERT_TRUE(IniWrite(ini, home.path() + L"Velmo.ini", IniWriteMode::Normal));
  };
  writeSettings(1, L"open sesame");
  user.programPasswords = {L"open", L"open sesame"};
  EXPECT_TRUE(AskStartupPassword(home.path(), user.ui));
  EXPECT_EQ(Count(msg::kWrongPassword), 1);
  EXPECT_EQ(user.captions, (std::vector<std::wstring>{L"起動", L"起動"}));

  user.programPasswords = {L"nope"};
  EXPECT_FALSE(AskStartupPassword(home.path(), user.ui));

  user.captions.clear();
  writeSettings(0, L"open sesame");
  EXPECT_TRUE(AskStartupPassword(home.path(), user.ui));
  writeSettings(1, L"");
  EXPECT_TRUE(AskStartupPassword(home.path(), user.ui));
  EXPECT_TRUE(user.captions.empty());
}

}  // namespace
}  // namespace velmo
