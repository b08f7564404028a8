/*
 * Converts between wide text and bytes in a Windows code page, and adds ASCII-only
 * case-insensitive comparisons and a strict UTF-8 check. The system and UTF-8 converters go
 * through FromCodePage or ToCodePage, which call the platform twice, first to measure and then to
 * write. A conversion that fails gives an empty string, not an error.
 */
#include "mime/codepage.h"

#include <windows.h>

namespace velmo {

std::wstring FromCodePage(std::string_view bytes, unsigned codePage) {
  // The platform call treats a zero length as an error, so empty input is answered first.
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  // The explicit length means no terminator is needed or counted, and null characters inside the
  // text survive.
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), length, out.data(), needed);
  return out;
}

std::string ToCodePage(std::wstring_view text, unsigned codePage) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // CP_UTF8 requires the last two arguments to be null, so replaced characters are not reported
  // for any code page.
  const int needed =
      WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string ToSystem(std::wstring_view text) { return ToCodePage(text, CP_ACP); }
std::wstring FromSystem(std::string_view bytes) { return FromCodePage(bytes, CP_ACP); }
std::string ToUtf8(std::wstring_view text) { return ToCodePage(text, CP_UTF8); }
std::wstring FromUtf8(std::string_view bytes) { return FromCodePage(bytes, CP_UTF8); }

// Keeps "absent" apart from "empty": null stays null, while empty text gives a present, empty
// string.
std::optional<std::string> ToSystemOrNull(const std::optional<std::wstring>& text) {
  if (!text) return std::nullopt;
  return ToSystem(std::wstring_view(*text));
}

std::optional<std::wstring> FromSystemOrNull(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return FromSystem(std::string_view(*bytes));
}

namespace {
template <typename Char>
Char LowerAscii(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename View>
bool PrefixNoCase(View text, View prefix) {
  // Keeps the loop inside the text; an empty prefix matches everything.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  return true;
}
}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return PrefixNoCase(text, prefix);
}
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return PrefixNoCase(text, prefix);
}
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && PrefixNoCase(a, b);
}
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && PrefixNoCase(a, b);
}

bool IsStrictUtf8(std::string_view bytes) {
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Includes the bounds check, so a sequence cut off by the end of the input is rejected and the
  // later reads of at(i + 1) stay in range.
  auto continuation = [&](size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left to the final branch because they could only be overlong: C1 81 would
      // spell 0x41.
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      // E0 9F BF would be U+07FF, which fits in two bytes.
      if (c == 0xE0 && at(i + 1) < 0xA0) return false;   // overlong
      // ED A0 80 would be U+D800, the first surrogate.
      if (c == 0xED && at(i + 1) >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      if (c == 0xF0 && at(i + 1) < 0x90) return false;   // overlong
      // F4 90 80 80 would be U+110000.
      if (c == 0xF4 && at(i + 1) >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

bool IsSystemLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

}  // namespace velmo
