// The advanced settings list: kind limits, the rows' own checks, and the all-or-nothing store.
#include "config/advanced_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

const AdvancedSetting& Row(std::wstring_view key, int mask = 0) {
  for (const AdvancedSetting& row : AdvancedSettings())
    if (key == row.key && (mask == 0 || row.mask == mask)) return row;
  ADD_FAILURE() << "no row";
  return AdvancedSettings()[0];
}

size_t IndexOf(const AdvancedSetting& row) { return &row - AdvancedSettings().data(); }

Options Defaults() {
  Options o;
  ResetOptions(o);
  return o;
}

struct Case {
  const wchar_t* key;
  int mask;
  std::wstring text;
  bool valid;
};

TEST(AdvancedSettings, ValidatesEachKindAndRowCheck) {
  const Case cases[] = {
      {L"TimeoutInterval", 0, L"3", true},
      {L"TimeoutInterval", 0, L"12a", false},
      {L"TimeoutInterval", 0, L"", false},
      {L"TimeoutInterval", 0, L"0", false},
      {L"TimeoutInterval", 0, L"121", false},
      {L"TimeoutInterval", 0, L"120", true},
      {L"PopBeforeSmtpWait", 0, L"600000", true},
      {L"PopBeforeSmtpWait", 0, L"600001", false},
      {L"PopBeforeSmtpWait", 0, L"99999999999999", false},
      {L"IPCache", 0, L"1", true},
      {L"IPCache", 0, L"2", false},
      {L"LvStyleEx", 32, L"0", true},
      {L"LvStyle", 3, L"3", true},
      {L"LvStyle", 3, L"4", false},
      {L"TimeZone", 0, L"", true},
      {L"TimeZone", 0, L"+0900", true},
      {L"TimeZone", 0, L"-1400", true},
      {L"TimeZone", 0, L"-0330", true},
      {L"TimeZone", 0, L"+0960", false},
      {L"TimeZone", 0, L"1401", false},
      {L"TimeZone", 0, L"+0900 JST", false},
      {L"ViewFileHeader", 0, L"a\\\\b\\nc", true},
      {L"ViewFileHeader", 0, L"a\\xb", false},
      {L"ViewFileHeader", 0, L"ab\\", false},
      {L"ViewFileHeader", 0, std::wstring(400, L'x'), true},
      {L"ViewFileHeader", 0, std::wstring(401, L'x'), false},
      {L"SendHelo", 0, std::wstring(240, L'x'), true},
      {L"SendHelo", 0, std::wstring(241, L'x'), false},
      {L"SendHelo", 0, L"a\tb", false},
      {L"SendHelo", 0, L"a\r\nb", false},
      {L"DataFileDir", 0, std::wstring(192, L'd'), true},
      {L"DataFileDir", 0, std::wstring(193, L'd'), false},
      {L"CsvNameColumn", 0, L"", false},
      {L"CsvEmailColumn", 0, L"", false},
      {L"CsvToPattern", 0, L"", true},
      {L"CsvMemoFields", 0, L"", true},
      {L"DateFormat", 0, L"yyyy年M月d日", true},
      {L"DateFormat", 0, L"", true},
      {L"TimeFormat", 0, L"HH:mm:ss", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidateAdvancedValue(Row(c.key, c.mask), c.text), c.valid)
        << std::string(c.key, c.key + wcslen(c.key)) << " [" << c.text.size() << "]";
}

TEST(AdvancedSettings, TableHasTheFixedShape) {
  ASSERT_EQ(AdvancedSettings().size(), 66u);
  Options o = Defaults();
  int browsing = 0;
  for (const AdvancedSetting& row : AdvancedSettings()) {
    // Every reset default is itself acceptable, and every key reaches a stored value.
    EXPECT_TRUE(ValidateAdvancedValue(row, row.reset)) << IndexOf(row);
    std::vector<std::wstring> texts(66);
    std::vector<bool> changed(66, false);
    texts[IndexOf(row)] = row.reset;
    changed[IndexOf(row)] = true;
    Options copy = o;
    EXPECT_TRUE(CommitAdvancedValues(texts, changed, copy));
    EXPECT_EQ(AdvancedDisplayValue(row, copy), row.reset) << IndexOf(row);
    browsing += AdvancedRowBrowses(row);
  }
  EXPECT_EQ(browsing, 8);
  EXPECT_STREQ(AdvancedHelp(Row(L"IPCache")), L"チェックすると有効になります。");
  EXPECT_STREQ(AdvancedHelp(Row(L"LvStyleEx", 32)), L"メール一覧の表示方法を切り替えます。");
}

TEST(AdvancedSettings, DisplayFormOfEscapedTextAndItsStore) {
  Options o = Defaults();
  const AdvancedSetting& header = Row(L"ViewFileHeader");
  o.ViewFileHeader = L"a\tb\r\nc\\d";
  EXPECT_EQ(AdvancedDisplayValue(header, o), L"a\\tb\\nc\\\\d");
  std::vector<std::wstring> texts(66);
  std::vector<bool> changed(66, false);
  texts[IndexOf(header)] = L"a\\\\b\\nc";
  changed[IndexOf(header)] = true;
  ASSERT_TRUE(CommitAdvancedValues(texts, changed, o));
  EXPECT_EQ(o.ViewFileHeader, L"a\\b\r\nc");
}

TEST(AdvancedSettings, BitAndViewTypeRowsTouchOnlyTheirBits) {
  Options o = Defaults();
  o.LvStyleEx = 32 | 1024 | 1;
  o.LvStyle = 0x4000 | 1;
  std::vector<std::wstring> texts(66);
  std::vector<bool> changed(66, false);
  texts[IndexOf(Row(L"LvStyleEx", 32))] = L"0";
  changed[IndexOf(Row(L"LvStyleEx", 32))] = true;
  texts[IndexOf(Row(L"LvStyle", 3))] = L"3";
  changed[IndexOf(Row(L"LvStyle", 3))] = true;
  ASSERT_TRUE(CommitAdvancedValues(texts, changed, o));
  EXPECT_EQ(o.LvStyleEx, 1024 | 1);
  EXPECT_EQ(o.LvStyle, 0x4000 | 3);
}

TEST(AdvancedSettings, CommitStoresAllChangedRowsOrNone) {
  Options o = Defaults();
  o.TimeoutInterval = 5;
  o.SendHelo = L"before";
  std::vector<std::wstring> texts(66);
  std::vector<bool> changed(66, false);
  texts[IndexOf(Row(L"SendHelo"))] = L"after";
  changed[IndexOf(Row(L"SendHelo"))] = true;
  texts[IndexOf(Row(L"TimeoutInterval"))] = L"121";
  changed[IndexOf(Row(L"TimeoutInterval"))] = true;
  // An unchanged row is not validated, so an empty text there does no harm.
  texts[IndexOf(Row(L"CsvNameColumn"))] = L"";
  EXPECT_FALSE(CommitAdvancedValues(texts, changed, o));
  EXPECT_EQ(o.SendHelo, L"before");
  EXPECT_EQ(o.TimeoutInterval, 5);

  texts[IndexOf(Row(L"TimeoutInterval"))] = L"7";
  ASSERT_TRUE(CommitAdvancedValues(texts, changed, o));
  EXPECT_EQ(o.SendHelo, L"after");
  EXPECT_EQ(o.TimeoutInterval, 7);
}

TEST(AdvancedSettings, ResetKeepsTheDataFolder) {
  Options o = Defaults();
  o.DataFileDir = L"data";
  o.TimeoutInterval = 9;
  o.sOida = L"x";
  std::vector<std::wstring> texts;
  std::vector<bool> changed;
  AdvancedResetTexts(o, texts, changed);
  ASSERT_TRUE(CommitAdvancedValues(texts, changed, o));
  EXPECT_EQ(o.DataFileDir, L"data");
  EXPECT_EQ(o.TimeoutInterval, 3);
  EXPECT_EQ(o.sOida, L"\\$([{");
  EXPECT_FALSE(changed[IndexOf(Row(L"DataFileDir"))]);
}

}  // namespace
}  // namespace velmo
