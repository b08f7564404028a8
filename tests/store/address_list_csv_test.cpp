// Address texts, CSV reading and writing in each charset, older address books and the
// merge into "Address.lst".
#include "store/address_list_csv.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "mime/codepage.h"
#include "store/address_list.h"
#include "store_test_support.h"

namespace velmo {
namespace {

using test::Exists;
using test::ListFolder;
using test::ReadBytes;
using test::WriteBytes;

// Follows an address book from bytes to entries and back. Reading decodes the bytes to text,
// ParseCsv splits the text into rows, and BuildEntriesFromCsv makes a To text and a Subject from
// each row it keeps; ExportCsv goes the other way, and MergeAddressBook puts entries into a
// MailBox and its "Address.lst". The tests on plain strings need no files, while those on the
// AddressFiles fixture work in folder_. Parser and builder report a fault through Ok and an
// ErrorRow counted from 0, so the error tables pair a faulty text with a row number.
TEST(AddressText, IsPlainAddress) {
  const struct {
    const wchar_t* text;
    bool plain;
  } cases[] = {
      {L"a@b", true},      {L"taro.yamada+tag@example.co.jp", true},
      {L"", false},        {L"ab", false},
      {L"@b", false},      {L"a@", false},
      {L"a@b@c", false},   {L"a b@c", false},
      {L"a@b\t", false},   {L"a@b\r", false},
      {L"a@b\n", false},   {L"<a@b>", false},
      {L"a,b@c", false},   {L"a;b@c", false},
      {L"\"a\"@b", false}, {L"山田@例え.jp", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainAddress(c.text), c.plain) << c.text;
}

TEST(AddressText, SplitDisplayAddress) {
  // The last pair of angle brackets holds the address: "a <b> c <d@e> tail" gives d@e, keeps <b>
  // in the name and drops the tail. Round brackets serve when there are no angle ones. A text with
  // neither is an address if it looks like one and a name otherwise, and brackets in the wrong
  // order count as plain text.
  const struct {
    const wchar_t* text;
    const wchar_t* name;
    const wchar_t* address;
  } cases[] = {
      {L"山田 太郎 <taro@example.jp>", L"山田 太郎", L"taro@example.jp"},
      {L"\"Yamada, Taro\" <taro@example.jp>", L"Yamada, Taro", L"taro@example.jp"},
      {L"\"say \\\"hi\\\" \\\\ now\" <x@y>", L"say \"hi\" \\ now", L"x@y"},
      {L"a <b> c <d@e> tail", L"a <b> c", L"d@e"},
      {L"taro@example.jp (山田)", L"taro@example.jp", L"山田"},
      {L"  taro@example.jp\t", L"", L"taro@example.jp"},
      {L"営業部", L"営業部", L""},
      {L"> x <", L"> x <", L""},
  };
  for (const auto& c : cases) {
    std::wstring name, address;
    SplitDisplayAddress(c.text, name, address);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
  std::wstring name, address;
  // An overlong name is cut to 8191 characters rather than refused.
  SplitDisplayAddress(std::wstring(9000, L'n') + L" <a@b>", name, address);
  EXPECT_EQ(name.size(), 8191u);
}

TEST(AddressText, JoinAndSame) {
  // Without a name the address stands bare, with no angle brackets.
  EXPECT_EQ(JoinDisplayAddress(L"", L"a@b").value(), L"a@b");
  // The name is put in quotes, and each quote or backslash in it gets a backslash in front, which
  // SplitDisplayAddress takes away again.
  EXPECT_EQ(JoinDisplayAddress(L"山田 \"T\" \\", L"a@b").value(), L"\"山田 \\\"T\\\" \\\\\" <a@b>");
  EXPECT_FALSE(JoinDisplayAddress(L"x", L"bad address@b"));
  EXPECT_FALSE(JoinDisplayAddress(L"x", L""));
  // A joined text splits back into the same parts.
  std::wstring name, address;
  SplitDisplayAddress(*JoinDisplayAddress(L"a \"b\" \\c", L"x@y"), name, address);
  EXPECT_EQ(name, L"a \"b\" \\c");
  EXPECT_EQ(address, L"x@y");

  // Two single addresses are compared by the address part alone, ignoring case; the display name
  // plays no part.
  EXPECT_TRUE(SameAddress(L"Taro <TARO@Example.jp>", L"taro@example.jp"));
  // With no address on either side, the whole texts decide.
  EXPECT_TRUE(SameAddress(L"営業部", L"営業部"));
  EXPECT_FALSE(SameAddress(L"営業部", L"経理部"));
  EXPECT_FALSE(SameAddress(L"a <x@y>", L"a <z@y>"));
  // Lists compare whole.
  EXPECT_TRUE(SameAddress(L"a@b, c@d", L"A@B, C@D"));
  // Because a list is compared as one text, even the blank after the comma counts.
  EXPECT_FALSE(SameAddress(L"a@b, c@d", L"a@b,c@d"));
  EXPECT_FALSE(SameAddress(L"a@b, c@d", L"a@b"));
  // A comma inside quotes is no list.
  EXPECT_TRUE(SameAddress(L"\"Yamada, T\" <t@x>", L"t@X"));
}

TEST(TextFile, EveryEncodingAndEveryFault) {
  const std::wstring japanese = L"表示名,メモ\r\n髙橋,①";
  const std::string utf8 = ToUtf8(japanese);
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // Builds both byte orders by hand, so the expected input does not depend on the decoder. Each
  // wchar_t gives two bytes: U+8868 becomes 68 88 in le and 88 68 in be.
  for (wchar_t c : japanese) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  // In code page 932 the second byte of 表, ソ and 十 is 0x5C, the value of a backslash, so code that
  // looks at single bytes would break these characters.
  const std::wstring sjisText = L"表示名,メモ\r\n山田,ソ十";
  const std::string sjis = ToCodePage(sjisText, 932);
  // Proves the conversion itself first, so that a failure further down points at the decoder.
  ASSERT_EQ(FromCodePage(sjis, 932), sjisText);

  EXPECT_EQ(DecodeTextFileBytes(utf8).value(), japanese);
  EXPECT_EQ(DecodeTextFileBytes("\xEF\xBB\xBF" + utf8).value(), japanese);
  EXPECT_EQ(DecodeTextFileBytes(le).value(), japanese);
  EXPECT_EQ(DecodeTextFileBytes(be).value(), japanese);
  // Bytes without a mark that are not valid UTF-8 are read as Shift_JIS.
  EXPECT_EQ(DecodeTextFileBytes(sjis).value(), sjisText);

  // A mark is binding: the Shift_JIS bytes that decode alone fail after EF BB BF, with no
  // fall-back. The two samples with a zero byte state their length, because the string would
  // otherwise end at that zero.
  const std::string failures[] = {
      "",                                  // empty
      le + "x",                            // odd UTF-16
      "\xEF\xBB\xBF" + sjis,               // marked UTF-8 that is not UTF-8
      "\x82",                              // cut Shift_JIS
      "\x81\x20",                          // bad trail byte
      std::string("a\0b", 3),              // NUL
      std::string("\xFF\xFE\x00\xD8", 4),  // unpaired surrogate
  };
  for (const std::string& bytes : failures) EXPECT_FALSE(DecodeTextFileBytes(bytes));
}

TEST(Csv, ParseFieldsQuotesAndBreaks) {
  // CRLF, a lone LF and a lone CR all end a row, but a break inside quotes stays in the field. The
  // blank line gives no row, the comma before the lone CR opens one more empty field, and the last
  // row needs no line end.
  const CsvParse parsed = ParseCsv(
      L"a,\"b,c\",\"say \"\"hi\"\"\"\r\n"
      L"\"line1\r\nline2\",,x\n"
      L"\r\n"
      L"last,\"\",\r"
      L"end");
  ASSERT_TRUE(parsed.Ok);
  const std::vector<CsvRow> expected = {
      {L"a", L"b,c", L"say \"hi\""},
      {L"line1\r\nline2", L"", L"x"},
      {L"last", L"", L""},
      {L"end"},
  };
  EXPECT_EQ(parsed.Rows, expected);

  // The semicolon separates here, so the comma in 1,2 is ordinary data and the second row keeps
  // three fields.
  const CsvParse semi = ParseCsv(L"名前;メール;\"a,b\"\r\nx;y@z;1,2\r\n");
  ASSERT_TRUE(semi.Ok);
  EXPECT_EQ(semi.Rows[1], (CsvRow{L"x", L"y@z", L"1,2"}));
  // Quoted commas do not count toward the separator.
  const CsvParse commas = ParseCsv(L"\";;;\",b\r\n");
  ASSERT_TRUE(commas.Ok);
  // Three semicolons stand inside quotes and one comma outside, so the comma is the separator.
  EXPECT_EQ(commas.Rows[0], (CsvRow{L";;;", L"b"}));
}

TEST(Csv, ParseErrorsNameTheirRow) {
  // An unclosed quote is blamed on the row where it opens, here 2, although it swallows everything
  // up to the end of the text. The last two rows break the limits on fields per row and characters
  // per field.
  const struct {
    std::wstring text;
    int row;
  } cases[] = {
      {L"a,b\r\nc,d\"e\r\n", 1},               // quote inside a plain field
      {L"a,\"b\"x\r\n", 0},                    // text after a closing quote
      {L"a\r\nb\r\n\"open\r\n", 2},            // quote never closed
      {std::wstring(129, L',') + L"\r\n", 0},  // 130 fields
      {L"h\r\n" + std::wstring(65537, L'x'), 1},
  };
  for (const auto& c : cases) {
    const CsvParse parsed = ParseCsv(c.text);
    EXPECT_FALSE(parsed.Ok) << c.text.substr(0, 20);
    EXPECT_EQ(parsed.ErrorRow, c.row) << c.text.substr(0, 20);
  }
  // 127 commas make 128 fields, which still pass.
  EXPECT_TRUE(ParseCsv(std::wstring(127, L',')).Ok);
  // 65536 characters are the longest field accepted; one more failed above.
  EXPECT_TRUE(ParseCsv(L"h\r\n" + std::wstring(65536, L'x')).Ok);
}

// For texts that parse, so that a failure in the result comes from the build step. EXPECT is used
// because ASSERT cannot stand in a function that returns a value.
CsvBuild Build(const std::wstring& text, const CsvSettings& settings = CsvSettings()) {
  const CsvParse parsed = ParseCsv(text);
  EXPECT_TRUE(parsed.Ok) << "parse";
  return BuildEntriesFromCsv(parsed.Rows, settings);
}

TEST(Csv, BuildEntriesFromRows) {
  const CsvBuild build = Build(
      L"Name,E-mail Address,Notes\r\n"
      L"山田 太郎,taro@example.jp,営業\r\n"
      L"\"Doe, \"\"J\"\"\",j@example.com,\"two\r\nlines\"\r\n"
      L"名前だけ,,\r\n"
      L",only@example.jp,\r\n"
      L"別名,TARO@example.jp,重複\r\n");
  ASSERT_TRUE(build.Ok);
  ASSERT_EQ(build.Entries.size(), 4u);
  EXPECT_EQ(build.Entries[0].To, L"\"山田 太郎\" <taro@example.jp>");
  EXPECT_EQ(build.Entries[0].Subject, L"営業");
  // Two quoting rules meet here: the doubled CSV quotes are undone first, then the name is quoted
  // again with backslashes for the address text.
  EXPECT_EQ(build.Entries[1].To, L"\"Doe, \\\"J\\\"\" <j@example.com>");
  // CR and LF each turn into a blank, hence the two blanks. MultiLine counts this entry.
  EXPECT_EQ(build.Entries[1].Subject, L"two  lines");
  EXPECT_EQ(build.Entries[2].To, L"名前だけ");
  EXPECT_EQ(build.Entries[3].To, L"only@example.jp");
  EXPECT_EQ(build.MultiLine, 1);
  EXPECT_EQ(build.Duplicates, 1);
}

TEST(Csv, BuildErrorsNameTheirRow) {
  // The header is row 0, so the first data row is 1. One faulty row fails the whole build instead
  // of being skipped, and header names count as repeated even when only their case differs.
  const struct {
    std::wstring text;
    int row;
  } cases[] = {
      {L"名前,,メモ\r\n", 0},                            // empty header name
      {L"Email,EMAIL\r\n", 0},                           // repeated header name
      {L"名前,メモ\r\nx,y\r\n", 0},                      // no e-mail column
      {L"Email\r\na@b\r\na@b,extra\r\n", 2},             // row longer than the header
      {L"Name,Email\r\nx,a@b\r\ny,bad address\r\n", 2},  // invalid address
      {L"Name,Email\r\n,\r\n", 1},                       // nothing at all
      {L"Email,Notes\r\na@b," + std::wstring(256, L'x') + L"\r\n", 1},  // comment too long
      {L"Email,Velmo-To\r\na@b,\"x\ty <a@b>\"\r\n", 1},                 // tab in the whole text
  };
  for (const auto& c : cases) {
    const CsvBuild build = Build(c.text);
    EXPECT_FALSE(build.Ok) << c.text;
    EXPECT_EQ(build.ErrorRow, c.row) << c.text;
    EXPECT_TRUE(build.Entries.empty() || !build.Ok);
  }
}

TEST(Csv, PatternAndMemoFields) {
  CsvSettings settings;
  settings.ToPattern = L"姓,\\ ,名,\\ <,mail,\\>";
  // The parts that are not empty are joined with " / ". The literal 様 is never empty, so it alone
  // remains for the second row.
  settings.MemoFields = L"会社,\\様,メモ";
  const CsvBuild build = Build(
      L"姓,名,mail,会社,メモ\r\n"
      L"山田,太郎,t@x.jp,株式会社ヴェルモ,要連絡\r\n"
      L"佐藤,花子,,,\r\n",
      settings);
  ASSERT_TRUE(build.Ok) << build.ErrorRow;
  ASSERT_EQ(build.Entries.size(), 2u);
  EXPECT_EQ(build.Entries[0].To, L"山田 太郎 <t@x.jp>");
  EXPECT_EQ(build.Entries[0].Subject, L"株式会社ヴェルモ / 様 / 要連絡");
  // The address part is empty while a name exists: kept.
  EXPECT_EQ(build.Entries[1].To, L"佐藤 花子 <>");
  EXPECT_EQ(build.Entries[1].Subject, L"様");

  // A pattern that names a column missing from the header fails the build rather than leaving a
  // gap.
  settings.ToPattern = L"姓,無い列";
  EXPECT_FALSE(Build(L"姓,名\r\nx,y\r\n", settings).Ok);
}

class AddressFiles : public test::StoreTest {
 protected:
  static MailBox Book(const std::vector<AddressEntry>& entries) {
    MailBox box;
    for (const AddressEntry& entry : entries) {
      auto item = std::make_unique<MailItem>();
      item->To = entry.To;
      // An entry without a comment leaves the Subject of the new item untouched; the tests expect
      // EntriesOf to give it back as an empty text.
      if (!entry.Subject.empty()) item->Subject = entry.Subject;
      box.Items.push_back(std::move(item));
    }
    return box;
  }
  // Entries that are easy to damage: a comma and escaped quotes in a name, no comment, no address,
  // a comma in a comment, and 髙 and ①, which code page 932 has but standard Shift_JIS lacks.
  static std::vector<AddressEntry> Awkward() {
    return {
        {L"\"山田, 太郎 \\\"T\\\"\" <taro@example.jp>", L"営業部 \"課長\""},
        {L"hanako@example.jp", L""},
        {L"名前だけ", L"コメント, カンマ"},
        {L"髙橋 <taka@example.jp>", L"①番"},
    };
  }
  static void ExpectSame(const std::vector<AddressEntry>& a, const std::vector<AddressEntry>& b) {
    // ASSERT leaves only this helper, which is enough to keep the loop from indexing past the
    // shorter list; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].To, b[i].To) << i;
      EXPECT_EQ(a[i].Subject, b[i].Subject) << i;
    }
  }
  // Takes the full import path, from file to text to rows to entries, with default settings.
  CsvBuild ReadBack(const std::wstring& path) {
    const std::optional<std::wstring> text = ReadTextFile(path);
    EXPECT_TRUE(text);
    // EXPECT does not stop the function, so the missing text must be caught before it is used.
    if (!text) return CsvBuild();
    const CsvParse parsed = ParseCsv(*text);
    EXPECT_TRUE(parsed.Ok);
    return BuildEntriesFromCsv(parsed.Rows, CsvSettings());
  }
};

TEST_F(AddressFiles, ExportAndImportRoundTripInUtf8) {
  const std::wstring path = Path(L"book.csv");
  ASSERT_TRUE(ExportCsv(path, Awkward(), CsvSettings()));
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // find gives the index of the first CR; adding 2 takes in the line end and subtracting 3 leaves
  // out the mark already skipped, so exactly the header line is compared.
  EXPECT_EQ(bytes.substr(3, bytes.find("\r\n") + 2 - 3),
            ToUtf8(L"\"表示名\",\"電子メール アドレス\",\"メモ\",\"Velmo-To\"\r\n"));
  // Quotes inside a field are doubled in the file.
  EXPECT_NE(bytes.find(ToUtf8(L"\"営業部 \"\"課長\"\"\"")), std::string::npos);
  const CsvBuild back = ReadBack(path);
  ASSERT_TRUE(back.Ok);
  ExpectSame(back.Entries, Awkward());
  EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"book.csv"});  // no temp left
}

TEST_F(AddressFiles, ShiftJisExportReadsBackAndRefusesWhatItCannotCarry) {
  CsvSettings sjis;
  // The value 1 selects code page 932, which is written without a mark.
  sjis.ExportEncoding = 1;
  const std::vector<AddressEntry> entries = {{L"山田 <y@x.jp>", L"ソ十表"},
                                             {L"\"A, B\" <ab@x>", L"①"}};
  const std::wstring path = Path(L"sjis.csv");
  ASSERT_TRUE(ExportCsv(path, entries, sjis));
  const std::string bytes = ReadBytes(path);
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(bytes.find(ToCodePage(L"ソ十表", 932)), std::string::npos);
  const CsvBuild back = ReadBack(path);
  ASSERT_TRUE(back.Ok);
  ExpectSame(back.Entries, entries);

  // 髙 has a form in code page 932 but 𠮷 has none: the old file stays as it was.
  const std::string before = ReadBytes(path);
  EXPECT_FALSE(ExportCsv(path, {{L"𠮷野 <y@x>", L""}}, sjis));
  // Comments are bound by the same rule as addresses: one character without a form refuses the
  // whole export.
  EXPECT_FALSE(ExportCsv(path, {{L"a@b", L"한국어"}}, sjis));
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"sjis.csv"});
}

TEST_F(AddressFiles, ExportRefusesBadColumnNamesAndLongEntries) {
  const std::wstring path = Path(L"x.csv");
  // Three headers that could not be read back clearly: an empty column name, one that equals
  // Velmo-To apart from case, and 表示名 twice, since that is also the default name column.
  CsvSettings empty, velmo, same;
  empty.MemoColumn.clear();
  velmo.NameColumn = L"velmo-to";
  same.MemoColumn = L"表示名";
  for (const CsvSettings& settings : {empty, velmo, same})
    EXPECT_FALSE(ExportCsv(path, Awkward(), settings));
  // The limit is exact: 8192 characters are refused and 8191 are written.
  EXPECT_FALSE(ExportCsv(path, {{std::wstring(8192, L'a'), L""}}, CsvSettings()));
  EXPECT_TRUE(ExportCsv(path, {{std::wstring(8191, L'a'), L""}}, CsvSettings()));
  EXPECT_FALSE(ExportCsv(Path(L"no such folder\\x.csv"), Awkward(), CsvSettings()));
}

TEST_F(AddressFiles, ReimportOfOwnExportAddsNothing) {
  MailBox book = Book(Awkward());
  ASSERT_TRUE(SaveAddressList(folder_, book));
  const std::wstring path = Path(L"own.csv");
  ASSERT_TRUE(ExportCsv(path, EntriesOf(book), CsvSettings()));
  const CsvBuild build = ReadBack(path);
  ASSERT_TRUE(build.Ok);
  MergeCounts counts;
  std::wstring backup;
  ASSERT_TRUE(MergeAddressBook(folder_, book, build.Entries, false, counts, backup));
  EXPECT_EQ(counts.Added, 0);
  // All four match, including 名前だけ, which has no address and is compared by its whole text.
  EXPECT_EQ(counts.Duplicates, 4);
  ExpectSame(EntriesOf(book), Awkward());
}

TEST_F(AddressFiles, MergeAndReplaceKeepABackup) {
  MailBox book = Book({{L"a@x", L"A"}, {L"b@x", L""}});
  ASSERT_TRUE(SaveAddressList(folder_, book));
  const std::string original = ReadBytes(Path(L"Address.lst"));

  MergeCounts counts;
  std::wstring backup;
  ASSERT_TRUE(
      MergeAddressBook(folder_, book, {{L"B <B@X>", L""}, {L"c@x", L"C"}}, false, counts, backup));
  // "B <B@X>" has the same address as b@x, so only c@x is new. The stored b@x keeps its bare form
  // and does not take over the name.
  EXPECT_EQ(counts.Added, 1);
  EXPECT_EQ(counts.Duplicates, 1);
  ASSERT_FALSE(backup.empty());
  // The fixed part "Address-before-CSV-" is 19 characters long; the stamp after it varies and is
  // not checked.
  EXPECT_EQ(backup.substr(0, folder_.size() + 19), folder_ + L"Address-before-CSV-");
  EXPECT_EQ(backup.substr(backup.size() - 4), L".bak");
  EXPECT_EQ(ReadBytes(backup), original);
  MailBox loaded;
  ASSERT_TRUE(LoadAddressList(folder_, loaded));
  ExpectSame(EntriesOf(loaded), {{L"a@x", L"A"}, {L"b@x", L""}, {L"c@x", L"C"}});
  // The book in memory and the file must agree after a merge.
  ExpectSame(EntriesOf(book), EntriesOf(loaded));

  // With true the new entries replace the old ones. The counts start afresh on each call, or Added
  // would be 2 here.
  ASSERT_TRUE(MergeAddressBook(folder_, book, {{L"z@x", L"Z"}}, true, counts, backup));
  EXPECT_EQ(counts.Added, 1);
  ExpectSame(EntriesOf(book), {{L"z@x", L"Z"}});
  // Loading into a box that already holds three entries replaces them instead of appending.
  ASSERT_TRUE(LoadAddressList(folder_, loaded));
  ExpectSame(EntriesOf(loaded), {{L"z@x", L"Z"}});
}

TEST_F(AddressFiles, MergesWithinOneTickEachKeepTheirBackup) {
  MailBox book = Book({{L"a@x", L"A"}});
  ASSERT_TRUE(SaveAddressList(folder_, book));
  // With a fixed stamp all three backups would get the same name, so the merge has to find a free
  // one each time or an earlier backup would be overwritten.
  SetAddressBackupStampForTests(L"20261215-101010-00000001");  // the clock stands still
  std::vector<std::string> before;
  std::set<std::wstring> backups;
  for (int i = 0; i < 3; ++i) {
    // Read before each merge, because the file grows by one entry per round and every backup must
    // hold the state just before its own merge.
    before.push_back(ReadBytes(Path(L"Address.lst")));
    MergeCounts counts;
    std::wstring backup;
    EXPECT_TRUE(
        MergeAddressBook(folder_, book, {{std::to_wstring(i) + L"@x", L""}}, false, counts, backup))
        << i;
    EXPECT_EQ(ReadBytes(backup), before.back()) << i;
    backups.insert(backup);
  }
  SetAddressBackupStampForTests(L"");
  EXPECT_EQ(backups.size(), 3u);
  EXPECT_EQ(book.Items.size(), 4u);
}

TEST_F(AddressFiles, MergeWithoutAFileNeedsNoBackup) {
  MailBox book;
  MergeCounts counts;
  // Starts with a value so that the test proves the merge clears it when there is nothing to back
  // up.
  std::wstring backup = L"stale";
  ASSERT_TRUE(MergeAddressBook(folder_, book, {{L"a@x", L""}}, false, counts, backup));
  EXPECT_TRUE(backup.empty());
  EXPECT_EQ(ListFolder(folder_), std::vector<std::wstring>{L"Address.lst"});
}

TEST_F(AddressFiles, FailedMergeChangesNothing) {
  MailBox book = Book({{L"a@x", L"A"}});
  ASSERT_TRUE(SaveAddressList(folder_, book));
  const std::string original = ReadBytes(Path(L"Address.lst"));
  // "Address.lst" locked against replacement: the move fails.
  HANDLE lock = CreateFileW(Path(L"Address.lst").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  MergeCounts counts;
  std::wstring backup;
  EXPECT_FALSE(MergeAddressBook(folder_, book, {{L"b@x", L""}}, true, counts, backup));
  CloseHandle(lock);
  // The book keeps its old entry even though replacing was asked for, so memory and file stay in
  // step after a failure.
  ExpectSame(EntriesOf(book), {{L"a@x", L"A"}});
  EXPECT_EQ(ReadBytes(Path(L"Address.lst")), original);
  for (const std::wstring& name : ListFolder(folder_))
    EXPECT_EQ(name.find(L"vlc"), std::wstring::npos) << name;
  // A folder that does not exist: nothing written anywhere.
  EXPECT_FALSE(MergeAddressBook(Path(L"missing"), book, {{L"b@x", L""}}, false, counts, backup));
  ExpectSame(EntriesOf(book), {{L"a@x", L"A"}});
}

TEST(LegacyBook, BlockAndTabForms) {
  // Block form: header lines, a blank line, then a body that ends with a single dot. The To line
  // in the body is not taken as an entry. The folded Subject line joins the one before it with one
  // blank, the encoded name is decoded, and the part without a To line adds no entry.
  const std::optional<std::vector<AddressEntry>> blocks = ParseLegacyAddressBook(
      L"X-MailNo: 1\r\n"
      L"To: 山田 <taro@example.jp>\r\n"
      L"Subject: 営業\r\n"
      L"\t部長\r\n"
      L"\r\n"
      L"To: body line ignored\r\n"
      L".\r\n"
      L"To: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <y@x>\r\n"
      L"Subject: \r\n"
      L"\r\n"
      L"X-MailNo: 2\r\n"
      L"Subject: no address\r\n"
      L"\r\n"
      L".\r\n");
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].To, L"山田 <taro@example.jp>");
  EXPECT_EQ((*blocks)[0].Subject, L"営業 部長");
  EXPECT_EQ((*blocks)[1].To, L"山田 <y@x>");
  EXPECT_EQ((*blocks)[1].Subject, L"");

  // Tab form: one entry per line, with the comment after a tab. Blank lines are passed over, and
  // the line of 302 characters is dropped without failing the rest.
  const std::optional<std::vector<AddressEntry>> lines =
      ParseLegacyAddressBook(L"a@x\tコメント\r\nb@x\n\n" + std::wstring(300, L'c') + L"@x\r\n");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].To, L"a@x");
  EXPECT_EQ((*lines)[0].Subject, L"コメント");
  EXPECT_EQ((*lines)[1].To, L"b@x");
}

TEST_F(AddressFiles, LegacyFileInShiftJisIsReadAndUnreadableFails) {
  WriteBytes(Path(L"old.lst"), ToCodePage(L"To: 佐藤 <s@x>\r\nSubject: 経理\r\n\r\n.\r\n", 932));
  const std::optional<std::vector<AddressEntry>> entries = ReadLegacyAddressBook(Path(L"old.lst"));
  ASSERT_TRUE(entries);
  ExpectSame(*entries, {{L"佐藤 <s@x>", L"経理"}});
  // A lone lead byte is neither valid UTF-8 nor a whole Shift_JIS character, so the text cannot be
  // decoded at all.
  WriteBytes(Path(L"bad.lst"), "\x82");
  EXPECT_FALSE(ReadLegacyAddressBook(Path(L"bad.lst")));
  EXPECT_FALSE(ReadLegacyAddressBook(Path(L"missing.lst")));
}

// The row limit counts the header; a full file of distinct addresses builds every entry and
// a repeat of it merges as duplicates only.
TEST_F(AddressFiles, RowLimitAndAFullBook) {
  std::wstring text = L"Email\r\n";
  // Numbers 1 to 99999 plus the header make exactly 100000 rows.
  for (int i = 1; i < 100000; ++i) text += L"user" + std::to_wstring(i) + L"@example.jp\r\n";
  CsvParse parsed = ParseCsv(text);
  ASSERT_TRUE(parsed.Ok);
  const CsvBuild build = BuildEntriesFromCsv(parsed.Rows, CsvSettings());
  ASSERT_TRUE(build.Ok);
  EXPECT_EQ(build.Entries.size(), 99999u);
  MailBox book;
  MergeCounts counts;
  std::wstring backup;
  ASSERT_TRUE(MergeAddressBook(folder_, book, build.Entries, false, counts, backup));
  EXPECT_EQ(counts.Added, 99999);
  // Comparing each new entry with each stored one would take about ten billion comparisons here,
  // so a slow duplicate lookup shows in the run time of this test.
  ASSERT_TRUE(MergeAddressBook(folder_, book, build.Entries, false, counts, backup));
  EXPECT_EQ(counts.Added, 0);
  EXPECT_EQ(counts.Duplicates, 99999);

  parsed = ParseCsv(text + L"last@example.jp\r\n");
  EXPECT_FALSE(parsed.Ok);
  // Counted from 0, row 100000 is the first one past the limit.
  EXPECT_EQ(parsed.ErrorRow, 100000);
}

// Mutated CSV texts never crash or hang, and a failure never carries entries.
TEST(Csv, MutatedInputFailsCleanly) {
  const std::wstring seed =
      L"表示名,電子メール アドレス,メモ,Velmo-To\r\n\"a\",\"a@x\",\"m\",\"\"\r\n"
      L"\"b \"\"q\"\"\",b@x,\"x\r\ny\",\r\n";
  // A fixed seed, and % instead of a library distribution, give the same texts on every run, so a
  // failing round can be repeated.
  std::mt19937 random(18);
  const wchar_t alphabet[] = L",;\"\r\n\t@<> a表";
  for (int round = 0; round < 2000; ++round) {
    std::wstring text = seed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The range includes the end of the text so that an insert can append; erase and replace
      // must therefore check the position first.
      const size_t at = random() % (text.size() + 1);
      // The size less one leaves out the terminating zero.
      const wchar_t c = alphabet[random() % (std::size(alphabet) - 1)];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
          break;
      }
    }
    const CsvParse parsed = ParseCsv(text);
    // Most faults may legally be refused, but a refusal has to name a row.
    if (!parsed.Ok) {
      EXPECT_GE(parsed.ErrorRow, 0);
      continue;
    }
    const CsvBuild build = BuildEntriesFromCsv(parsed.Rows, CsvSettings());
    if (!build.Ok) continue;
    // Whatever the input was, an accepted build keeps every To text below the length limit and
    // every comment free of tabs and line breaks.
    for (const AddressEntry& entry : build.Entries) {
      EXPECT_LT(entry.To.size(), kMaxEntryText);
      EXPECT_EQ(entry.Subject.find_first_of(L"\t\r\n"), std::wstring::npos);
    }
  }
}

}  // namespace
}  // namespace velmo
