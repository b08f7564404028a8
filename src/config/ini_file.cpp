/*
 * Loads an INI file into an ordered list of sections and entries, answers and changes values
 * there, and writes the whole list back as UTF-16. Comments, bare lines and raw value text are
 * kept, so entries that were not touched survive a load and save. Lookups go through NameOf and
 * IniHash, the same steps the parser applies, and the first match wins. Setters change memory only
 * until IniWrite is called. Buffers that held values or file text are wiped before release, since
 * values may be secrets.
 */
#include "config/ini_file.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "base/unique_handle.h"
#include "config/secure.h"

namespace velmo {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The result is a view into the caller's text and lives no longer than that text.
std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts to kMaxIniNameLength before trimming, so leading blanks count towards the limit. Parser and
// lookups share this, so an overlong name still finds its own entry.
std::wstring NameOf(std::wstring_view raw) {
  return std::wstring(Trim(raw.substr(0, kMaxIniNameLength)));
}

// The hash is a cheap first filter; the case-insensitive comparison decides. It is still needed
// when hashes agree, because IniHash skips spaces and "My Key" hashes like "MyKey".
bool SameName(const std::wstring& a, uint32_t hashA, const std::wstring& b, uint32_t hashB) {
  return hashA == hashB && lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// With duplicate sections the first one answers. The headerless section has no name and can never
// be found by one.
const IniSection* FindSection(const IniFile& ini, const std::wstring& name, uint32_t hash) {
  for (const IniSection& s : ini.sections)
    if (!s.headerless && SameName(s.name, s.hash, name, hash)) return &s;
  return nullptr;
}

// A comment keeps its whole line in key, so it must be skipped here or a lookup could hit it.
const IniEntry* FindEntry(const IniSection& section, const std::wstring& key, uint32_t hash) {
  for (const IniEntry& e : section.entries)
    if (!e.comment && SameName(e.key, e.hash, key, hash)) return &e;
  return nullptr;
}

const IniEntry* Find(const IniFile& ini, std::wstring_view section, std::wstring_view key) {
  const std::wstring sectionName = NameOf(section);
  const IniSection* s = FindSection(ini, sectionName, IniHash(sectionName));
  if (!s) return nullptr;
  const std::wstring keyName = NameOf(key);
  return FindEntry(*s, keyName, IniHash(keyName));
}

// The reference points into a vector, so it is valid only until the next section or entry is added
// or removed. A missing section is created at the end, as is a missing entry.
IniEntry& FindOrAddEntry(IniFile& ini, std::wstring_view section, std::wstring_view key) {
  const std::wstring sectionName = NameOf(section);
  const uint32_t sectionHash = IniHash(sectionName);
  IniSection* s = const_cast<IniSection*>(FindSection(ini, sectionName, sectionHash));
  if (!s) {
    IniSection added;
    added.name = sectionName;
    added.hash = sectionHash;
    ini.sections.push_back(std::move(added));
    // Taken after push_back, which may have moved all sections.
    s = &ini.sections.back();
  }
  const std::wstring keyName = NameOf(key);
  const uint32_t keyHash = IniHash(keyName);
  if (const IniEntry* found = FindEntry(*s, keyName, keyHash)) return const_cast<IniEntry&>(*found);
  IniEntry added;
  added.key = keyName;
  added.hash = keyHash;
  s->entries.push_back(std::move(added));
  return s->entries.back();
}

void SetValue(IniEntry& entry, std::wstring value) {
  // Assigning over the old text could free its buffer unwiped, so it is cleared first.
  WipeString(entry.value);
  entry.value = std::move(value);
  // A line that had no "=" now has a value, and IniFormat writes one only for entries that are not
  // bare.
  entry.bare = false;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  // Besides being the answer for short text, this keeps CompareStringW from reading past its end.
  if (text.size() < prefix.size()) return false;
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, text.data(),
                        static_cast<int>(prefix.size()), prefix.data(),
                        static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

// Refuses files above kMaxIniFileBytes before allocating, then reads in pieces of at most 1 MiB
// because ReadFile may return less than asked.
bool ReadWholeFile(HANDLE file, std::string& bytes) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > kMaxIniFileBytes)
    return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!ReadFile(file, bytes.data() + done, want, &got, nullptr)) return false;
    if (got == 0) break;  // shrank while reading: take what is there
    done += got;
  }
  bytes.resize(done);
  return true;
}

// Asks for the length first, then converts from the system's ANSI code page. Empty input, too much
// input and a failed conversion all give an empty string.
std::wstring LegacyToWide(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return {};
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring text(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), needed);
  return text;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    // A write of zero bytes counts as failure, otherwise the loop would never end.
    if (!WriteFile(file, bytes.data() + done, want, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

// NotCreated means the file could not be opened, so there is nothing to clean up; Failed means a
// possibly partial file is left behind.
enum class WriteResult { NotCreated, Failed, Written };

WriteResult WriteAndFlush(const std::wstring& path, DWORD disposition, const std::string& bytes) {
  KernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return WriteResult::NotCreated;
  // Flushing pushes the data to disk before IniWrite renames the file over the old one.
  const bool ok = WriteAll(file.Get(), bytes) && FlushFileBuffers(file.Get());
  // Close stands first so that it runs even when writing failed; an error on closing also counts
  // as Failed.
  return file.Close() && ok ? WriteResult::Written : WriteResult::Failed;
}

// Gives 16 hex digits from 8 random bytes, for example A7 becomes "a7". Empty means the generator
// failed, which IniWrite checks.
std::wstring RandomSuffix() {
  uint8_t random[8] = {};
  if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    return {};
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out;
  for (uint8_t b : random) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string ToFileBytes(const IniFile& ini) {
  std::wstring text = IniFormat(ini);
  std::string bytes;
  // Two bytes for the mark FF FE and two for each character. With the exact size reserved, the
  // buffer never moves and leaves no stray copy of the values.
  bytes.reserve(2 + text.size() * 2);
  bytes += '\xFF';
  bytes += '\xFE';
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  WipeString(text);
  return bytes;
}

}  // namespace

IniFile::~IniFile() { IniClose(*this); }

// Doubles and adds, wrapping at 32 bits: "ab" gives 2 * 97 + 98 = 292, and so does "A b". Only
// ASCII letters are folded, so names that differ in the case of other letters do not match in
// SameName.
uint32_t IniHash(std::wstring_view text) {
  uint32_t h = 0;
  for (wchar_t c : text) {
    if (c == L' ') continue;
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    h = 2 * h + static_cast<uint32_t>(c);
  }
  return h;
}

// Appends to what ini already holds and does not clear it. Values are stored raw, with their
// blanks and quotes, and interpreted only when read.
void IniParse(IniFile& ini, std::wstring_view text) {
  IniSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != L'\r' && text[end] != L'\n') ++end;
    std::wstring line(text.substr(pos, end - pos));
    pos = end;
    // Takes CR LF as one line break, and a lone CR or LF as one too.
    if (pos < text.size() && text[pos] == L'\r') ++pos;
    if (pos < text.size() && text[pos] == L'\n') ++pos;
    // A damaged file may hold NUL runs; they carry nothing.
    line.erase(std::remove(line.begin(), line.end(), L'\0'), line.end());
    if (line.empty()) continue;

    if (line.front() == L'[' && line.back() == L']' && line.size() >= 2) {
      IniSection section;
      section.name = NameOf(std::wstring_view(line).substr(1, line.size() - 2));
      section.hash = IniHash(section.name);
      ini.sections.push_back(std::move(section));
      // Refreshed after each push_back, because growing the vector moves the sections and would
      // leave the old pointer dangling.
      current = &ini.sections.back();
      continue;
    }
    // Entries before the first header need a home, so a nameless section is made for them.
    if (!current) {
      IniSection headerless;
      headerless.headerless = true;
      ini.sections.push_back(std::move(headerless));
      current = &ini.sections.back();
    }
    IniEntry entry;
    if (line.front() == L'#') {
      entry.comment = true;
      entry.key = std::move(line);
    } else {
      // Only the first "=" splits the line: "a=b=c" has the key "a" and the value "b=c". Without
      // any "=", substr takes the whole line as the key.
      const size_t equals = line.find(L'=');
      entry.key = NameOf(std::wstring_view(line).substr(0, equals));
      entry.hash = IniHash(entry.key);
      if (equals == std::wstring::npos) {
        entry.bare = true;
      } else {
        entry.value = line.substr(equals + 1);
      }
      // The line still holds a copy of the value. In the comment branch it was moved into the
      // entry instead.
      WipeString(line);
    }
    current->entries.push_back(std::move(entry));
  }
}

// Drops the old contents first, so ini is empty after a failure.
bool IniOpen(IniFile& ini, const std::wstring& path) {
  IniClose(ini);
  KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    // A file that does not exist yet is a success with no sections.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A directory at this path also counts as an empty file; any other open failure returns false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::string bytes;
  if (!ReadWholeFile(file.Get(), bytes)) {
    WipeString(bytes);
    return false;
  }
  file.Close();

  std::wstring text;
  // The mark FF FE selects UTF-16LE; anything else is read as ANSI text.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    text.resize((bytes.size() - 2) / 2);  // a truncated last byte is dropped
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<wchar_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                     static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
  } else {
    // The next IniWrite will replace the ANSI file with UTF-16, so a copy is kept beside it. An
    // older ".back" is overwritten, and a failed copy does not stop the load.
    const std::wstring backup = path + L".back";
    if (backup.size() < MAX_PATH) CopyFileW(path.c_str(), backup.c_str(), FALSE);
    text = LegacyToWide(bytes);
  }
  WipeString(bytes);
  IniParse(ini, text);
  WipeString(text);
  return true;
}

// Strips a closing quote only when there was an opening one: "abc" in quotes loses both, while abc
// with just a trailing quote keeps it.
std::wstring_view IniStringValue(std::wstring_view raw) {
  std::wstring_view v = Trim(raw);
  if (!v.empty() && v.front() == L'"') {
    v.remove_prefix(1);
    if (!v.empty() && v.back() == L'"') v.remove_suffix(1);
  }
  return v;
}

// Unlike IniStringValue, treats each end on its own, so a lone trailing quote goes too.
std::wstring_view IniNumberValue(std::wstring_view raw) {
  std::wstring_view v = Trim(raw);
  if (!v.empty() && v.front() == L'"') v.remove_prefix(1);
  if (!v.empty() && v.back() == L'"') v.remove_suffix(1);
  return v;
}

// Stops at the first character that is not a digit: "12ab" gives 12, and empty text gives 0.
int IniParseInt(std::wstring_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Saturates instead of wrapping: an absurd value then meets the load rules as a large one.
  int64_t n = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    n = n * 10 + (text[i] - L'0');
    // The cap is 2147483648, one above INT_MAX, so that the lowest int can still be reached with a
    // minus sign. A positive number is cut to 2147483647 at the end.
    if (n > static_cast<int64_t>(INT_MAX) + 1) n = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-n);
  return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

// The default applies only to a missing key; a key with an empty or non-numeric value gives 0.
int IniGetInt(const IniFile& ini, std::wstring_view section, std::wstring_view key,
              int defaultValue) {
  const IniEntry* e = Find(ini, section, key);
  return e ? IniParseInt(IniNumberValue(e->value)) : defaultValue;
}

// With no default, a null result tells a missing key from one that is present but empty.
std::optional<std::wstring> IniGetString(const IniFile& ini, std::wstring_view section,
                                         std::wstring_view key,
                                         std::optional<std::wstring_view> defaultValue) {
  if (const IniEntry* e = Find(ini, section, key)) return std::wstring(IniStringValue(e->value));
  if (!defaultValue) return std::nullopt;
  return std::wstring(*defaultValue);
}

// The capacity includes a terminating NUL: with capacity 5, "INBOX" becomes "INBO". The default is
// cut in the same way.
std::wstring IniGetBuffer(const IniFile& ini, std::wstring_view section, std::wstring_view key,
                          std::wstring_view defaultValue, size_t capacity) {
  if (capacity == 0) return {};
  const IniEntry* e = Find(ini, section, key);
  const std::wstring_view value = e ? IniNumberValue(e->value) : defaultValue;
  return std::wstring(value.substr(0, capacity - 1));
}

bool IniHasKey(const IniFile& ini, std::wstring_view section, std::wstring_view key) {
  return Find(ini, section, key) != nullptr;
}

bool IniSetInt(IniFile& ini, std::wstring_view section, std::wstring_view key, int value) {
  SetValue(FindOrAddEntry(ini, section, key), std::to_wstring(value));
  return true;
}

// The added quotes protect leading and trailing blanks from Trim. Inner quotes need no escaping,
// because IniStringValue removes just one from each end. Null is stored as an empty pair and so
// reads back as empty text.
bool IniSetString(IniFile& ini, std::wstring_view section, std::wstring_view key,
                  const std::optional<std::wstring>& value) {
  std::wstring quoted;
  quoted.reserve((value ? value->size() : 0) + 2);
  quoted += L'"';
  if (value) {
    // A line break would split the entry in two at the next load, and a NUL would be dropped
    // there; each becomes a space.
    for (wchar_t c : *value) quoted += (c == L'\r' || c == L'\n' || c == L'\0') ? L' ' : c;
  }
  quoted += L'"';
  SetValue(FindOrAddEntry(ini, section, key), std::move(quoted));
  return true;
}

// Removes all duplicates in all sections of that name. Otherwise a later duplicate, hidden until
// now, would become the first match.
void IniDeleteKey(IniFile& ini, std::wstring_view section, std::wstring_view key) {
  const std::wstring sectionName = NameOf(section);
  const std::wstring keyName = NameOf(key);
  const uint32_t sectionHash = IniHash(sectionName);
  const uint32_t keyHash = IniHash(keyName);
  for (IniSection& s : ini.sections) {
    if (s.headerless || !SameName(s.name, s.hash, sectionName, sectionHash)) continue;
    auto& entries = s.entries;
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].comment || !SameName(entries[i].key, entries[i].hash, keyName, keyHash)) {
        ++i;
        continue;
      }
      // Wiped before erase, which shifts the following entries down and may free this buffer. The
      // index stays, as the next entry now sits at i.
      WipeString(entries[i].value);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Removes every section of this name, wiping its values first; the index moves on only when
// nothing was erased.
void IniDeleteSection(IniFile& ini, std::wstring_view section) {
  const std::wstring sectionName = NameOf(section);
  const uint32_t sectionHash = IniHash(sectionName);
  auto& sections = ini.sections;
  for (size_t i = 0; i < sections.size();) {
    IniSection& s = sections[i];
    if (s.headerless || !SameName(s.name, s.hash, sectionName, sectionHash)) {
      ++i;
      continue;
    }
    for (IniEntry& entry : s.entries) WipeString(entry.value);
    sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Deletes the given keys from all sections whose name starts with the prefix: "MAILBOX-" reaches
// both "MAILBOX-0" and "MAILBOX-12". The sections themselves stay, even when left empty.
void IniWipeKeys(IniFile& ini, std::wstring_view sectionPrefix,
                 const std::vector<std::wstring_view>& keys) {
  // Names are normalised and hashed once here instead of again for each entry.
  std::vector<std::pair<std::wstring, uint32_t>> names;
  for (std::wstring_view k : keys) {
    std::wstring name = NameOf(k);
    const uint32_t hash = IniHash(name);
    names.emplace_back(std::move(name), hash);
  }
  for (IniSection& section : ini.sections) {
    if (section.headerless || !StartsWithNoCase(section.name, sectionPrefix)) continue;
    auto& entries = section.entries;
    for (size_t i = 0; i < entries.size();) {
      bool hit = false;
      for (const auto& [name, hash] : names)
        hit = hit || (!entries[i].comment && SameName(entries[i].key, entries[i].hash, name, hash));
      if (!hit) {
        ++i;
        continue;
      }
      WipeString(entries[i].value);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// The text may contain secrets, so the caller has to wipe it, as ToFileBytes does.
std::wstring IniFormat(const IniFile& ini) {
  std::wstring out;
  auto putEntries = [&out](const IniSection& section) {
    for (const IniEntry& e : section.entries) {
      if (e.comment) {
        out += e.key;
      } else {
        // A line such as "=x" parses to an empty key and is not written back.
        if (e.key.empty()) continue;
        out += e.key;
        if (!e.bare) {
          out += L'=';
          out += e.value;
        }
      }
      out += L"\r\n";
    }
  };
  // Headerless entries go first; after a header they would belong to that section at the next
  // load.
  for (const IniSection& s : ini.sections)
    if (s.headerless) putEntries(s);
  for (const IniSection& s : ini.sections) {
    if (s.headerless) continue;
    out += L'[';
    out += s.name;
    out += L"]\r\n";
    putEntries(s);
    out += L"\r\n";
  }
  return out;
}

// Writes a temporary file in the same folder and renames it over the target, so a failed write
// leaves the old file intact. Only when that file cannot be created does Normal mode overwrite the
// target directly, which truncates it first; other modes return false and leave it alone.
bool IniWrite(const IniFile& ini, const std::wstring& path, IniWriteMode mode) {
  std::string bytes = ToFileBytes(ini);
  bool ok = false;
  const std::wstring suffix = RandomSuffix();
  const std::wstring temp = path + L".protected-" + suffix;
  const WriteResult result =
      suffix.empty() ? WriteResult::NotCreated : WriteAndFlush(temp, CREATE_NEW, bytes);
  if (result == WriteResult::Written) {
    ok = MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) DeleteFileW(temp.c_str());
  } else if (result == WriteResult::Failed) {
    DeleteFileW(temp.c_str());
  } else if (mode == IniWriteMode::Normal) {
    // A folder that lets us rewrite the file but not add one beside it.
    ok = WriteAndFlush(path, CREATE_ALWAYS, bytes) == WriteResult::Written;
  }
  // Reached on success and failure alike, because the file image contains the values in full.
  WipeString(bytes);
  return ok;
}

// Wipes the values before clear frees them. Both IniOpen and the destructor rely on this, and
// calling it on an empty object does nothing.
void IniClose(IniFile& ini) {
  for (IniSection& s : ini.sections)
    for (IniEntry& e : s.entries) WipeString(e.value);
  ini.sections.clear();
}

}  // namespace velmo
