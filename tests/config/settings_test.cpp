// Loading and saving the settings: load rules, folders, accounts, filters, protection, and
// the round trip of every key.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "config/dpi_scale.h"
#include "config/messages.h"
#include "config/settings_keys.h"
#include "config_test_util.h"
#include "mime/compose_settings.h"
#include "mime/text_settings.h"
#include "mime/text_template.h"
#include "store/store_settings.h"

namespace velmo {
namespace {

using test::ReadBytes;
using test::ReadUtf16;
using test::WriteUtf16;

// Loads Velmo.ini from a temporary folder and checks the options, boxes and messages that result,
// then saves and reads the file back or loads it again. Options, DPI percentage and protection
// state are process-wide, so the fixture resets them around each test, and Reload resets the
// options and the box list before each load. SaveSettings writes only after a load that succeeded;
// wiping the protection state blocks it again. The GeneralKeys table drives lookups and
// comparisons, so a key added there is covered without being named here.
const GeneralKey& Key(const wchar_t* name) {
  for (const GeneralKey& k : GeneralKeys())
    if (std::wcscmp(k.name, name) == 0) return k;
  // A reference has to be returned even for an unknown name; the recorded failure marks the test
  // while the first key keeps it running.
  ADD_FAILURE() << "no key";
  return GeneralKeys().front();
}

int IntOption(const wchar_t* name) { return *Key(name).intField(CurrentOptions()); }

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOptions(CurrentOptions());
    CurrentOptions().ProgramFolder = home.path();
    peers = test::ScriptedSettingsPeers();
    SetDpiScalePercent(0);
    WipeProtection();
  }
  void TearDown() override {
    WipeProtection();
    SetDpiScalePercent(0);
    // Scripted peers may hold lambdas that capture locals of the test body by reference; those
    // locals are gone by now, so the lambdas are dropped.
    peers = test::ScriptedSettingsPeers();
    ResetOptions(CurrentOptions());
    // ResetOptions leaves ProgramFolder alone, which Reload depends on, so it is cleared by hand.
    CurrentOptions().ProgramFolder.clear();
  }

  std::wstring IniPath() const { return home.path() + L"Velmo.ini"; }

  bool Load(const std::wstring& text) {
    WriteUtf16(IniPath(), text);
    return Reload();
  }
  bool Reload() {
    ResetOptions(CurrentOptions());
    boxes = BoxList();
    EXPECT_TRUE(InitBoxList(boxes));
    return LoadSettings(nullptr, boxes, peers, user.ui);
  }
  MailBox& Account(int k) { return *boxes.Box(kFirstAccountIndex + k); }
  int Count(const std::wstring& text) const {
    return static_cast<int>(std::count(user.messages.begin(), user.messages.end(), text));
  }

  test::TempFolder home;
  test::ScriptedUser user;
  BoxList boxes;
  test::ScriptedSettingsPeers peers;
};

// Two kinds of rule appear in the table. Some clamp: QTreeWidth 5000 becomes 600 and 10 becomes
// 80. Others put a fixed value in place of one out of range: ImapMaxConnections 7 becomes 2 and
// ImapHeaderBatch 0 becomes 50.
TEST_F(Settings, LoadRulesBringOddValuesIntoRange) {
  // raw is placed behind the = as it stands, quotes included; the last case shows that a quoted
  // "0" is read as the number 0.
  struct Case {
    const wchar_t* key;
    const wchar_t* raw;
    int expected;
  } cases[] = {
      {L"QTreeWidth", L"5000", 600},
      {L"ListSaveMode", L"3", 2},
      {L"ListSaveMode", L"-1", 2},
      {L"ListSaveMode", L"0", 0},
      {L"QTreeWidth", L"10", 80},
      {L"QListPercent", L"0", 20},
      {L"ImapHeaderBatch", L"0", 50},
      {L"ImapHeaderBatch", L"200", 200},
      {L"ImapMaxConnections", L"7", 2},
      {L"ImapMaxConnections", L"1", 1},
      {L"ImapMaxConnections", L"0", 2},
      {L"LvSortItem", L"-104", -5},
      {L"LvSortItem", L"104", 5},
      {L"LvSortItem", L"103", 3},
      {L"LvSortItem", L"102", 102},
      {L"LvSortItem", L"-101", -101},
      {L"LvSortItem", L"0", 3},
      {L"LvSortItem", L"-50", 3},
      {L"LvSortItem", L"-5", -5},
      {L"LvSortItem", L"-2147483648", 3},
      {L"QHeaderMask", L"255", 127},
      {L"TimeoutInterval", L"0", 1},
      {L"StatusFontSize", L"73", 0},
      {L"DialogFontSize", L"3", 6},
      {L"DialogFontSize", L"40", 32},
      {L"MenuFontSize", L"201", 0},
      {L"ImapFolderFontSize", L"-3", 0},
      {L"ImapFolderFontSize", L"40", 32},
      {L"ImapFolderWidth", L"9000", 8192},
      {L"QTree", L"5", 1},
      {L"QPreviewRight", L"-1", 1},
      {L"QHtmlMode", L"2", 0},
      {L"LinkConfirmPoints", L"40", 32},
      {L"LinkConfirmPoints", L"5", 9},
      {L"LinkConfirmWidth", L"100", 560},
      {L"LinkConfirmHeight", L"5000", 1600},
      {L"LargePreviewKB", L"0", 256},
      {L"ImapPartialKB", L"70000", 32},
      {L"ImapPartialKB", L"0", 0},
      {L"ImapPushMode", L"3", 0},
      {L"CsvExportEncoding", L"2", 0},
      {L"UpdateCheckDaily", L"9", 1},
      {L"ImapLazyBody", L"\"0\"", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Load(L"[GENERAL]\r\n" + std::wstring(c.key) + L"=" + c.raw + L"\r\n")) << c.key;
    // LvSortItem has a mapping of its own that keeps the sign: 104 gives 5 and -104 gives -5,
    // while 0, -50 and -2147483648 fall to 3. The last one has no positive counterpart in int, so
    // a rule that simply negated it would overflow.
    EXPECT_EQ(IntOption(c.key), c.expected) << c.key << "=" << c.raw;
  }
}

TEST_F(Settings, ListStyleColumnOrdersAndCharsetsHaveRulesOfTheirOwn) {
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nLvColOrder-0=0\r\nLvColOrder-1=0\r\nLvColOrder-2=1\r\n"
           L"LvColOrder-3=2\r\nLvColOrder-4=3\r\nHeadCharset=\"\"\r\nBodyEncoding=3\r\n"));
  // A reference, not a copy: the second Load below refills the same object, so the later
  // expectations see its values.
  const Options& o = CurrentOptions();
  // The order 0, 0, 1, 2, 3 uses column 0 twice and leaves out 4; it comes without
  // LvColumnOrderVersion as well, and the natural order takes its place. The second file gives the
  // permutation 4, 3, 2, 1, 0 with version 1, which is kept.
  for (int i = 0; i < kListColumnCount; ++i) EXPECT_EQ(o.LvColOrder[i], i);
  EXPECT_EQ(o.LvStyleEx, 1072 | 16);
  EXPECT_EQ(o.HeadCharset, L"UTF-8");
  // BodyEncoding=3 is in both files: it becomes 2 beside the UTF-8 fallback for an empty
  // HeadCharset and stays 3 beside ISO-2022-JP.
  EXPECT_EQ(o.BodyEncoding, 2);

  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nLvColOrder-0=4\r\nLvColOrder-1=3\r\nLvColOrder-2=2\r\n"
           L"LvColOrder-3=1\r\nLvColOrder-4=0\r\nLvColumnOrderVersion=1\r\n"
           L"LvStyleEx=1072\r\nHeadCharset=ISO-2022-JP\r\nBodyEncoding=3\r\n"));
  EXPECT_EQ(o.LvColOrder[0], 4);
  EXPECT_EQ(o.LvColOrder[4], 0);
  EXPECT_EQ(o.LvStyleEx, 1072);
  EXPECT_EQ(o.HeadCharset, L"ISO-2022-JP");
  EXPECT_EQ(o.BodyEncoding, 3);
  EXPECT_EQ(CurrentTextSettings().HeadCharset, L"ISO-2022-JP");
}

TEST_F(Settings, LoadingFillsTheRecordsOfTheTextAndCompositionCode) {
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nTimeZone=\"+0900\"\r\nWordBreakSize=60\r\n"
           L"QuotationChar=\"| \"\r\nsOida=\"(\"\r\nViewFileHeader=\"A\\nB\"\r\n"));
  EXPECT_EQ(CurrentTextSettings().TimeZone, L"+0900");
  // The escape \n in the file stands for CR LF in memory.
  EXPECT_EQ(CurrentTextSettings().ViewFileHeader, L"A\r\nB");
  EXPECT_EQ(CurrentTextSettings().QuotationChar, L"| ");
  EXPECT_EQ(CurrentComposeSettings().WordBreakSize, 60);
  EXPECT_EQ(CurrentComposeSettings().QuotationChar, L"| ");
  EXPECT_EQ(CurrentComposeSettings().Breaks.sOida, L"(");
}

TEST_F(Settings, NoSettingsFileIsAFirstStartWithOneEmptyAccount) {
  ASSERT_TRUE(Reload());
  EXPECT_TRUE(SettingsFirstStart());
  // Two fixed boxes plus the one account that a first start adds; its Name has no value, which
  // differs from an empty name.
  ASSERT_EQ(boxes.Count(), 3);
  EXPECT_FALSE(Account(0).Name.has_value());
  EXPECT_EQ(CurrentOptions().DataFolder, home.path());
  EXPECT_EQ(CurrentOptions().QTreeWidth, 180);
  EXPECT_EQ(CurrentOptions().Font.name, L"ＭＳ ゴシック");
  EXPECT_EQ(CurrentOptions().ReHeader, L"\r\n%f wrote:\r\n(%d)\r\n");
  EXPECT_EQ(CurrentOptions().sOida, L"\\$([{｢");
  EXPECT_EQ(CurrentTextSettings().DataFolder, home.path());
  // The first start writes its settings at once.
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers)) << LastSettingsError();
  EXPECT_NE(ReadUtf16(IniPath()).find(L"MailBoxCnt=1"), std::wstring::npos);

  // A file with no accounts is treated like a missing file: first start, and one empty account is
  // added.
  ASSERT_TRUE(Load(L"[GENERAL]\r\nMailBoxCnt=0\r\n"));
  EXPECT_TRUE(SettingsFirstStart());
  EXPECT_EQ(boxes.Count(), 3);
}

TEST_F(Settings, DataFolderRules) {
  ASSERT_TRUE(Load(L"[GENERAL]\r\nDataFileDir=data\\mail\r\n"));
  // A relative path is taken from the program folder, created if absent, and given a closing
  // backslash, while DataFileDir keeps the text of the file.
  EXPECT_EQ(CurrentOptions().DataFolder, home.path() + L"data\\mail\\");
  EXPECT_EQ(CurrentOptions().DataFileDir, L"data\\mail");
  EXPECT_TRUE(test::FileExists(home.path() + L"data\\mail"));

  const std::wstring absolute = home.path() + L"elsewhere";
  // The backslash before the closing quote belongs to the path and is not doubled in DataFolder.
  ASSERT_TRUE(Load(L"[GENERAL]\r\nDataFileDir=\"" + absolute + L"\\\"\r\n"));
  EXPECT_EQ(CurrentOptions().DataFolder, absolute + L"\\");

  std::wstring folder = home.path();
  std::wstring out;
  EXPECT_FALSE(ResolveDataFolder(folder, std::wstring(193, L'd'), out));
  // The limit counts both parts: folder.size() plus 193 - folder.size() makes 193 characters, one
  // above 192.
  EXPECT_FALSE(ResolveDataFolder(folder, std::wstring(192 - folder.size() + 1, L'd'), out));
  test::WriteBytes(home.path() + L"afile", "x");
  EXPECT_FALSE(ResolveDataFolder(folder, L"afile", out));
}

// Each file stops the load for its own reason: a data folder path that is too long, MaildirMode=1
// without MailboxStore, a DPAPI password in legacy mode, and a check value that does not unlock.
// Saving must then be refused, since a save from a load that stopped halfway could replace good
// entries in the file.
TEST_F(Settings, AFailedStartLeavesTheFileUntouchedAndCannotSave) {
  const std::wstring cases[] = {
      L"[GENERAL]\r\nDataFileDir=" + std::wstring(193, L'd') + L"\r\nMailBoxCnt=1\r\n",
      L"[GENERAL]\r\nMaildirMode=1\r\nMailBoxCnt=1\r\n",
      L"[GENERAL]\r\nMailBoxCnt=1\r\n[MAILBOX-0]\r\nName=a\r\nPass=\"!D1:AAAA\"\r\n",
      L"[GENERAL]\r\nPasswordProtection=1\r\nPasswordProtectionInfo=\"D1:AAAA\"\r\n",
  };
  for (const std::wstring& text : cases) {
    user.messages.clear();
    EXPECT_FALSE(Load(text)) << LastSettingsError();
    EXPECT_FALSE(LastSettingsError().empty());
    EXPECT_FALSE(SaveSettings(nullptr, boxes, true, peers));
    EXPECT_EQ(ReadUtf16(IniPath()), text);
  }
  // Messages are cleared per case, so just those of the last file are left here; the third file is
  // loaded once more to see its own.
  EXPECT_EQ(Count(msg::kUnlockFailed), 1);
  Load(cases[2]);
  EXPECT_EQ(Count(msg::kStoredPasswordUndecodable), 1);
}

TEST_F(Settings, StorageKeys) {
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMaildirMode=1\r\nMailboxStore=" + std::wstring(40, L's') + L"\r\n"));
  EXPECT_EQ(CurrentOptions().MaildirMode, 1);
  EXPECT_EQ(CurrentOptions().MailboxStore, std::wstring(31, L's'));
  ASSERT_TRUE(Load(L"[GENERAL]\r\nMaildirMode=2\r\n"));
  EXPECT_EQ(CurrentOptions().MaildirMode, 0);
}

TEST_F(Settings, AccountKeyRules) {
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMailBoxCnt=3\r\nStartInit=1\r\n"
           L"[MAILBOX-0]\r\nName=a\r\nReceiveCacheId=0123456789abcdef0123456789abcde\r\n"
           L"ImapDays=40000\r\nReceiveLegacySlot=0\r\nLastNo=12\r\nLastMessageId=x\r\n"
           L"[MAILBOX-1]\r\nName=b\r\nReceiveProtocol=1\r\n"
           L"ReceiveCacheId=0123456789abcdef0123456789abcdef\r\nImapFolder=" +
           std::wstring(200, L'f') +
           L"\r\nFilterCnt=2\r\nFilterFlag=3\r\n"
           L"FILTER-0_Action=1\r\nFILTER-1_Header1=\"Subject:\"\r\nFILTER-1_Content1=\"*sale*\"\r\n"
           L"Signature=\"--\\ntaro\\tT\\\\x\\q\"\r\n"
           L"[MAILBOX-2]\r\nName=c\r\nReceiveCacheId=0123456789ABCDEF0123456789ABCDEF\r\n"
           L"FilterCnt=-5\r\n"));
  ASSERT_EQ(boxes.Count(), 5);
  EXPECT_FALSE(SettingsFirstStart());
  // A valid id has exactly 32 lower-case hexadecimal digits. The 31 digits of account 0 and the
  // capitals of account 2 both leave it empty.
  EXPECT_EQ(Account(0).ReceiveCacheId, L"");
  EXPECT_EQ(Account(0).ImapDays, 30);
  // The fallback is the position plus one: 1 for account 0, whose 0 is out of range, and 2 for
  // account 1, which has no entry.
  EXPECT_EQ(Account(0).ReceiveLegacySlot, 1);
  // The default port follows the protocol: 110 for POP3, 993 for IMAP.
  EXPECT_EQ(Account(0).Port, 110);
  // StartInit=1 drops the stored position, so LastNo=12 is not read.
  EXPECT_EQ(Account(0).LastNo, -1);
  EXPECT_EQ(Account(0).PopSSLVerify, 1);
  EXPECT_EQ(Account(0).SmtpPort, 25);
  EXPECT_FALSE(Account(0).Signature.has_value());
  EXPECT_EQ(Account(1).Port, 993);
  EXPECT_EQ(Account(1).ReceiveLegacySlot, 2);
  EXPECT_EQ(Account(1).ReceiveCacheId, L"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Account(1).ImapFolder, std::wstring(126, L'f'));
  ASSERT_EQ(Account(1).Filters.size(), 2u);
  // FilterFlag=3 overrides the Action=1 of rule 0 and also fills rule 1, which has no action.
  EXPECT_EQ(Account(1).Filters[0].Action, 3);
  EXPECT_EQ(Account(1).Filters[1].Action, 3);
  EXPECT_EQ(Account(1).Filters[1].Header1, L"Subject:");
  EXPECT_EQ(Account(1).Filters[1].Content1, L"*sale*");
  EXPECT_EQ(*Account(1).Signature, L"--\r\ntaro\tT\\x");
  EXPECT_EQ(Account(2).ReceiveCacheId, L"");
  EXPECT_TRUE(Account(2).Filters.empty());

  // Once saved, the per-rule actions carry the legacy flag, which would otherwise override an
  // action the user changes later.
  Account(1).Filters[0].Action = 5;
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  const std::wstring saved = ReadUtf16(IniPath());
  EXPECT_EQ(saved.find(L"FilterFlag"), std::wstring::npos);
  ASSERT_TRUE(Reload());
  EXPECT_EQ(Account(1).Filters[0].Action, 5);
  EXPECT_EQ(Account(1).Filters[1].Action, 3);
}

TEST_F(Settings, HiddenFolderOnDisplayFallsBackToInbox) {
  int keys = 0;
  // Builds the key from the folder already chosen, so key-INBOX shows that CurrentFolder is set
  // before the key is asked for.
  peers.folderKey = [&](const MailBox& box) {
    ++keys;
    return L"key-" + box.CurrentFolder;
  };
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMailBoxCnt=4\r\n"
           L"[MAILBOX-0]\r\nName=a\r\nReceiveProtocol=1\r\nImapFolder=Work\r\n"
           L"ImapHiddenFolders=\"4:Junk;4:Work;\"\r\n"
           L"[MAILBOX-1]\r\nName=b\r\nReceiveProtocol=1\r\nImapFolder=Work\r\n"
           L"ImapHiddenFolders=\"9:Junk;4:Work;\"\r\n"
           L"[MAILBOX-2]\r\nName=c\r\nReceiveProtocol=0\r\nImapFolder=Work\r\n"
           L"ImapHiddenFolders=\"4:Work;\"\r\n"
           L"[MAILBOX-3]\r\nName=d\r\nReceiveProtocol=1\r\nImapFolder=work\r\n"
           L"ImapHiddenFolders=\"4:Work;\"\r\n"));
  EXPECT_EQ(Account(0).CurrentFolder, L"INBOX");
  EXPECT_EQ(Account(0).FolderKey, L"key-INBOX");
  EXPECT_EQ(Account(1).CurrentFolder, L"");  // malformed first record ends the scan
  EXPECT_EQ(Account(2).CurrentFolder, L"");  // not IMAP
  EXPECT_EQ(Account(3).CurrentFolder, L"");  // exact comparison
  EXPECT_EQ(keys, 1);
  EXPECT_TRUE(FolderListContains(L"1:a;127:" + std::wstring(127, L'b') + L";", L"a"));
  // A record is a length, a colon, the name and a semicolon. A name of 128 characters is refused
  // even though it equals the one sought, a length of 0 ends the scan before the match behind it,
  // and 3:ab promises more characters than follow.
  EXPECT_FALSE(
      FolderListContains(L"128:" + std::wstring(128, L'b') + L";", std::wstring(128, L'b')));
  EXPECT_FALSE(FolderListContains(L"0:;1:a;", L"a"));
  EXPECT_FALSE(FolderListContains(L"3:ab", L"ab"));
}

// Every GENERAL key at a value other than its default (passing its load rule).
std::wstring FileWithEveryKey() {
  std::wstring text = L"# kept first\r\n[GENERAL]\r\n# a comment of the user\r\nFutureKey=1\r\n";
  for (const GeneralKey& k : GeneralKeys()) {
    text += k.name;
    text += L'=';
    if (std::wcscmp(k.name, L"StartInit") == 0) {
      text += L"0\r\n";  // else the last positions are not read
      continue;
    }
    if (k.type == KeyType::Int) {
      // A value other than the default is wanted that the load rule leaves as it is. If default
      // plus one is turned back into the default, default minus one is tried: with a default of 1
      // and a rule that maps 2 to 1, the file gets 0.
      int v = k.intDefault + 1;
      if (k.rule) v = k.rule(v);
      if (v == k.intDefault && k.rule) v = k.rule(k.intDefault - 1);
      text += std::to_wstring(v);
    } else if (k.type == KeyType::Escaped) {
      text += L"\"first\\n\\tsecond \\\\ end\"";
    } else {
      // The key's name in the value exposes two keys that swap their fields, and the blank before
      // the quote shows that trailing space is kept.
      text += std::wstring(L"\"x-") + k.name + L" \"";
    }
    text += L"\r\n";
  }
  // These keys are outside the GeneralKeys table. The general ones have to come before
  // [MAILBOX-0], as the section GENERAL is still open up to there.
  text +=
      L"MaildirMode=1\r\nMailboxStore=\"store\"\r\nDataFileDir=\"data\"\r\n"
      L"LvColumnOrderVersion=1\r\nLvColOrder-0=1\r\nLvColOrder-1=0\r\nLvColOrder-2=2\r\n"
      L"LvColOrder-3=3\r\nLvColOrder-4=4\r\nMailBoxCnt=2\r\n\r\n"
      L"[MAILBOX-0]\r\nName=\"Work\"\r\nServer=\"pop.example.jp\"\r\nPort=995\r\n"
      L"ReceiveProtocol=0\r\nGoogleOAuth=1\r\nImapDays=7\r\nImapFolder=\"Box\"\r\n"
      L"ImapHiddenFolders=\"3:Box;\"\r\nImapNotifyFolders=\"5:INBOX;\"\r\n"
      L"ReceiveLegacySlot=4\r\nReceiveCacheId=\"00112233445566778899aabbccddeeff\"\r\n"
      L"User=\"taro\"\r\nAPOP=1\r\nPopSSL=1\r\nPopSSLType=2\r\nPopSSLVerify=0\r\n"
      L"NoRETR=1\r\nNoUIDL=1\r\nMailCnt=12\r\nMailSize=3456\r\nLastMessageId=\"<id@x>\"\r\n"
      L"LastNo=9\r\nCyclicFlag=1\r\nSmtpServer=\"smtp.example.jp\"\r\nSmtpPort=587\r\n"
      L"UserName=\"山田 太郎\"\r\nMailAddress=\"taro@example.jp\"\r\n"
      L"Signature=\"--\\n太郎\"\r\nReplyTo=\"r@example.jp\"\r\nMyAddr2Bcc=1\r\n"
      L"BccAddr=\"b@example.jp\"\r\nPopBeforeSmtp=1\r\nSmtpAuth=1\r\nSmtpAuthType=2\r\n"
      L"AuthUserPass=1\r\nSmtpUser=\"smtpuser\"\r\nSmtpSSL=1\r\nSmtpSSLType=1\r\n"
      L"SmtpSSLVerify=0\r\nFilterEnable=1\r\nFilterCnt=1\r\nFILTER-0_Enable=1\r\n"
      L"FILTER-0_Action=4\r\nFILTER-0_Header1=\"From:\"\r\nFILTER-0_Content1=\"*@spam*\"\r\n"
      L"FILTER-0_Header2=\"body\"\r\nFILTER-0_Content2=\"win\"\r\n"
      L"# the user's note about this account\r\nUnknownAccountKey=\"kept\"\r\n\r\n"
      L"[MAILBOX-1]\r\nName=\"Home\"\r\nReceiveProtocol=1\r\n\r\n"
      L"[Unknown Section]\r\nx=1\r\n\r\n";
  return text;
}

// Fields are listed by hand: one that is added to MailBox and saved is compared only once it is
// added here.
void ExpectSameAccount(const MailBox& a, const MailBox& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.Server, b.Server);
  EXPECT_EQ(a.Port, b.Port);
  EXPECT_EQ(a.ReceiveProtocol, b.ReceiveProtocol);
  EXPECT_EQ(a.GoogleOAuth, b.GoogleOAuth);
  EXPECT_EQ(a.ImapDays, b.ImapDays);
  EXPECT_EQ(a.ImapFolder, b.ImapFolder);
  EXPECT_EQ(a.ImapHiddenFolders, b.ImapHiddenFolders);
  EXPECT_EQ(a.ImapNotifyFolders, b.ImapNotifyFolders);
  EXPECT_EQ(a.ReceiveLegacySlot, b.ReceiveLegacySlot);
  EXPECT_EQ(a.ReceiveCacheId, b.ReceiveCacheId);
  EXPECT_EQ(a.User, b.User);
  EXPECT_EQ(a.Pass.view(), b.Pass.view());
  EXPECT_EQ(a.APOP, b.APOP);
  EXPECT_EQ(a.PopSSL, b.PopSSL);
  EXPECT_EQ(a.PopSSLType, b.PopSSLType);
  EXPECT_EQ(a.PopSSLVerify, b.PopSSLVerify);
  EXPECT_EQ(a.NoRETR, b.NoRETR);
  EXPECT_EQ(a.NoUIDL, b.NoUIDL);
  EXPECT_EQ(a.MailCnt, b.MailCnt);
  EXPECT_EQ(a.MailSize, b.MailSize);
  EXPECT_EQ(a.LastMessageId, b.LastMessageId);
  EXPECT_EQ(a.LastNo, b.LastNo);
  EXPECT_EQ(a.CyclicFlag, b.CyclicFlag);
  EXPECT_EQ(a.SmtpServer, b.SmtpServer);
  EXPECT_EQ(a.SmtpPort, b.SmtpPort);
  EXPECT_EQ(a.UserName, b.UserName);
  EXPECT_EQ(a.MailAddress, b.MailAddress);
  EXPECT_EQ(a.Signature, b.Signature);
  EXPECT_EQ(a.ReplyTo, b.ReplyTo);
  EXPECT_EQ(a.MyAddr2Bcc, b.MyAddr2Bcc);
  EXPECT_EQ(a.BccAddr, b.BccAddr);
  EXPECT_EQ(a.PopBeforeSmtp, b.PopBeforeSmtp);
  EXPECT_EQ(a.SmtpAuth, b.SmtpAuth);
  EXPECT_EQ(a.SmtpAuthType, b.SmtpAuthType);
  EXPECT_EQ(a.AuthUserPass, b.AuthUserPass);
  EXPECT_EQ(a.SmtpUser, b.SmtpUser);
  EXPECT_EQ(a.SmtpPass.view(), b.SmtpPass.view());
  EXPECT_EQ(a.SmtpSSL, b.SmtpSSL);
  EXPECT_EQ(a.SmtpSSLType, b.SmtpSSLType);
  EXPECT_EQ(a.SmtpSSLVerify, b.SmtpSSLVerify);
  EXPECT_EQ(a.FilterEnable, b.FilterEnable);
  // The fatal check guards the loop below: with fewer rules in b, the index would run past its
  // end.
  ASSERT_EQ(a.Filters.size(), b.Filters.size());
  for (size_t i = 0; i < a.Filters.size(); ++i) {
    EXPECT_EQ(a.Filters[i].Enable, b.Filters[i].Enable);
    EXPECT_EQ(a.Filters[i].Action, b.Filters[i].Action);
    EXPECT_EQ(a.Filters[i].Header1, b.Filters[i].Header1);
    EXPECT_EQ(a.Filters[i].Content1, b.Filters[i].Content1);
    EXPECT_EQ(a.Filters[i].Header2, b.Filters[i].Header2);
    EXPECT_EQ(a.Filters[i].Content2, b.Filters[i].Content2);
  }
}

void ExpectSameOptions(Options& a, Options& b) {
  for (const GeneralKey& k : GeneralKeys()) {
    if (k.type == KeyType::Int)
      EXPECT_EQ(*k.intField(a), *k.intField(b)) << k.name;
    else
      EXPECT_EQ(*k.textField(a), *k.textField(b)) << k.name;
  }
  // Not in the table, so compared one by one; DataFolder is derived from DataFileDir on load.
  EXPECT_EQ(a.DataFileDir, b.DataFileDir);
  EXPECT_EQ(a.DataFolder, b.DataFolder);
  EXPECT_EQ(a.MaildirMode, b.MaildirMode);
  EXPECT_EQ(a.MailboxStore, b.MailboxStore);
  for (int i = 0; i < kListColumnCount; ++i) EXPECT_EQ(a.LvColOrder[i], b.LvColOrder[i]);
}

TEST_F(Settings, EveryKeyRoundTripsAndUnknownLinesStayInPlace) {
  ASSERT_TRUE(Load(FileWithEveryKey())) << LastSettingsError();
  // Every key was read: none holds its default any more.
  Options defaults;
  ResetOptions(defaults);
  // A copy, because Reload overwrites the current options before the comparison.
  Options loaded = CurrentOptions();
  for (const GeneralKey& k : GeneralKeys()) {
    if (std::wcscmp(k.name, L"StartInit") == 0) continue;
    if (k.type == KeyType::Int)
      EXPECT_NE(*k.intField(loaded), *k.intField(defaults)) << k.name;
    else
      EXPECT_NE(*k.textField(loaded), *k.textField(defaults)) << k.name;
  }
  EXPECT_EQ(loaded.ReHeader, L"first\r\n\tsecond \\ end");
  EXPECT_EQ(loaded.SendHelo, L"x-SendHelo ");
  EXPECT_EQ(loaded.LvColOrder[0], 1);
  AssignSecret(Account(0).Pass, L"pop secret");
  AssignSecret(Account(0).SmtpPass, L"smtp secret");

  // true marks a save at exit, which also writes values such as LastNo that a normal save leaves
  // as they are in the file.
  ASSERT_TRUE(SaveSettings(nullptr, boxes, true, peers)) << LastSettingsError();
  const BoxList first = std::move(boxes);
  const std::wstring saved = ReadUtf16(IniPath());
  // rfind limited to position 0 tests for a prefix: the user's comment and the unknown FutureKey
  // stay ahead of the known keys.
  EXPECT_EQ(
      saved.rfind(L"# kept first\r\n[GENERAL]\r\n# a comment of the user\r\nFutureKey=1\r\n", 0),
      0u);
  EXPECT_NE(saved.find(L"FILTER-0_Content2=\"win\"\r\n# the user's note about this account\r\n"
                       L"UnknownAccountKey=\"kept\"\r\n"),
            std::wstring::npos);
  EXPECT_NE(saved.find(L"[Unknown Section]\r\nx=1\r\n"), std::wstring::npos);
  EXPECT_EQ(saved.find(L"pop secret"), std::wstring::npos);

  ASSERT_TRUE(Reload()) << LastSettingsError();
  ExpectSameOptions(loaded, CurrentOptions());
  ASSERT_EQ(boxes.Count(), 4);
  ExpectSameAccount(*first.Box(2), Account(0));
  ExpectSameAccount(*first.Box(3), Account(1));
  ASSERT_TRUE(SaveSettings(nullptr, boxes, true, peers));
  // A second save changes no character, so neither order nor spacing drifts from save to save.
  EXPECT_EQ(ReadUtf16(IniPath()), saved);
}

TEST_F(Settings, ExitOnlyKeysAndBoxHooks) {
  std::vector<int> loaded, saved;
  std::wstring folderSeen;
  peers.loadBox = [&](MailBox&, int index) {
    // The options reach the storage before any mail is loaded.
    if (loaded.empty()) folderSeen = CurrentStoreSettings().DataFolder;
    loaded.push_back(index);
    return true;
  };
  bool settingsAhead = false;
  peers.saveBox = [&](MailBox&, int index, int mode) {
    saved.push_back(index * 10 + mode);
    // The position must not reach the file before the box it describes.
    settingsAhead = settingsAhead || ReadUtf16(IniPath()).find(L"LastNo=6") != std::wstring::npos;
    return index != 3;
  };
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMailBoxCnt=2\r\nListSaveMode=1\r\n"
           L"[MAILBOX-0]\r\nName=a\r\nLastNo=5\r\n[MAILBOX-1]\r\nName=b\r\n"));
  EXPECT_EQ(loaded, (std::vector<int>{2, 3}));
  EXPECT_EQ(folderSeen, home.path());
  Account(0).LastNo = 6;
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  EXPECT_NE(ReadUtf16(IniPath()).find(L"LastNo=5"), std::wstring::npos);
  EXPECT_TRUE(saved.empty());
  // Box 3 fails: the file is written, with the position of its mail as it stays on disk.
  Account(1).LastNo = 9;
  peers.storedPosition = [](const MailBox&, int index, int& lastNo, OptBytes& id) {
    if (index != 3) return false;
    lastNo = 4;
    id = "<m4@velmo.test>";
    return true;
  };
  EXPECT_FALSE(SaveSettings(nullptr, boxes, true, peers));
  const std::wstring ini = ReadUtf16(IniPath());
  EXPECT_NE(ini.find(L"LastNo=6"), std::wstring::npos);
  const size_t second = ini.find(L"[MAILBOX-1]");
  ASSERT_NE(second, std::wstring::npos);
  EXPECT_NE(ini.find(L"LastNo=4", second), std::wstring::npos) << ini;
  EXPECT_NE(ini.find(L"<m4@velmo.test>", second), std::wstring::npos) << ini;
  EXPECT_EQ(ini.find(L"LastNo=9"), std::wstring::npos);
  EXPECT_EQ(saved, (std::vector<int>{21, 31}));
  EXPECT_FALSE(settingsAhead);

  peers.loadBox = [](MailBox&, int index) { return index != 3; };
  EXPECT_FALSE(Reload());
}

TEST_F(Settings, ExitSavesEveryBoxEvenWhenTheSettingsFileCannotBeWritten) {
  std::vector<int> saved;
  peers.saveBox = [&](MailBox&, int index, int) {
    saved.push_back(index);
    return true;
  };
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMailBoxCnt=2\r\n[MAILBOX-0]\r\nName=a\r\n[MAILBOX-1]\r\nName=b\r\n"));
  // A folder in place of the file: it reads as empty and cannot be replaced.
  ASSERT_TRUE(DeleteFileW(IniPath().c_str()));
  ASSERT_TRUE(CreateDirectoryW(IniPath().c_str(), nullptr));
  EXPECT_FALSE(SaveSettings(nullptr, boxes, true, peers));
  EXPECT_NE(LastSettingsError().find(L"cannot be written"), std::wstring::npos);
  // The boxes are saved although the settings failed, so mail changes are not lost with them.
  EXPECT_EQ(saved, (std::vector<int>{2, 3}));
  RemoveDirectoryW(IniPath().c_str());
  // A start that failed saves nothing.
  saved.clear();
  // Puts the state where a failed start leaves it; SaveSettings then has to stop before the first
  // box.
  WipeProtection();
  EXPECT_FALSE(SaveSettings(nullptr, boxes, true, peers));
  EXPECT_TRUE(saved.empty());
}

TEST_F(Settings, ADeletedAccountLeavesNothingForTheNextOne) {
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMailBoxCnt=3\r\n"
           L"[MAILBOX-0]\r\nName=a\r\nSignature=\"sig of a\"\r\n"
           L"[MAILBOX-1]\r\nName=b\r\n"
           L"[MAILBOX-2]\r\nName=c\r\nServer=\"c.example.jp\"\r\n"));
  AssignSecret(Account(2).Pass, L"secret of c");
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  // Account a is deleted: b and c move down, and the list is one shorter.
  boxes.Boxes.erase(boxes.Boxes.begin() + kFirstAccountIndex);
  // Sections are numbered by position, so b is written into the section that held a, and keys that
  // b lacks, such as Signature, have to be removed there.
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  const std::wstring saved = ReadUtf16(IniPath());
  EXPECT_EQ(saved.find(L"[MAILBOX-2]"), std::wstring::npos);
  EXPECT_EQ(saved.find(L"sig of a"), std::wstring::npos);
  ASSERT_TRUE(Reload());
  ASSERT_EQ(boxes.Count(), kFirstAccountIndex + 2);
  EXPECT_EQ(Account(0).Name, L"b");
  EXPECT_FALSE(Account(0).Signature.has_value());
  EXPECT_EQ(Account(1).Server, L"c.example.jp");
  // An account added now starts empty.
  ASSERT_GE(AddAccount(boxes, false), 0);
  Account(2).Name = L"d";
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  ASSERT_TRUE(Reload());
  // Both a missing and an empty server pass; what must not return is c's old value from the
  // section MAILBOX-2.
  EXPECT_FALSE(Account(2).Server.has_value() && !Account(2).Server->empty());
  EXPECT_TRUE(Account(2).Pass.view().empty());
}

TEST_F(Settings, DpiScaledSizesAreStoredIn96DpiUnits) {
  // Set before the load, which scales by it: left 100 becomes 150, LvColSize-0 150 becomes 225,
  // and the default 920 for right becomes 1380. QTreeWidth is not scaled. The save divides again,
  // so the stored sizes do not grow with each run.
  SetDpiScalePercent(150);
  ASSERT_TRUE(Load(L"[GENERAL]\r\nleft=100\r\nLvColSize-0=150\r\nQTreeWidth=200\r\n"));
  EXPECT_EQ(CurrentOptions().left, 150);
  EXPECT_EQ(CurrentOptions().LvColSize[0], 225);
  EXPECT_EQ(CurrentOptions().right, 1380);
  EXPECT_EQ(CurrentOptions().QTreeWidth, 200);
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  const std::wstring saved = ReadUtf16(IniPath());
  EXPECT_NE(saved.find(L"left=100\r\n"), std::wstring::npos);
  EXPECT_NE(saved.find(L"LvColSize-0=150\r\n"), std::wstring::npos);
  EXPECT_NE(saved.find(L"right=920\r\n"), std::wstring::npos);
}

TEST_F(Settings, ProtectedModesRewriteEveryPasswordAndEraseTheOldEntries) {
  ASSERT_TRUE(
      Load(L"[GENERAL]\r\nMailBoxCnt=1\r\n[MAILBOX-0]\r\nName=a\r\nUser=u\r\n"
           L"[MAILBOX-5]\r\nName=stale\r\nPass=\"=c3RhbGU=\"\r\n"));
  AssignSecret(Account(0).Pass, L"pop secret");
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  const std::wstring legacy = ReadUtf16(IniPath());
  EXPECT_NE(legacy.find(L"Pass=\"="), std::wstring::npos);

  // Switches the mode in memory; the file follows at the next save, which encodes every password
  // anew.
  ASSERT_TRUE(MakeCheckValue(kProtectionDpapi, nullptr));
  ASSERT_TRUE(SaveSettings(nullptr, boxes, false, peers));
  const std::wstring dpapi = ReadUtf16(IniPath());
  EXPECT_NE(dpapi.find(L"PasswordProtection=1\r\n"), std::wstring::npos);
  EXPECT_NE(dpapi.find(L"Pass=\"!D1:"), std::wstring::npos);
  EXPECT_EQ(dpapi.find(L"Pass=\"="), std::wstring::npos);
  // A section beyond the accounts goes at the first save, with its password.
  EXPECT_EQ(legacy.find(L"[MAILBOX-5]"), std::wstring::npos);
  EXPECT_EQ(legacy.find(L"c3RhbGU="), std::wstring::npos);

  // Forces the reload to unlock from the check value just written instead of the state left in
  // memory.
  WipeProtection();
  ASSERT_TRUE(Reload());
  EXPECT_EQ(*Account(0).Pass, L"pop secret");
  EXPECT_EQ(Account(0).SmtpPass.view(), L"");
}

TEST_F(Settings, APasswordThatCannotBeEncodedAbortsTheWholeSave) {
  ASSERT_TRUE(Load(L"[GENERAL]\r\nMailBoxCnt=1\r\nQTree=1\r\n[MAILBOX-0]\r\nName=a\r\n"));
  const std::string before = ReadBytes(IniPath());
  CurrentOptions().QTree = 0;
  // Legacy mode is active and é is not in code page 932, so encoding fails; the changed QTree must
  // then not reach the file either.
  AssignSecret(Account(0).Pass, L"caf\u00e9 \U0001F600");
  EXPECT_FALSE(SaveSettings(nullptr, boxes, false, peers));
  EXPECT_EQ(ReadBytes(IniPath()), before);
}

}  // namespace
}  // namespace velmo
