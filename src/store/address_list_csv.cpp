/*
 * Imports and exports the address book as CSV, merges entries into it and reads older address book
 * texts. File bytes are decoded to text, ParseCsv splits that into rows, and BuildEntriesFromCsv
 * turns the rows into the entries that MergeAddressBook takes; ParseLegacyAddressBook yields
 * entries of the same kind. AddressKey decides in both the build and the merge whether two entries
 * mean the same recipient. Files are written to a temporary file in the target's folder first, so
 * the target changes only after the new bytes are complete.
 */
#include "store/address_list_csv.h"

#include <windows.h>

#include <array>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "mime/codepage.h"
#include "mime/encoded_word.h"
#include "store/address_list.h"
#include "store/file_util.h"
#include "store/item_block.h"
#include "store/paths.h"

namespace velmo {
namespace {

constexpr size_t kMaxAddressPart = 8191;
constexpr size_t kMaxTextFileBytes = 16777216;
constexpr size_t kMaxCsvText = 16777216;
constexpr size_t kMaxCsvFields = 128;
constexpr size_t kMaxCsvRows = 100000;
constexpr size_t kMaxCsvField = 65536;
constexpr size_t kMaxExportTo = 8192;
constexpr size_t kMaxLegacyEntries = 100000;
constexpr unsigned kShiftJis = 932;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool IsBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

// Line breaks at the ends stay, so that SingleLine can still notice and report them.
std::wstring Trim(std::wstring_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::wstring(text.substr(begin, end - begin));
}

bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool HasTabOrBreak(std::wstring_view text) {
  return text.find_first_of(L"\t\r\n") != std::wstring_view::npos;
}

// Tabs and line breaks become blanks, then the text is trimmed; true when any was there.
bool SingleLine(std::wstring& text) {
  bool changed = false;
  for (wchar_t& c : text)
    if (c == L'\t' || IsBreak(c)) {
      c = L' ';
      changed = true;
    }
  // Trimmed after the replacement, so a break at either end vanishes: A with CR LF becomes A with
  // two blanks and then A, and the result is true.
  text = Trim(text);
  return changed;
}

// Undoes the escaping of JoinDisplayAddress. The six characters "a\"b" give a"b: at i = 2 the
// backslash is skipped and the quote after it is kept. A backslash right before the closing quote
// has nothing to escape and stays.
std::wstring Unquoted(std::wstring_view name) {
  const size_t n = name.size();
  if (n < 2 || name[0] != L'"' || name[n - 1] != L'"') return std::wstring(name);
  std::wstring out;
  for (size_t i = 1; i + 1 < n; ++i) {
    if (name[i] == L'\\' && i + 2 < n) ++i;
    out += name[i];
  }
  return out;
}

// A list holds "," or ";" outside double quotes and angle brackets.
bool IsList(std::wstring_view text) {
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (quoted) {
      // The character after a backslash is skipped, so an escaped quote does not end the quoted
      // part.
      if (c == L'\\')
        ++i;
      else if (c == L'"')
        quoted = false;
    } else if (c == L'"') {
      quoted = true;
    } else if (c == L'<') {
      ++angle;
    } else if (c == L'>') {
      // A stray > is ignored; a negative count would hide every later comma from the test below.
      if (angle > 0) --angle;
    } else if ((c == L',' || c == L';') && angle == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsPlainAddress(std::wstring_view text) {
  const size_t at = text.find(L'@');
  if (at == std::wstring_view::npos || at == 0 || at + 1 >= text.size()) return false;
  if (text.find(L'@', at + 1) != std::wstring_view::npos) return false;
  return text.find_first_of(L" \r\n\t<>,;\"") == std::wstring_view::npos;
}

// The last < and > count, so A <x> <a@b> gives the name A <x> and the address a@b. Text without a
// bracket pair goes whole into address when it has an @, else into name. Neither part is validated
// here; callers use IsPlainAddress where it matters.
void SplitDisplayAddress(std::wstring_view text, std::wstring& name, std::wstring& address) {
  name.clear();
  address.clear();
  const size_t lt = text.rfind(L'<');
  const size_t gt = text.rfind(L'>');
  const size_t open = text.rfind(L'(');
  const size_t close = text.rfind(L')');
  if (lt != std::wstring_view::npos && gt != std::wstring_view::npos && gt > lt) {
    name = Trim(text.substr(0, lt));
    address = Trim(text.substr(lt + 1, gt - lt - 1));
  } else if (open != std::wstring_view::npos && close != std::wstring_view::npos && close > open) {
    name = Trim(text.substr(0, open));
    address = Trim(text.substr(open + 1, close - open - 1));
  } else if (text.find(L'@') != std::wstring_view::npos) {
    address = Trim(text);
  } else {
    name = Trim(text);
  }
  name = Unquoted(name);
  if (name.size() > kMaxAddressPart) name.resize(kMaxAddressPart);
  if (address.size() > kMaxAddressPart) address.resize(kMaxAddressPart);
}

// A list has no single address, so its key is the whole text. The prefixes keep an address from
// matching a plain text that reads the same. Bob <a@b> and A@B both give A:A@B.
std::wstring AddressKey(std::wstring_view text) {
  std::wstring key;
  std::wstring name, address;
  if (!IsList(text)) SplitDisplayAddress(text, name, address);
  // Equal keys are the same recipient: the address part when there is one, else the text.
  if (!address.empty()) {
    key = L"A:" + address;
  } else {
    key = L"W:";
    key += text;
  }
  if (key.size() > 2) CharUpperBuffW(key.data() + 2, static_cast<DWORD>(key.size() - 2));
  return key;
}

bool SameAddress(std::wstring_view a, std::wstring_view b) {
  return AddressKey(a) == AddressKey(b);
}

// Gives none unless the address is plain. A name is always put in quotes, so commas and brackets
// in it do not act as delimiters, and Unquoted takes the escapes off again.
std::optional<std::wstring> JoinDisplayAddress(std::wstring_view name, std::wstring_view address) {
  if (!IsPlainAddress(address)) return std::nullopt;
  if (name.empty()) return std::wstring(address);
  std::wstring out = L"\"";
  for (wchar_t c : name) {
    if (c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  out += L"\" <";
  out += address;
  out += L'>';
  return out;
}

// --- Text files. ---

namespace {

// A NUL or half a surrogate pair shows that the bytes were not text in the assumed encoding. A
// high surrogate passes only with a low one right after it, and the two are stepped over together.
bool CleanWideText(std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// MB_ERR_INVALID_CHARS makes the call fail on invalid bytes instead of replacing them. Empty input
// is handled apart because the API rejects a length of 0.
std::optional<std::wstring> StrictDecode(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  const int needed =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, out.data(),
                          needed) != needed)
    return std::nullopt;
  return out;
}

// Every character must have a Shift_JIS form: no replacement, no best fit.
std::optional<std::string> StrictShiftJis(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  const int needed = WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, &usedDefault);
  if (needed <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, text.data(), length, out.data(), needed,
                      nullptr, &usedDefault);
  if (usedDefault) return std::nullopt;
  // Best fit is off, but make sure the bytes read back as the same text.
  std::optional<std::wstring> back = StrictDecode(out, kShiftJis);
  if (!back || *back != text) return std::nullopt;
  return out;
}

}  // namespace

// The encodings are tried in a fixed order: UTF-16 by its mark, then strict UTF-8, then Shift_JIS.
// UTF-8 must come before Shift_JIS, whose decoder can also accept UTF-8 bytes and give wrong
// characters.
std::optional<std::wstring> DecodeTextFileBytes(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxTextFileBytes) return std::nullopt;
  std::wstring text;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 &&
      ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little = byte(0) == 0xFF;
    if (bytes.size() % 2 != 0) return std::nullopt;
    text.reserve(bytes.size() / 2 - 1);
    // Starts behind the mark. The bytes FF FE 41 00 give 0x41 | 0x00 << 8, the letter A. The odd
    // length refused above keeps byte(i + 1) in range.
    for (size_t i = 2; i < bytes.size(); i += 2) {
      const unsigned unit = little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
      text += static_cast<wchar_t>(unit);
    }
  } else {
    const bool marked = bytes.substr(0, 3) == kUtf8Mark;
    std::string_view body = marked ? bytes.substr(3) : bytes;
    if (IsStrictUtf8(body)) {
      text = FromUtf8(body);
    } else {
      // Damaged UTF-8 behind a UTF-8 mark is refused, not tried as Shift_JIS.
      if (marked) return std::nullopt;
      std::optional<std::wstring> sjis = StrictDecode(body, kShiftJis);
      if (!sjis) return std::nullopt;
      text = std::move(*sjis);
    }
  }
  if (!CleanWideText(text)) return std::nullopt;
  return text;
}

std::optional<std::wstring> ReadTextFile(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (QueryPath(path, &data) != PathKind::kFile) return std::nullopt;
  // The size is checked before reading, so an oversized file is not loaded into memory.
  if (data.nFileSizeHigh != 0 || data.nFileSizeLow == 0 || data.nFileSizeLow > kMaxTextFileBytes)
    return std::nullopt;
  try {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    return DecodeTextFileBytes(*bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// --- CSV. ---

namespace {

// Counts only in the first line and outside quotes; a quoted line break does not end that line.
// The line a;b;"c,d" has 2 semicolons and 0 commas, so the semicolon wins. A tie gives the comma.
wchar_t ChooseSeparator(std::wstring_view text) {
  size_t commas = 0, semicolons = 0;
  bool quoted = false;
  for (wchar_t c : text) {
    if (c == L'"') quoted = !quoted;
    if (quoted) continue;
    if (IsBreak(c)) break;
    if (c == L',') ++commas;
    if (c == L';') ++semicolons;
  }
  return semicolons > commas ? L';' : L',';
}

// Goes through the text once, with at_ as its only position. ReadField stops on the character
// after a field and ReadRow consumes it, so each row that is read moves at_ forward and Run comes
// to an end.
class CsvReader {
 public:
  CsvReader(std::wstring_view text, wchar_t separator) : text_(text), separator_(separator) {}

  CsvParse Run() {
    CsvParse result;
    while (at_ < text_.size()) {
      CsvRow row;
      if (!ReadRow(row)) {
        // The index the failing row would have had among the kept rows; skipped blank lines are
        // not counted.
        result.ErrorRow = static_cast<int>(result.Rows.size());
        return result;
      }
      // A blank line reads as one empty field and is no row.
      if (row.size() == 1 && row[0].empty()) continue;
      if (result.Rows.size() >= kMaxCsvRows) {
        result.ErrorRow = static_cast<int>(result.Rows.size());
        return result;
      }
      result.Rows.push_back(std::move(row));
    }
    result.Ok = true;
    return result;
  }

 private:
  // One row up to and including its line end.
  bool ReadRow(CsvRow& row) {
    for (;;) {
      if (row.size() >= kMaxCsvFields) return false;
      std::wstring field;
      if (!ReadField(field)) return false;
      row.push_back(std::move(field));
      if (at_ >= text_.size()) return true;
      const wchar_t c = text_[at_++];
      if (c == separator_) {
        // A separator at the very end still leaves an empty last field.
        if (at_ >= text_.size()) {
          if (row.size() >= kMaxCsvFields) return false;
          row.emplace_back();
          return true;
        }
        continue;
      }
      if (c == L'\r' && at_ < text_.size() && text_[at_] == L'\n') ++at_;
      return true;  // CR, LF or CR LF
    }
  }

  // Leaves at_ on the separator or line end that follows the field.
  bool ReadField(std::wstring& field) {
    if (at_ < text_.size() && text_[at_] == L'"') {
      ++at_;
      for (;;) {
        if (at_ >= text_.size()) return false;  // the quote never closes
        const wchar_t c = text_[at_++];
        if (c == L'"') {
          // Two quotes inside a quoted field stand for one, so "a""b" reads as a"b. A single quote
          // ends the field; separators and line breaks before it are ordinary text.
          if (at_ < text_.size() && text_[at_] == L'"') {
            ++at_;
          } else {
            break;
          }
        }
        if (field.size() >= kMaxCsvField) return false;
        field += c;
      }
      // Only a separator, a line end or the end of the text may follow the closing quote; "a"b
      // fails the row.
      return at_ >= text_.size() || text_[at_] == separator_ || IsBreak(text_[at_]);
    }
    while (at_ < text_.size()) {
      const wchar_t c = text_[at_];
      if (c == separator_ || IsBreak(c)) break;
      if (c == L'"' || field.size() >= kMaxCsvField) return false;
      field += c;
      ++at_;
    }
    return true;
  }

  std::wstring_view text_;
  wchar_t separator_;
  size_t at_ = 0;
};

// A comma-separated list of column names; "\text" is literal text.
struct Piece {
  bool Literal = false;
  std::wstring Text;
  int Column = -1;
};

std::vector<Piece> SplitPieces(std::wstring_view list) {
  std::vector<Piece> pieces;
  while (!list.empty()) {
    const size_t comma = list.find(L',');
    std::wstring part(list.substr(0, comma));
    list.remove_prefix(comma == std::wstring_view::npos ? list.size() : comma + 1);
    Piece piece;
    if (!part.empty() && part[0] == L'\\') {
      piece.Literal = true;
      piece.Text = part.substr(1);
    } else {
      piece.Text = Trim(part);
      if (piece.Text.empty()) continue;
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

int FindColumn(const CsvRow& header, std::wstring_view name) {
  if (name.empty()) return -1;
  for (size_t i = 0; i < header.size(); ++i)
    if (SameNoCase(header[i], name)) return static_cast<int>(i);
  return -1;
}

template <size_t N>
int FindColumn(const CsvRow& header, const std::wstring& configured,
               const std::array<const wchar_t*, N>& fallbacks) {
  // The configured name wins; after it the fallbacks are tried in array order, not in the order of
  // the file's columns.
  int found = FindColumn(header, Trim(configured));
  for (size_t i = 0; found < 0 && i < N; ++i) found = FindColumn(header, fallbacks[i]);
  return found;
}

constexpr std::array<const wchar_t*, 5> kNameFallbacks = {L"表示名", L"名前", L"Display Name",
                                                          L"Name", L"Full Name"};
constexpr std::array<const wchar_t*, 7> kEmailFallbacks = {L"電子メール アドレス",
                                                           L"電子メールアドレス",
                                                           L"メールアドレス",
                                                           L"E-mail Address",
                                                           L"Email Address",
                                                           L"E-mail",
                                                           L"Email"};
constexpr std::array<const wchar_t*, 6> kMemoFallbacks = {L"メモ", L"備考",     L"Notes",
                                                          L"Note", L"Comments", L"Subject"};

struct Columns {
  int Name = -1, Email = -1, Memo = -1, VelmoTo = -1;
  std::vector<Piece> MemoFields, Pattern;
};

std::wstring Cell(const CsvRow& row, int column) {
  // Covers both an absent column (-1) and a row shorter than the header.
  if (column < 0 || static_cast<size_t>(column) >= row.size()) return std::wstring();
  return row[static_cast<size_t>(column)];
}

bool ResolvePieces(const CsvRow& header, std::vector<Piece>& pieces, bool mustExist) {
  for (Piece& piece : pieces) {
    if (piece.Literal) continue;
    piece.Column = FindColumn(header, piece.Text);
    if (piece.Column < 0 && mustExist) return false;
  }
  return true;
}

// The address text of one row; none when the row cannot give one.
std::optional<std::wstring> RowAddress(const CsvRow& row, const Columns& columns,
                                       const std::wstring& name, const std::wstring& email) {
  // The sources are tried in order: the pattern, the kVelmoToColumn cell, then the name and e-mail
  // columns. The first one present decides; if its text is unusable the row fails and the next
  // source is not tried.
  if (!columns.Pattern.empty()) {
    std::wstring text;
    for (const Piece& piece : columns.Pattern)
      text += piece.Literal ? piece.Text : Cell(row, piece.Column);
    if (HasTabOrBreak(text)) return std::nullopt;
    std::wstring splitName, splitAddress;
    SplitDisplayAddress(text, splitName, splitAddress);
    // The built text must hold a plain address, or be a name with no address at all.
    if (!IsPlainAddress(splitAddress) && !(splitAddress.empty() && !splitName.empty()))
      return std::nullopt;
    return text;
  }
  const std::wstring whole = Cell(row, columns.VelmoTo);
  if (!whole.empty()) {
    // Taken without an address check, because CsvText writes the full To here and that can be a
    // list or a bare name.
    if (HasTabOrBreak(whole)) return std::nullopt;
    return whole;
  }
  if (email.empty() && !name.empty()) return name;
  return JoinDisplayAddress(name, email);
}

// The values Tokyo, empty and 2F give Tokyo / 2F. The Memo column is used only when no piece gave
// text.
std::wstring RowComment(const CsvRow& row, const Columns& columns) {
  std::wstring comment;
  for (const Piece& piece : columns.MemoFields) {
    const std::wstring value = piece.Literal ? piece.Text : Trim(Cell(row, piece.Column));
    if (value.empty()) continue;
    if (!comment.empty()) comment += L" / ";
    comment += value;
  }
  if (comment.empty()) comment = Trim(Cell(row, columns.Memo));
  return comment;
}

}  // namespace

CsvParse ParseCsv(std::wstring_view text) {
  if (text.size() > kMaxCsvText) return CsvParse();
  try {
    return CsvReader(text, ChooseSeparator(text)).Run();
  } catch (const std::bad_alloc&) {
    return CsvParse();
  }
}

// All or nothing: the first bad row ends the build with its index in ErrorRow, counting the header
// as 0. Entries built before it stay in the result, so callers must look at Ok before using them.
CsvBuild BuildEntriesFromCsv(const std::vector<CsvRow>& rows, const CsvSettings& settings) {
  CsvBuild result;
  if (rows.empty()) return result;
  CsvRow header;
  for (const std::wstring& name : rows[0]) {
    std::wstring trimmed = Trim(name);
    // An empty or repeated name would make the lookup by name ambiguous. Case is ignored, so Name
    // and NAME collide.
    if (trimmed.empty() || FindColumn(header, trimmed) >= 0) return result;
    header.push_back(std::move(trimmed));
  }
  Columns columns;
  columns.Name = FindColumn(header, settings.NameColumn, kNameFallbacks);
  columns.Email = FindColumn(header, settings.EmailColumn, kEmailFallbacks);
  columns.Memo = FindColumn(header, settings.MemoColumn, kMemoFallbacks);
  columns.VelmoTo = FindColumn(header, kVelmoToColumn);
  columns.MemoFields = SplitPieces(settings.MemoFields);
  columns.Pattern = SplitPieces(settings.ToPattern);
  ResolvePieces(header, columns.MemoFields, false);
  // A pattern naming a column the file lacks would build wrong addresses on every row.
  if (!ResolvePieces(header, columns.Pattern, true)) return result;
  if (columns.Email < 0 && columns.Pattern.empty()) return result;

  std::unordered_set<std::wstring> seen;
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    result.ErrorRow = static_cast<int>(r);
    // A row longer than the header has cells that no column name covers. Shorter rows are accepted
    // and their absent cells read as empty.
    if (row.size() > header.size()) return result;
    std::wstring name = Trim(Cell(row, columns.Name));
    const std::wstring email = Trim(Cell(row, columns.Email));
    std::wstring comment = RowComment(row, columns);
    // Both calls run before the test: joined directly with ||, a changed name would leave the
    // comment with its line breaks. A row counts once in MultiLine.
    const bool nameChanged = SingleLine(name);
    const bool commentChanged = SingleLine(comment);
    if (nameChanged || commentChanged) ++result.MultiLine;
    std::optional<std::wstring> to = RowAddress(row, columns, name, email);
    if (!to || to->size() >= kMaxEntryText || comment.size() >= kMaxEntryText) return result;
    // The first row for a recipient wins; later ones are counted and dropped even when their
    // comment differs.
    if (!seen.insert(AddressKey(*to)).second) {
      ++result.Duplicates;
      continue;
    }
    result.Entries.push_back({std::move(*to), std::move(comment)});
  }
  result.ErrorRow = 0;
  result.Ok = true;
  return result;
}

std::vector<AddressEntry> EntriesOf(const MailBox& list) {
  std::vector<AddressEntry> entries;
  for (const ItemPtr& item : list.Items) {
    if (!item) continue;
    entries.push_back(
        {item->To ? *item->To : std::wstring(), item->Subject ? *item->Subject : std::wstring()});
  }
  return entries;
}

// --- Export. ---

namespace {

// Writes the form that ReadField reads back: each field in quotes, with quotes inside it doubled.
void AppendQuoted(std::wstring& out, std::wstring_view field) {
  out += L'"';
  for (wchar_t c : field) {
    if (c == L'"') out += L'"';
    out += c;
  }
  out += L'"';
}

// The import refuses empty or repeated header names and gives kVelmoToColumn a meaning of its own,
// so a file with such names could not be read back correctly.
bool UsableColumnNames(const CsvSettings& settings) {
  const std::wstring* names[] = {&settings.NameColumn, &settings.EmailColumn, &settings.MemoColumn};
  for (const std::wstring* name : names)
    if (name->empty() || SameNoCase(*name, kVelmoToColumn)) return false;
  return !SameNoCase(*names[0], *names[1]) && !SameNoCase(*names[0], *names[2]) &&
         !SameNoCase(*names[1], *names[2]);
}

// The last column repeats To whole, so an import gets back even what the split into name and
// address cannot express, such as a list. One overlong To stops the whole export.
std::optional<std::wstring> CsvText(const std::vector<AddressEntry>& entries,
                                    const CsvSettings& settings) {
  std::wstring text;
  AppendQuoted(text, settings.NameColumn);
  text += L',';
  AppendQuoted(text, settings.EmailColumn);
  text += L',';
  AppendQuoted(text, settings.MemoColumn);
  text += L',';
  AppendQuoted(text, kVelmoToColumn);
  text += L"\r\n";
  for (const AddressEntry& entry : entries) {
    if (entry.To.size() >= kMaxExportTo) return std::nullopt;
    std::wstring name, address;
    SplitDisplayAddress(entry.To, name, address);
    AppendQuoted(text, name);
    text += L',';
    AppendQuoted(text, address);
    text += L',';
    AppendQuoted(text, entry.Subject);
    text += L',';
    AppendQuoted(text, entry.To);
    text += L"\r\n";
  }
  return text;
}

// A slash at index 0 is kept, since cutting before it would leave an empty path.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The bytes go to a "vlc" temporary file in the target's folder, which then replaces the
// target; a failure leaves the target as it was.
bool ReplaceWithBytes(const std::wstring& folder, const std::wstring& target,
                      std::string_view bytes) {
  wchar_t temp[MAX_PATH] = {};
  if (!GetTempFileNameW(folder.c_str(), L"vlc", 0, temp)) return false;
  bool ok = false;
  {
    // GetTempFileNameW with 0 has already created the file to reserve its name, hence
    // TRUNCATE_EXISTING.
    FileHandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = file.Valid() && WriteAll(file.Get(), bytes) && FlushToDisk(file.Get());
    // Close stands first so that it runs after a failed write too; the file is opened without
    // sharing and must be closed before the move.
    ok = file.Close() && ok;
  }
  if (!ok || !MoveReplacing(temp, target)) {
    DeleteFileW(temp);
    return false;
  }
  return true;
}

}  // namespace

bool ExportCsv(const std::wstring& path, const std::vector<AddressEntry>& entries,
               const CsvSettings& settings) {
  if (!UsableColumnNames(settings)) return false;
  try {
    const std::optional<std::wstring> text = CsvText(entries, settings);
    if (!text) return false;
    std::string bytes;
    // One character without a Shift_JIS form fails the export before the target is touched. Any
    // setting other than 1 means UTF-8 with the mark.
    if (settings.ExportEncoding == 1) {
      std::optional<std::string> sjis = StrictShiftJis(*text);
      if (!sjis) return false;
      bytes = std::move(*sjis);
    } else {
      bytes = std::string(kUtf8Mark) + ToUtf8(*text);
    }
    return ReplaceWithBytes(FolderOf(path), path, bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// --- Merge. ---

namespace {

std::wstring& BackupStampForTests() {
  static std::wstring stamp;
  return stamp;
}

std::wstring BackupName(int attempt) {
  std::wstring text = L"Address-before-CSV-";
  if (BackupStampForTests().empty()) {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    wchar_t stamp[64] = {};
    swprintf(stamp, 64, L"%04u%02u%02u-%02u%02u%02u-%08lx", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond, static_cast<unsigned long>(GetTickCount()));
    text += stamp;
  } else {
    text += BackupStampForTests();
  }
  // With the stamp T, attempt 0 gives Address-before-CSV-T.bak and attempt 2 gives
  // Address-before-CSV-T-2.bak.
  if (attempt > 0) text += L"-" + std::to_wstring(attempt);
  return text + L".bak";
}

// A copy under a name no other file has: two merges within one tick of the clock would
// otherwise want the same backup name, and the second would fail.
bool CopyToNewBackup(const std::wstring& folder, const std::wstring& target, std::wstring& backup) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!JoinPath(folder, BackupName(attempt), backup) || backup.size() >= MAX_PATH) return false;
    // TRUE makes the copy fail when the name is taken, so testing and creating are one step. Only
    // that error leads to another attempt; a different name would not cure the others.
    if (CopyFileW(target.c_str(), backup.c_str(), TRUE)) return true;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace

void SetAddressBackupStampForTests(const std::wstring& stamp) { BackupStampForTests() = stamp; }

// The order matters: build the merged list, write it to a temporary file, back up the old file,
// replace it, and only then change the list in memory. On false the list is unchanged, but counts
// may hold numbers from the failed attempt.
bool MergeAddressBook(const std::wstring& folder, MailBox& list,
                      const std::vector<AddressEntry>& entries, bool replace, MergeCounts& counts,
                      std::wstring& backupPath) {
  counts = MergeCounts();
  backupPath.clear();
  std::wstring target;
  if (!JoinPath(folder, kAddressListFileName, target)) return false;
  try {
    MailBox merged;
    std::unordered_set<std::wstring> present;
    if (!replace)
      for (const AddressEntry& entry : EntriesOf(list)) {
        // Existing entries are all kept, even if two share a key. The rebuilt items carry To and
        // Subject and nothing else.
        auto item = std::make_unique<MailItem>();
        item->To = entry.To;
        if (!entry.Subject.empty()) item->Subject = entry.Subject;
        merged.Items.push_back(std::move(item));
        present.insert(AddressKey(entry.To));
      }
    for (const AddressEntry& entry : entries) {
      // With replace set, present starts empty, so this finds only repeats within entries.
      if (!present.insert(AddressKey(entry.To)).second) {
        ++counts.Duplicates;
        continue;
      }
      if (merged.Items.size() >= static_cast<size_t>(kMaxBoxItems)) return false;
      auto item = std::make_unique<MailItem>();
      item->To = entry.To;
      if (!entry.Subject.empty()) item->Subject = entry.Subject;
      merged.Items.push_back(std::move(item));
      ++counts.Added;
    }

    wchar_t temp[MAX_PATH] = {};
    if (!GetTempFileNameW(folder.c_str(), L"vlc", 0, temp)) return false;
    bool ok = false;
    {
      FileHandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      ok =
          file.Valid() && WriteAll(file.Get(), AddressListBytes(merged)) && FlushToDisk(file.Get());
      ok = file.Close() && ok;
    }
    // The backup is made after the new file is written, so a write error leaves no needless copy.
    // Without an old file backupPath stays empty.
    if (ok && QueryPath(target) == PathKind::kFile) {
      std::wstring backup;
      ok = CopyToNewBackup(folder, target, backup);
      if (ok) backupPath = backup;
    }
    if (!ok || !MoveReplacing(temp, target)) {
      DeleteFileW(temp);
      // The target was not replaced, so the backup would be a mere second copy of it.
      if (!backupPath.empty()) DeleteFileW(backupPath.c_str());
      backupPath.clear();
      return false;
    }
    FreeItems(list.Items);
    list.Items = std::move(merged.Items);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// --- Older address books. ---

namespace {

// The views point into text, which must outlive them. For a, CR LF, b the first end is 1 and 3
// characters are removed. A break at the very end adds no empty line.
std::vector<std::wstring_view> Lines(std::wstring_view text) {
  std::vector<std::wstring_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of(L"\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::wstring_view::npos) break;
    text.remove_prefix(
        end + (text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n' ? 2 : 1));
  }
  return lines;
}

// X-MailNo: counts anywhere in the text, To: only at the start of a line.
bool IsBlockForm(std::wstring_view text, const std::vector<std::wstring_view>& lines) {
  if (text.find(L"X-MailNo:") != std::wstring_view::npos) return true;
  for (std::wstring_view line : lines)
    if (line.substr(0, 3) == L"To:") return true;
  return false;
}

// A pure-ASCII value with an encoded word is decoded.
std::wstring Decoded(std::wstring value) {
  if (value.find(L"=?") == std::wstring::npos) return value;
  std::string ascii;
  for (wchar_t c : value) {
    // Encoded words are meant for pure ASCII headers, and the cast to char would cut any wider
    // character.
    if (c >= 0x80) return value;
    ascii += static_cast<char>(c);
  }
  return DecodeHeaderText(ascii);
}

// Adds an entry with an address; false when the file holds too many.
bool AddLegacy(std::vector<AddressEntry>& entries, std::wstring to, std::wstring comment) {
  to = Decoded(Trim(to));
  if (to.empty()) return true;
  comment = Decoded(Trim(comment));
  SingleLine(comment);
  // Tested after decoding, because an encoded word can hold a tab or line break. Unusable entries
  // return true as well, so that one of them does not end the whole read.
  if (HasTabOrBreak(to) || to.size() >= kMaxEntryText || comment.size() >= kMaxEntryText)
    return true;
  if (entries.size() >= kMaxLegacyEntries) return false;
  entries.push_back({std::move(to), std::move(comment)});
  return true;
}

}  // namespace

std::optional<std::vector<AddressEntry>> ParseLegacyAddressBook(std::wstring_view text) {
  try {
    const std::vector<std::wstring_view> lines = Lines(text);
    std::vector<AddressEntry> entries;
    // In the line form the comment is everything after the first tab; further tabs in it become
    // blanks in AddLegacy.
    if (!IsBlockForm(text, lines)) {
      for (std::wstring_view line : lines) {
        const size_t tab = line.find(L'\t');
        std::wstring comment;
        if (tab != std::wstring_view::npos) comment = line.substr(tab + 1);
        if (!AddLegacy(entries, std::wstring(line.substr(0, tab)), std::move(comment)))
          return std::nullopt;
      }
      return entries;
    }
    std::wstring to, subject;
    std::wstring* last = nullptr;  // the field a continuation line extends
    bool inBody = false;
    // Stores the block and resets the state for the next one. The strings are cleared because
    // their content after a move is unspecified. A block without an address adds nothing, so a
    // repeated terminator makes no empty entry.
    const auto finish = [&]() {
      const bool ok = AddLegacy(entries, std::move(to), std::move(subject));
      to.clear();
      subject.clear();
      last = nullptr;
      inBody = false;
      return ok;
    };
    for (std::wstring_view line : lines) {
      // Tested before inBody; otherwise a block with a body would never end.
      const bool ends = line == L"." || line.substr(0, 9) == L"X-MailNo:";
      if (ends) {
        if (!finish()) return std::nullopt;
        continue;
      }
      if (inBody) continue;
      if (line.empty()) {
        inBody = true;
        continue;
      }
      if (IsBlank(line[0])) {
        // After a header other than To: and Subject: last is null, so its continuation lines are
        // ignored.
        if (last) *last += L" " + Trim(line);
        continue;
      }
      last = nullptr;
      if (line.substr(0, 3) == L"To:") {
        to = line.substr(3);
        last = &to;
      } else if (line.substr(0, 8) == L"Subject:") {
        subject = line.substr(8);
        last = &subject;
      }
    }
    // The last block may end with the text instead of a terminator.
    if (!finish()) return std::nullopt;
    return entries;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::vector<AddressEntry>> ReadLegacyAddressBook(const std::wstring& path) {
  std::optional<std::wstring> text = ReadTextFile(path);
  if (!text) return std::nullopt;
  return ParseLegacyAddressBook(*text);
}

}  // namespace velmo
