/*
 * Turns names taken from mail into names Windows can store, and tells which names stand for
 * devices or carry an extension that can run code. LimitFileName builds on CleanFileName, which in
 * turn asks IsReservedDeviceName; the extension test works apart from them and changes nothing.
 * The functions share only constants, so nothing is kept between calls.
 */
#include "store/file_names.h"

#include "mime/codepage.h"

namespace velmo {
namespace {

// Counts the dot, so an extension of up to 50 characters after it survives shortening.
constexpr size_t kMaxKeptExtension = 51;

constexpr std::wstring_view kDangerousExtensions[] = {
    L"exe", L"com", L"scr", L"pif", L"bat", L"cmd", L"vb", L"vbs", L"vbe", L"js", L"jse", L"ws",
    L"wsf", L"wsh", L"wsc", L"sct", L"msi", L"msp", L"mst", L"hta", L"cpl", L"msc", L"lnk",
    L"url", L"scf", L"reg", L"inf", L"ins", L"isp", L"chm", L"hlp", L"jar", L"ps1", L"ps1xml",
    L"ps2", L"ps2xml", L"psc1", L"psc2", L"psm1", L"psd1", L"msh", L"msh1", L"msh2", L"mshxml",
    L"msh1xml", L"msh2xml", L"gadget", L"application", L"appref-ms", L"settingcontent-ms",
    L"library-ms", L"search-ms", L"searchconnector-ms", L"website", L"shb", L"shs", L"xbap",
    L"xll", L"diagcab", L"appx", L"appxbundle", L"msix", L"msixbundle", L"iso", L"img", L"vhd",
    L"vhdx", L"py", L"pyw", L"pyz", L"dll", L"ocx", L"sys", L"drv", L"cab", L"crt", L"der",
    L"job", L"one", L"docm", L"dotm", L"xlsm", L"xltm", L"xlam", L"pptm", L"potm", L"ppam",
    L"ppsm", L"sldm", L"mde", L"mdb", L"accde", L"ade", L"adp", L"dot", L"xlt", L"pot", L"xlsb",
    L"iqy", L"slk", L"dqy", L"oqy", L"rqy", L"odc", L"udl", L"mad", L"maf", L"mag", L"mam",
    L"maq", L"mar", L"mas", L"mat", L"mav", L"maw", L"rdp", L"theme", L"themepack",
    L"deskthemepack", L"jnlp", L"msu", L"ppkg", L"wsb", L"vsto", L"mht", L"mhtml", L"pfx",
    L"p12", L"cer", L"p7b",
};

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Covers control characters, characters Windows forbids in names, the comma and semicolon, and
// invisible or direction-changing Unicode marks, which could make a name look as if it ended
// differently.
bool IsReplaced(wchar_t c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case L'"': case L'*': case L',': case L'/': case L':': case L';': case L'<': case L'>':
    case L'?': case L'\\': case L'|': case 0x061C: case 0x2060: case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The last position at or before limit that does not split a surrogate pair.
size_t BoundaryAtOrBefore(const std::wstring& text, size_t limit) {
  if (limit >= text.size()) return text.size();
  // Keeps a pair whole: with its halves at 201 and 202, a limit of 202 becomes 201.
  if (limit > 0 && IsHighSurrogate(text[limit - 1]) && IsLowSurrogate(text[limit])) return limit - 1;
  return limit;
}

}  // namespace

size_t DangerousExtensionCount() { return std::size(kDangerousExtensions); }

bool IsReservedDeviceName(std::wstring_view name) {
  // What follows the first dot does not make a device name ordinary, so "nul .txt" is tested as
  // "nul".
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  static constexpr std::wstring_view kFixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                                 L"CONOUT$"};
  for (std::wstring_view fixed : kFixed)
    if (EqualsNoCase(base, fixed)) return true;
  if (base.size() != 4) return false;
  const std::wstring_view stem = base.substr(0, 3);
  if (!EqualsNoCase(stem, L"COM") && !EqualsNoCase(stem, L"LPT")) return false;
  const wchar_t digit = base[3];
  // Windows also takes the superscript digits one, two and three as port numbers; COM0 does not
  // match here.
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

bool IsDangerousExtension(std::wstring_view name) {
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos) return false;
  const std::wstring_view extension = name.substr(dot + 1);
  for (std::wstring_view entry : kDangerousExtensions)
    if (EqualsNoCase(extension, entry)) return true;
  return false;
}

void CleanFileName(std::wstring& name) {
  std::wstring out;
  out.reserve(name.size());
  bool afterBlank = false;
  for (wchar_t c : name) {
    // Of a run of blanks only the first counts: space then tab gives one space, tab then space
    // gives one underscore.
    if (afterBlank && IsBlank(c)) continue;
    afterBlank = IsBlank(c);
    out.push_back(IsReplaced(c) ? L'_' : c);
  }
  // Windows drops trailing dots and spaces, so they become underscores here: "a. ." ends as
  // "a___".
  for (size_t i = out.size(); i > 0 && (out[i - 1] == L'.' || out[i - 1] == L' '); --i)
    out[i - 1] = L'_';
  // One changed letter is enough, as no device name starts with an underscore: "con.txt" becomes
  // "_on.txt".
  if (!out.empty() && IsReservedDeviceName(out)) out[0] = L'_';
  name = std::move(out);
}

void LimitFileName(std::wstring& name) {
  CleanFileName(name);
  if (name.size() <= kMaxCleanNameLength) return;
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && name.size() - dot <= kMaxKeptExtension) {
    const std::wstring extension = name.substr(dot);
    // For 300 characters ending in ".pdf" the base is cut at 206 - 4 = 202, which gives 206 with
    // the extension.
    name = name.substr(0, BoundaryAtOrBefore(name, kMaxCleanNameLength - extension.size())) +
           extension;
  } else {
    name = name.substr(0, BoundaryAtOrBefore(name, kMaxCleanNameLength - 1)) + L"_";
  }
  // Cleaning replaces or drops characters but adds none, so the limit still holds.
  CleanFileName(name);
}

}  // namespace velmo
