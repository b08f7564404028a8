#pragma once
// Address book entries and their exchange with other programs: address texts (display name
// and address), CSV reading and writing, older address book files, and merging imported
// entries into "Address.lst".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_box.h"

namespace velmo {

// Longest address text or comment of an entry (exclusive).
inline constexpr size_t kMaxEntryText = 256;
// Name of the extra CSV column that carries an entry's whole address text.
inline constexpr wchar_t kVelmoToColumn[] = L"Velmo-To";

struct AddressEntry {
  std::wstring To;       // address text: a bare address or a display name with it
  std::wstring Subject;  // comment, one line
};

// The CSV settings of the options, passed down from the caller.
struct CsvSettings {
  std::wstring NameColumn = L"表示名";
  std::wstring EmailColumn = L"電子メール アドレス";
  std::wstring MemoColumn = L"メモ";
  std::wstring ToPattern;
  std::wstring MemoFields = L"メモ";
  int ExportEncoding = 0;  // 1 = Shift_JIS, else UTF-8
};

// One at sign, not first, something after it, and no blank, bracket, separator or quote.
bool IsPlainAddress(std::wstring_view text);
// Cuts an address text into its display name and address, both trimmed.
void SplitDisplayAddress(std::wstring_view text, std::wstring& name, std::wstring& address);
// Two address texts name the same recipient (addresses compared without case).
bool SameAddress(std::wstring_view a, std::wstring_view b);
// Equal for the texts SameAddress takes as one recipient.
std::wstring AddressKey(std::wstring_view text);
// `"name" <address>`, or the address alone without a name; none for an invalid address.
std::optional<std::wstring> JoinDisplayAddress(std::wstring_view name, std::wstring_view address);

// A text file of 1 byte to 16 MiB in UTF-16 (with mark), UTF-8 or Shift_JIS; none when it
// cannot be read or is in none of them.
std::optional<std::wstring> ReadTextFile(const std::wstring& path);
// The same for bytes already read.
std::optional<std::wstring> DecodeTextFileBytes(std::string_view bytes);

using CsvRow = std::vector<std::wstring>;
struct CsvParse {
  bool Ok = false;
  int ErrorRow = 0;  // row (0 = header) where the text stopped being CSV
  std::vector<CsvRow> Rows;
};
CsvParse ParseCsv(std::wstring_view text);

struct CsvBuild {
  bool Ok = false;
  int ErrorRow = 0;  // 0 for the header or the file form
  std::vector<AddressEntry> Entries;
  int MultiLine = 0;   // rows whose name or comment had tabs or line breaks
  int Duplicates = 0;  // rows dropped as equal to an earlier row
};
CsvBuild BuildEntriesFromCsv(const std::vector<CsvRow>& rows, const CsvSettings& settings);

// The entries of the address list, in order.
std::vector<AddressEntry> EntriesOf(const MailBox& list);
// Written through a temporary file beside the target; the target is untouched on failure.
bool ExportCsv(const std::wstring& path, const std::vector<AddressEntry>& entries,
               const CsvSettings& settings);

struct MergeCounts {
  int Added = 0;
  int Duplicates = 0;  // new entries already present in the address book
};
// Existing entries (unless replacing) and the new ones not already present are written to
// "Address.lst" in `folder`, after a backup copy of the old file (`backupPath`, empty when
// there was none); `list` changes only after the file was replaced.
bool MergeAddressBook(const std::wstring& folder, MailBox& list,
                      const std::vector<AddressEntry>& entries, bool replace, MergeCounts& counts,
                      std::wstring& backupPath);
// Tests: a fixed time stamp for the backup names (empty: the clock's).
void SetAddressBackupStampForTests(const std::wstring& stamp);

// An older address book: mail-like blocks ("To:", "Subject:") or tab-separated lines; none
// when the file cannot be read.
std::optional<std::vector<AddressEntry>> ReadLegacyAddressBook(const std::wstring& path);
std::optional<std::vector<AddressEntry>> ParseLegacyAddressBook(std::wstring_view text);

}  // namespace velmo
