// The settings file model: lines, readers, lookup, writing back in place, files on disk.
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include "config_test_util.h"

namespace velmo {
namespace {

using test::ReadBytes;
using test::ReadUtf16;
using test::TempFolder;
using test::WriteBytes;
using test::WriteUtf16;

// The text readers part ways only at an unpaired closing quote: for abc" IniGetString keeps it and
// IniGetBuffer drops it. A lone opening quote is dropped by both, and a quote inside a quoted
// value survives both.
TEST(IniReaders, QuotingRulesDifferBetweenTheStringAndTheNumberReaders) {
  IniFile ini;
  IniParse(ini,
           L"[S]\r\n"
           L"quoted=  \"a value\"  \r\n"
           L"open=\"abc\r\n"
           L"close=abc\"\r\n"
           L"inner=\"x\"y\"\r\n"
           L"n1=\"42\"\r\n"
           L"n2=42\"\r\n"
           L"n3= -17kg\r\n"
           L"n4=+8\r\n"
           L"n5=abc\r\n"
           L"n6=99999999999\r\n"
           L"n7=-99999999999\r\n"
           L"bare\r\n");
  struct Case {
    const wchar_t* key;
    const wchar_t* asString;
    const wchar_t* asBuffer;
  } cases[] = {
      {L"quoted", L"a value", L"a value"}, {L"open", L"abc", L"abc"}, {L"close", L"abc\"", L"abc"},
      {L"inner", L"x\"y", L"x\"y"},        {L"bare", L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*IniGetString(ini, L"S", c.key, L"dflt"), c.asString) << c.key;
    EXPECT_EQ(IniGetBuffer(ini, L"S", c.key, L"dflt", 100), c.asBuffer) << c.key;
  }
  EXPECT_EQ(IniGetInt(ini, L"S", L"n1", 0), 42);
  EXPECT_EQ(IniGetInt(ini, L"S", L"n2", 0), 42);
  // Reading stops at the first character that is not a digit, so the unit behind the number is
  // ignored.
  EXPECT_EQ(IniGetInt(ini, L"S", L"n3", 0), -17);
  EXPECT_EQ(IniGetInt(ini, L"S", L"n4", 0), 8);
  // The key exists but has no digits, so the result is 0 and not the default 7. The default is for
  // a missing key or section, as the lines with 7 below show.
  EXPECT_EQ(IniGetInt(ini, L"S", L"n5", 7), 0);
  // Numbers beyond the range of int stop at its limits instead of wrapping around.
  EXPECT_EQ(IniGetInt(ini, L"S", L"n6", 0), INT_MAX);
  EXPECT_EQ(IniGetInt(ini, L"S", L"n7", 0), INT_MIN);
  EXPECT_EQ(IniGetInt(ini, L"S", L"missing", 7), 7);
  EXPECT_EQ(IniGetInt(ini, L"Nowhere", L"n1", 7), 7);
  EXPECT_FALSE(IniGetString(ini, L"S", L"missing", std::nullopt).has_value());
  EXPECT_EQ(*IniGetString(ini, L"S", L"missing", L"dflt"), L"dflt");
  // The size counts the terminator: 4 leaves room for three characters, so "a value" is cut to "a
  // v".
  EXPECT_EQ(IniGetBuffer(ini, L"S", L"quoted", L"", 4), L"a v");
}

TEST(IniLookup, IsCaseInsensitiveButASpaceInsideAKeyStillCounts) {
  IniFile ini;
  IniParse(ini, L"[GENERAL]\r\nFont Size=12\r\n  Padded\t= 5\r\n[general]\r\nOther=1\r\n");
  // The hash ignores the space, so these two keys collide. The lookups that follow prove that a
  // match also needs the names to be compared: FontSize must not find the entry Font Size.
  EXPECT_EQ(IniHash(L"Font Size"), IniHash(L"FontSize"));
  EXPECT_EQ(IniGetInt(ini, L"general", L"font size", 0), 12);
  EXPECT_EQ(IniGetInt(ini, L"GENERAL", L"FontSize", 0), 0);
  // Blanks and tabs around the key are not part of it, unlike the space inside Font Size.
  EXPECT_EQ(IniGetInt(ini, L"GENERAL", L"padded", 0), 5);
  // Two headers of the same name: the first one is the section.
  EXPECT_EQ(IniGetInt(ini, L"GENERAL", L"Other", 0), 0);
}

TEST(IniLookup, CommentsNeverMatchAKeyAndLongNamesAreCut) {
  IniFile ini;
  const std::wstring longKey(300, L'k');
  IniParse(ini, L"[S]\r\n#x=1\r\n" + longKey + L"=9\r\n");
  EXPECT_EQ(IniGetInt(ini, L"S", L"#x", 0), 0);
  // The stored key of 300 characters is found under its first 255, so two keys that differ only
  // after that point would be the same entry.
  EXPECT_EQ(IniGetInt(ini, L"S", std::wstring(255, L'k'), 0), 9);
  EXPECT_EQ(IniGetInt(ini, L"S", longKey, 0), 9);  // the asking key is cut the same way
}

// Pins the normal form of the output: the blank line inside a section goes, one blank line closes
// each named section, bare line feeds become CR LF, and blanks before the equals sign are dropped
// while those after it stay. Only # starts a comment, and entries before the first header remain
// on top.
TEST(IniFormat, KeepsUnknownLinesInPlaceAndAppendsNewKeysAtTheEndOfTheirSection) {
  IniFile ini;
  IniParse(ini,
           L"lead=1\r\n"
           L"# header comment\r\n"
           L"[GENERAL]\r\n"
           L"# about fonts\r\n"
           L"FontSize=9\r\n"
           L"\r\n"
           L"Unknown = kept as is \r\n"
           L"; not a comment, an entry\r\n"
           L"[Extra]\n"
           L"z=\"1\"\n");
  // The lower-case name finds the existing section, whose header keeps its own spelling in the
  // output.
  IniSetInt(ini, L"general", L"FontSize", 11);
  IniSetString(ini, L"GENERAL", L"NewKey", std::wstring(L"v"));
  // The section does not exist yet, so it is created behind the last one. Numbers are written
  // bare, strings in quotes.
  IniSetInt(ini, L"MAILBOX-0", L"Port", 110);
  EXPECT_EQ(IniFormat(ini),
            L"lead=1\r\n"
            L"# header comment\r\n"
            L"[GENERAL]\r\n"
            L"# about fonts\r\n"
            L"FontSize=11\r\n"
            L"Unknown= kept as is \r\n"
            L"; not a comment, an entry\r\n"
            L"NewKey=\"v\"\r\n"
            L"\r\n"
            L"[Extra]\r\n"
            L"z=\"1\"\r\n"
            L"\r\n"
            L"[MAILBOX-0]\r\n"
            L"Port=110\r\n"
            L"\r\n");
}

// Each CR and LF turns into one space, hence the two spaces in b; otherwise the rest of the value
// would be read back as a key of its own. An inner quote is not escaped, and still survives the
// round trip because reading strips just the outer pair.
TEST(IniSetString, QuotesAndNeverWritesALineBreakIntoAValue) {
  IniFile ini;
  IniSetString(ini, L"S", L"a", std::nullopt);
  IniSetString(ini, L"S", L"b", std::wstring(L"x\r\ninjected=1"));
  IniSetString(ini, L"S", L"c", std::wstring(L" padded \""));
  EXPECT_EQ(IniFormat(ini), L"[S]\r\na=\"\"\r\nb=\"x  injected=1\"\r\nc=\" padded \"\"\r\n\r\n");
  IniFile back;
  IniParse(back, IniFormat(ini));
  EXPECT_EQ(*IniGetString(back, L"S", L"c", L""), L" padded \"");
  EXPECT_FALSE(IniHasKey(back, L"S", L"injected"));
}

TEST(IniWipeKeys, RemovesTheKeysOnlyInSectionsWithThePrefix) {
  IniFile ini;
  IniParse(ini,
           L"[GENERAL]\r\nPass=g\r\n[MAILBOX-0]\r\nUser=u\r\nPass=p\r\nSmtpPass=s\r\n"
           L"[mailbox-7]\r\npass=q\r\n#Pass=comment\r\n");
  // Prefix and keys match without regard to case, so pass in [mailbox-7] goes too. The commented
  // #Pass line stays, because a comment is not a key.
  IniWipeKeys(ini, L"MAILBOX-", {L"Pass", L"SmtpPass"});
  EXPECT_EQ(IniFormat(ini),
            L"[GENERAL]\r\nPass=g\r\n\r\n[MAILBOX-0]\r\nUser=u\r\n\r\n"
            L"[mailbox-7]\r\n#Pass=comment\r\n\r\n");
}

TEST(IniFiles, MissingFileIsEmptyAndADirectoryOpensEmpty) {
  TempFolder home;
  IniFile ini;
  // A missing file counts as success with no sections, so callers cannot tell it from an empty one
  // by the result.
  EXPECT_TRUE(IniOpen(ini, home.path() + L"absent.ini"));
  EXPECT_TRUE(ini.sections.empty());
  CreateDirectoryW((home.path() + L"dir.ini").c_str(), nullptr);
  EXPECT_TRUE(IniOpen(ini, home.path() + L"dir.ini"));
  EXPECT_TRUE(ini.sections.empty());
}

TEST(IniFiles, LegacyFileIsBackedUpConvertedAndRewrittenAsUtf16) {
  TempFolder home;
  const std::wstring path = home.path() + L"Velmo.ini";
  // "名前" in code page 932.
  const std::string legacy = "[MAILBOX-0]\r\nName=\"\x96\xBC\x91\x4F\"\r\n";
  WriteBytes(path, legacy);
  // An older backup is already there, which shows that opening overwrites it.
  WriteBytes(path + L".back", "stale");
  IniFile ini;
  ASSERT_TRUE(IniOpen(ini, path));
  // Checked before IniWrite: the backup is made while opening, byte for byte, so the old text
  // exists before the file is rewritten.
  EXPECT_EQ(ReadBytes(path + L".back"), legacy);
  EXPECT_EQ(*IniGetString(ini, L"MAILBOX-0", L"Name", L""), L"名前");
  ASSERT_TRUE(IniWrite(ini, path, IniWriteMode::Normal));
  EXPECT_EQ(ReadUtf16(path), L"[MAILBOX-0]\r\nName=\"名前\"\r\n\r\n");
}

TEST(IniFiles, DamagedUtf16IsReadAsFarAsItGoes) {
  TempFolder home;
  const std::wstring path = home.path() + L"Velmo.ini";
  using namespace std::string_literals;
  // The s suffix keeps the embedded zeros; a plain literal would end at the first one and Broken
  // would never reach the file.
  std::string bytes = test::Utf16File(L"[GENERAL]\r\nQTree=0\r\n\0\0\0Broken"s);
  bytes += '\x41';  // a truncated last character
  WriteBytes(path, bytes);
  IniFile ini;
  ASSERT_TRUE(IniOpen(ini, path));
  // The default is 1, so a 0 can only come from the file.
  EXPECT_EQ(IniGetInt(ini, L"GENERAL", L"QTree", 1), 0);
  // The zeros neither end the reading nor become part of the key behind them.
  EXPECT_TRUE(IniHasKey(ini, L"GENERAL", L"Broken"));
}

TEST(IniFiles, BothWriteModesReplaceTheFileAndLeaveNoTemporaryBehind) {
  // A fresh folder for each mode keeps leftovers of the first run out of the second run's search.
  for (IniWriteMode mode : {IniWriteMode::Normal, IniWriteMode::Protected}) {
    TempFolder home;
    const std::wstring path = home.path() + L"Velmo.ini";
    WriteUtf16(path, L"[A]\r\nold=1\r\n");
    IniFile ini;
    ASSERT_TRUE(IniOpen(ini, path));
    IniSetInt(ini, L"A", L"new", 2);
    ASSERT_TRUE(IniWrite(ini, path, mode));
    EXPECT_EQ(ReadUtf16(path), L"[A]\r\nold=1\r\nnew=2\r\n\r\n");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((home.path() + L"*.protected-*").c_str(), &data);
    // FindFirstFileW returns this value when nothing matches the pattern.
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
}

TEST(IniFiles, AFailedProtectedWriteKeepsTheOldFile) {
  TempFolder home;
  const std::wstring path = home.path() + L"Velmo.ini";
  WriteUtf16(path, L"[A]\r\nold=1\r\n");
  IniFile ini;
  // This model was never opened from the file and lacks old=1, so a replaced file would show at
  // once in the last check.
  IniSetInt(ini, L"A", L"new", 2);
  // The target cannot be replaced while it is open without delete sharing.
  HANDLE held =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IniWrite(ini, path, IniWriteMode::Protected));
  // Must be closed before the folder is destroyed, since the held file could not be deleted.
  CloseHandle(held);
  EXPECT_EQ(ReadUtf16(path), L"[A]\r\nold=1\r\n");
}

}  // namespace
}  // namespace velmo
