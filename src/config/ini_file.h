#pragma once
// The settings file model: an ordered list of sections, each an ordered list of entries.
// Unknown sections, keys and comments survive a load and a save in their places.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct IniEntry {
  std::wstring key;    // trimmed, at most 255 characters; the whole line for a comment
  std::wstring value;  // as read (readers trim and unquote)
  uint32_t hash = 0;
  bool comment = false;
  bool bare = false;  // read from a line without "=" and never set since: written back bare
};

struct IniSection {
  std::wstring name;
  uint32_t hash = 0;
  bool headerless = false;  // the lines before the first header
  std::vector<IniEntry> entries;
};

struct IniFile {
  IniFile() = default;
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  std::vector<IniSection> sections;
};

enum class IniWriteMode {
  Normal,     // replaced through a temporary file; written in place only when none can be made
  Protected,  // only through a temporary file and a write-through move
};

// Largest settings file that is read (bytes).
constexpr uint64_t kMaxIniFileBytes = 64ull * 1024 * 1024;
// Longest section name or key; longer ones are cut.
constexpr size_t kMaxIniNameLength = 255;

// Lookup hash: h = 2h + c over every character but space, A-Z lower-cased, wrapping.
uint32_t IniHash(std::wstring_view text);

// Reads the file into the model (replacing what it held). A missing file gives an empty
// model; a legacy file without byte-order mark is first copied to ".back" and converted from
// the system code page.
bool IniOpen(IniFile& ini, const std::wstring& path);
// Parses text (without byte-order mark) into the model.
void IniParse(IniFile& ini, std::wstring_view text);

int IniGetInt(const IniFile& ini, std::wstring_view section, std::wstring_view key,
              int defaultValue);
// nullopt as default gives a null result when the key is absent.
std::optional<std::wstring> IniGetString(const IniFile& ini, std::wstring_view section,
                                         std::wstring_view key,
                                         std::optional<std::wstring_view> defaultValue);
// At most capacity - 1 characters of the value or of the default.
std::wstring IniGetBuffer(const IniFile& ini, std::wstring_view section, std::wstring_view key,
                          std::wstring_view defaultValue, size_t capacity);
bool IniHasKey(const IniFile& ini, std::wstring_view section, std::wstring_view key);

bool IniSetInt(IniFile& ini, std::wstring_view section, std::wstring_view key, int value);
// Stored in double quotes. A line break inside the value would start a new entry in the file,
// so CR and LF are written as spaces.
bool IniSetString(IniFile& ini, std::wstring_view section, std::wstring_view key,
                  const std::optional<std::wstring>& value);

// Zeroes and removes the key from the section (every entry of that name).
void IniDeleteKey(IniFile& ini, std::wstring_view section, std::wstring_view key);
// Zeroes and removes the whole section (every section of that name).
void IniDeleteSection(IniFile& ini, std::wstring_view section);
// Zeroes and removes every entry with one of the keys in every section whose name begins with
// the prefix (case-insensitive).
void IniWipeKeys(IniFile& ini, std::wstring_view sectionPrefix,
                 const std::vector<std::wstring_view>& keys);

// The text the file receives (without byte-order mark).
std::wstring IniFormat(const IniFile& ini);
bool IniWrite(const IniFile& ini, const std::wstring& path, IniWriteMode mode);
void IniClose(IniFile& ini);

// The readers' unquoting, exposed for tests and for the tool.
std::wstring_view IniStringValue(std::wstring_view raw);
std::wstring_view IniNumberValue(std::wstring_view raw);
int IniParseInt(std::wstring_view text);

}  // namespace velmo
