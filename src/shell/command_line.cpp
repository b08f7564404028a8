/*
 * Splits the program's command line into an optional account name and the text left for the
 * composer, and turns the raw bytes of a copied-data message into such a line. The parser works on
 * a view that each helper shortens from the front, so whatever the switch did not use is the rest.
 */
#include "shell/command_line.h"

#include <cwchar>

namespace velmo {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

void SkipBlanks(std::wstring_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

bool StartsWithSwitchA(std::wstring_view text) {
  return text.size() >= 3 && text[0] == L'/' && (text[1] == L'a' || text[1] == L'A') &&
         text[2] == L':';
}

// The name after "/a:": up to the closing quote when quoted, else up to the next blank.
std::wstring TakeAccountName(std::wstring_view& text) {
  std::wstring name;
  if (!text.empty() && text.front() == L'"') {
    text.remove_prefix(1);
    const size_t close = text.find(L'"');
    name.assign(text.substr(0, close));
    // Without a closing quote, the name takes everything that is left and Rest ends up empty.
    text.remove_prefix(close == std::wstring_view::npos ? text.size() : close + 1);
  } else {
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    name.assign(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (name.size() > kMaxSwitchAccountName) name.resize(kMaxSwitchAccountName);
  return name;
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::wstring_view text) {
  ParsedCommandLine parsed;
  SkipBlanks(text);
  // Only the first switch is looked at; any other switch is skipped to the next blank.
  if (!text.empty() && text.front() == L'/') {
    if (StartsWithSwitchA(text)) {
      text.remove_prefix(3);
      // An empty name still sets Account. The line /a:"My Box" list gives Account My Box and Rest
      // list.
      parsed.Account = TakeAccountName(text);
    } else {
      while (!text.empty() && !IsBlank(text.front())) text.remove_prefix(1);
    }
    SkipBlanks(text);
  }
  parsed.Rest.assign(text);
  return parsed;
}

std::optional<std::wstring> CommandLineFromCopyData(const void* data, size_t bytes) {
  if (!data || bytes < kMinCopyDataBytes || bytes > kMaxCopyDataBytes) return std::nullopt;
  const auto* chars = static_cast<const wchar_t*>(data);
  // Division drops an odd last byte: 7 bytes give 3 characters.
  const size_t count = bytes / sizeof(wchar_t);
  size_t length = 0;
  while (length < count && chars[length] != L'\0') ++length;
  return std::wstring(chars, length);
}

}  // namespace velmo
