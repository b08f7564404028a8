/*
 * Runs the address book's file commands from the first dialog to the final message box. An export
 * writes the entries of the caller's list. An import first reads the file into separate entries
 * and passes them to MergeAddressBook after the user has answered, so a cancel or a read error
 * leaves the list as it was. The CSV options are turned into CsvSettings when a command needs
 * them. A cancel ends a command silently, while a failure is shown through StoreUi.
 */
#include "ui/address_book_command.h"

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "store/store_settings.h"
#include "ui/address_book_messages.h"

namespace velmo {
namespace {

namespace msg = address_book_msg;

// Filters hold NUL separators; the literal's own terminator is left out.
template <size_t N>
std::wstring Filter(const wchar_t (&text)[N]) {
  // Windows expects label, pattern and a closing empty string. The text ends in one explicit NUL,
  // and the terminator behind the std::wstring's data supplies the second. Building from the
  // pointer alone would stop at the first NUL and lose the pattern.
  return std::wstring(text, N - 1);
}

// Fills "%d" and "%s" in order; the texts keep the printf form of their sources.
std::wstring Fill(std::wstring_view pattern, std::initializer_list<std::wstring> values) {
  // Inserted values are not scanned again, so a backup path containing "%s" stays intact. Surplus
  // values are dropped: Format(kImportFailed, 7, 0) uses the 7 and ignores the 0, as that text has
  // one placeholder. A placeholder with no value left is copied as it stands.
  std::wstring out;
  auto next = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == L'%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == L'd' || pattern[i + 1] == L's') && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::wstring Format(const wchar_t* pattern, int a, int b) {
  return Fill(pattern, {std::to_wstring(a), std::to_wstring(b)});
}

std::wstring Format(const wchar_t* pattern, int a, int b, const std::wstring& s) {
  return Fill(pattern, {std::to_wstring(a), std::to_wstring(b), s});
}

void Inform(StoreUi& ui, HWND owner, const std::wstring& text, const wchar_t* caption) {
  ui.ShowMessage(owner, text, caption, MB_OK | MB_ICONINFORMATION);
}

void Fail(StoreUi& ui, HWND owner, const std::wstring& text, const wchar_t* caption) {
  ui.ShowMessage(owner, text, caption, MB_OK | MB_ICONERROR);
}

void ExportCommand(HWND owner, MailBox& list, StoreUi& ui) {
  std::wstring path;
  if (!ui.ChooseFile(owner, path, msg::kCsvExtension, Filter(msg::kCsvFilter), false)) return;
  // One copy of the settings serves both the writing and the message, so the encoding named to the
  // user is the one passed to ExportCsv.
  const CsvSettings settings = CsvSettingsOf(CurrentOptions());
  if (!ExportCsv(path, EntriesOf(list), settings)) {
    Fail(ui, owner, msg::kExportFailed, msg::kCsvCaption);
    return;
  }
  Inform(ui, owner, settings.ExportEncoding == 1 ? msg::kExportedSjis : msg::kExportedUtf8,
         msg::kCsvCaption);
}

}  // namespace

// A field added to CsvSettings has to be copied here too, or imports and exports run with its
// default whatever the user chose.
CsvSettings CsvSettingsOf(const Options& options) {
  CsvSettings settings;
  settings.NameColumn = options.CsvNameColumn;
  settings.EmailColumn = options.CsvEmailColumn;
  settings.MemoColumn = options.CsvMemoColumn;
  settings.ToPattern = options.CsvToPattern;
  settings.MemoFields = options.CsvMemoFields;
  settings.ExportEncoding = options.CsvExportEncoding;
  return settings;
}

void ImportCsvFile(HWND owner, const std::wstring& path, MailBox& list, StoreUi& ui) {
  try {
    CsvBuild build;
    std::optional<std::wstring> text = ReadTextFile(path);
    if (text) {
      CsvParse parsed = ParseCsv(*text);
      // The file's text is released before the entries are built, which lowers the peak memory of
      // a large import.
      text.reset();
      if (parsed.Ok)
        build = BuildEntriesFromCsv(parsed.Rows, CsvSettingsOf(CurrentOptions()));
      else
        build.ErrorRow = parsed.ErrorRow;
    }
    // An unreadable file, a parse error and a failed build all end here; for an unreadable file,
    // build is still as constructed.
    if (!build.Ok) {
      Fail(ui, owner, Format(msg::kImportFailed, build.ErrorRow, 0), msg::kCsvCaption);
      return;
    }
    if (build.Entries.empty()) {
      Inform(ui, owner, msg::kNothingToImport, msg::kCsvCaption);
      return;
    }
    const int answer = ui.ShowMessage(
        owner,
        Format(msg::kImportQuestion, static_cast<int>(build.Entries.size()), build.MultiLine),
        msg::kCsvCaption, MB_YESNOCANCEL | MB_ICONQUESTION);
    // Yes adds and No replaces, as the question text says. Closing the box counts as Cancel, and
    // nothing has been changed yet.
    if (answer != IDYES && answer != IDNO) return;
    MergeCounts counts;
    std::wstring backup;
    if (!MergeAddressBook(CurrentStoreSettings().DataFolder, list, build.Entries, answer == IDNO,
                          counts, backup)) {
      Fail(ui, owner, msg::kImportSaveFailed, msg::kCsvCaption);
      return;
    }
    // Duplicates found while building the entries and those met while merging are shown as one
    // number: 2 and 3 give 5. If the backup path is empty, a fixed text takes its place.
    Inform(ui, owner,
           Format(msg::kImported, counts.Added, build.Duplicates + counts.Duplicates,
                  backup.empty() ? std::wstring(msg::kNoBackupNeeded) : backup),
           msg::kCsvCaption);
  } catch (const std::bad_alloc&) {
    Fail(ui, owner, msg::kOutOfMemory, msg::kErrorCaption);
  }
}

void CsvCommand(HWND owner, bool import, MailBox& list, StoreUi& ui) {
  if (!import) {
    try {
      ExportCommand(owner, list, ui);
    } catch (const std::bad_alloc&) {
      Fail(ui, owner, msg::kOutOfMemory, msg::kErrorCaption);
    }
    return;
  }
  std::wstring path;
  if (!ui.ChooseFile(owner, path, msg::kCsvExtension, Filter(msg::kCsvFilter), true)) return;
  ImportCsvFile(owner, path, list, ui);
}

void LegacyAddressBookCommand(HWND owner, MailBox& list, StoreUi& ui) {
  try {
    std::wstring path;
    if (!ui.ChooseFile(owner, path, std::wstring(), Filter(msg::kLegacyFilter), true)) return;
    const std::optional<std::vector<AddressEntry>> entries = ReadLegacyAddressBook(path);
    if (!entries) {
      Fail(ui, owner, msg::kLegacyReadFailed, msg::kLegacyCaption);
      return;
    }
    // Yes leads to a CSV file and leaves the current address book alone; No leads on to the
    // add-or-replace question below.
    const int choice =
        ui.ShowMessage(owner, Format(msg::kLegacyQuestion, static_cast<int>(entries->size()), 0),
                       msg::kLegacyCaption, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (choice == IDYES) {
      std::wstring target;
      if (!ui.ChooseFile(owner, target, msg::kCsvExtension, Filter(msg::kCsvFilter), false)) return;
      if (ExportCsv(target, *entries, CsvSettingsOf(CurrentOptions())))
        Inform(ui, owner, msg::kLegacyConverted, msg::kLegacyCsvCaption);
      else
        Fail(ui, owner, msg::kLegacyCsvFailed, msg::kLegacyCsvCaption);
      return;
    }
    if (choice != IDNO) return;
    const int how = ui.ShowMessage(owner, msg::kLegacyMergeQuestion, msg::kLegacyMergeCaption,
                                   MB_YESNOCANCEL | MB_ICONQUESTION);
    if (how != IDYES && how != IDNO) return;
    MergeCounts counts;
    std::wstring backup;
    if (!MergeAddressBook(CurrentStoreSettings().DataFolder, list, *entries, how == IDNO, counts,
                          backup)) {
      Fail(ui, owner, msg::kLegacySaveFailed, msg::kLegacyMergeCaption);
      return;
    }
    // Unlike the CSV import, counts.Duplicates is shown alone, since no build step has counted any
    // before the merge.
    Inform(ui, owner,
           Format(msg::kImported, counts.Added, counts.Duplicates,
                  backup.empty() ? std::wstring(msg::kLegacyNoBackup) : backup),
           msg::kLegacyMergeCaption);
  } catch (const std::bad_alloc&) {
    Fail(ui, owner, msg::kOutOfMemory, msg::kErrorCaption);
  }
}

}  // namespace velmo
