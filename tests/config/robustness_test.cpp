// Damaged settings files and stored values: random mutations of a small corpus never crash or
// hang; a file that loads is saved into one that loads again; a file that does not load is
// never rewritten.
#include <gtest/gtest.h>

#include <random>

#include "config/crypto.h"
#include "config/protection.h"
#include "config/settings.h"
#include "config_test_util.h"

namespace velmo {
namespace {

// A settings file with every kind of line (no data folder: a mutated path could point
// anywhere on the machine).
const wchar_t kCorpus[] =
    L"# comment\r\n"
    L"[GENERAL]\r\n"
    L"QTreeWidth=5000\r\nLvSortItem=\"-104\"\r\nReHeader=\"\\n%f wrote:\\n\\t\\\\\"\r\n"
    L"LvColOrder-0=4\r\nLvColOrder-1=3\r\nMailBoxCnt=2\r\nFontName=\"ＭＳ ゴシック\"\r\n"
    L"\r\n[MAILBOX-0]\r\nName=\"仕事\"\r\nUser=\"taro\"\r\nPass=\"=AAECAw==\"\r\n"
    L"ReceiveProtocol=1\r\nImapFolder=\"Work\"\r\nImapHiddenFolders=\"4:Work;5:INBOX;\"\r\n"
    L"FilterCnt=2\r\nFILTER-0_Action=3\r\nFILTER-1_Header1=\"Subject:\"\r\n"
    L"Signature=\"--\\n\\\\x\"\r\n"
    L"[MAILBOX-1]\r\nName=b\r\nFilterFlag=1\r\n";

std::string Mutate(std::string bytes, std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5), count(1, 6);
  const char interesting[] = {'[', ']', '=', '"', '\\', '\r', '\n', '\0', '#', '-', '9', ';', ':'};
  for (int n = count(random); n > 0 && !bytes.empty(); --n) {
    std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
    const size_t i = at(random);
    switch (kind(random)) {
      case 0:
        bytes[i] = static_cast<char>(random());
        break;
      case 1:
        bytes.erase(i, 1 + random() % 8);
        break;
      case 2:
        bytes.insert(i, 1, interesting[random() % sizeof(interesting)]);
        break;
      case 3:
        bytes.resize(i);
        break;  // truncated
      case 4:
        bytes.insert(i, bytes.substr(at(random), 1 + random() % 40));
        break;
      default:
        bytes[i] = interesting[random() % sizeof(interesting)];
        break;
    }
  }
  return bytes;
}

TEST(Robustness, MutatedSettingsFilesLoadOrStopCleanly) {
  test::TempFolder home;
  test::ScriptedUser user;  // a master password, if a mutation asks for one, is cancelled
  const std::wstring path = home.path() + L"Velmo.ini";
  const std::string corpus = test::Utf16File(kCorpus);
  std::mt19937 random(20240611);
  int loaded = 0, stopped = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = Mutate(corpus, random);
    if (round % 7 == 0 && bytes.size() > 2) bytes.erase(0, 2);  // no byte-order mark: legacy
    test::WriteBytes(path, bytes);
    ResetOptions(CurrentOptions());
    CurrentOptions().ProgramFolder = home.path();
    WipeProtection();
    BoxList boxes;
    test::ScriptedSettingsPeers peers;
    ASSERT_TRUE(InitBoxList(boxes));
    if (!LoadSettings(nullptr, boxes, peers, user.ui)) {
      ++stopped;
      EXPECT_FALSE(SaveSettings(nullptr, boxes, false, peers));
      EXPECT_TRUE(test::ReadBytes(path) == bytes) << "rewritten in round " << round;
      continue;
    }
    ++loaded;
    ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers)) << "round " << round;
    BoxList again;
    ASSERT_TRUE(InitBoxList(again));
    WipeProtection();
    ASSERT_TRUE(LoadSettings(nullptr, again, peers, user.ui))
        << "round " << round << ": " << test::ReadBytes(path).size();
  }
  WipeProtection();
  ResetOptions(CurrentOptions());
  CurrentOptions().ProgramFolder.clear();
  EXPECT_GT(loaded, 0);
  EXPECT_GT(stopped, 0);
}

TEST(Robustness, MutatedStoredValuesNeverDecodeToGarbageSilently) {
  test::ScriptedUser user;
  WipeProtection();
  std::mt19937 random(7);
  for (int mode : {kProtectionLegacy, kProtectionDpapi}) {
    ASSERT_TRUE(MakeCheckValue(mode, nullptr));
    const std::wstring stored = *EncodeStoredPassword(L"MAILBOX-0", L"Pass", L"u", L"secret");
    std::string narrow(stored.begin(), stored.end());
    for (int round = 0; round < 300; ++round) {
      const std::string mutated = Mutate(narrow, random);
      const std::wstring value(mutated.begin(), mutated.end());
      auto decoded = DecodeStoredPassword(L"MAILBOX-0", L"Pass", L"u", value);
      // The protected form is authenticated: a changed value never decodes to another text.
      if (mode == kProtectionDpapi && decoded && !value.empty() && value != stored) {
        EXPECT_EQ(*decoded, L"secret");
      }
    }
  }
  WipeProtection();
}

}  // namespace
}  // namespace velmo
