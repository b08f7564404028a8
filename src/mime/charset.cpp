#include "mime/charset.h"

#include <mlang.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <climits>
#include <initializer_list>
#include <new>

#include "mime/codepage.h"
#include "mime/jis.h"

namespace velmo {
namespace {

// Declared here because the mingw import libraries lack IID_IMultiLanguage2, and a private
// name keeps us clear of the SDK's own definitions under MSVC.
const CLSID kClsidMultiLanguage = {
    0x275c23e2, 0x3747, 0x11d0, {0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46}};
const IID kIidMultiLanguage2 = {
    0xdccfc164, 0x2b38, 0x11d2, {0xb7, 0xec, 0x00, 0xc0, 0x4f, 0x8f, 0x5d, 0x9a}};

constexpr DWORD kSavableMailNews = 0x100;

// Leaving the last apartment of a thread unloads the converter's module; held once here, it
// is not loaded again for every conversion on threads that do not keep COM initialised.
void KeepConverterLoaded() {
  static const HMODULE module = LoadLibraryExW(L"mlang.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  (void)module;
}
constexpr unsigned kMaxCodePageInfos = 4096;
constexpr size_t kMaxCharsetName = 64;

// The caller may or may not have initialised COM on this thread; balance only our own call.
// A thread without COM joins the multithreaded apartment, which costs next to nothing to enter
// and leave (the converter lives in either apartment); a thread that chose otherwise keeps
// its apartment.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) { KeepConverterLoaded(); }
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** Receive() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(std::wstring_view text)
      : s_(text.size() < UINT_MAX ? SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))
                                  : nullptr) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

// One converter object per conversion; nothing but the charset list outlives a call.
bool CreateConverter(ComPtr<IMultiLanguage2>& converter) {
  return SUCCEEDED(CoCreateInstance(kClsidMultiLanguage, nullptr, CLSCTX_INPROC_SERVER,
                                    kIidMultiLanguage2,
                                    reinterpret_cast<void**>(converter.Receive()))) &&
         converter;
}

// Names that some converters do not know although mail uses them (Wine's MLang lacks several
// of the aliases a Windows MIME database carries).
unsigned WellKnownCodePage(std::wstring_view name) {
  struct Alias {
    const wchar_t* name;
    unsigned codePage;
  };
  static const Alias kAliases[] = {
      {L"Shift_JIS", 932},    {L"MS932", 932},         {L"Windows-31J", 932},
      {L"x-sjis", 932},       {L"CP932", 932},         {L"x-ms-cp932", 932},
      {L"EUC-JP", 51932},     {L"x-euc-jp", 51932},    {L"UTF-8", 65001},
      {L"UTF8", 65001},       {L"UTF-7", 65000},       {L"US-ASCII", 20127},
      {L"ISO-8859-1", 28591}, {L"ISO-8859-2", 28592},  {L"ISO-8859-5", 28595},
      {L"ISO-8859-7", 28597}, {L"ISO-8859-15", 28605}, {L"Windows-1252", 1252},
      {L"GB2312", 936},       {L"GBK", 936},           {L"GB18030", 54936},
      {L"Big5", 950},         {L"EUC-KR", 51949},      {L"KS_C_5601-1987", 949},
      {L"KOI8-R", 20866},     {L"UTF-16", 1200},       {L"UTF-16LE", 1200},
      {L"UTF-16BE", 1201},
  };
  for (const Alias& alias : kAliases)
    if (EqualsNoCase(name, std::wstring_view(alias.name))) return alias.codePage;
  return 0;
}

unsigned ResolveCodePage(IMultiLanguage2* converter, std::wstring_view charset) {
  // Registered names are at most 40 characters; the platform's record holds 50.
  if (charset.empty() || charset.size() > kMaxCharsetName) return 0;
  Bstr name(charset);
  if (name.get()) {
    MIMECSETINFO info = {};
    if (converter->GetCharsetInfo(name.get(), &info) == S_OK) {
      const unsigned codePage =
          info.uiInternetEncoding != 0 ? info.uiInternetEncoding : info.uiCodePage;
      if (codePage != 0) return codePage;
    }
  }
  return WellKnownCodePage(charset);
}

// The converters read a NUL-terminated source; bytes after an embedded NUL are not text.
std::string_view UpToNul(std::string_view bytes) {
  const size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

std::wstring_view UpToNul(std::wstring_view text) {
  const size_t nul = text.find(L'\0');
  return nul == std::wstring_view::npos ? text : text.substr(0, nul);
}

bool IsUsAscii(std::wstring_view charset) { return EqualsNoCase(charset, L"US-ASCII"); }

bool IsOneOf(std::wstring_view charset, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names)
    if (EqualsNoCase(charset, std::wstring_view(name))) return true;
  return false;
}

// The variants are supersets whose Japanese part is what the built-in converter reads; the
// platform converter may not know their names at all.
bool IsIso2022Jp(std::wstring_view charset) {
  return IsOneOf(charset, {L"ISO-2022-JP", L"ISO-2022-JP-1", L"ISO-2022-JP-2", L"ISO-2022-JP-MS",
                           L"CP50220", L"CP50221", L"CP50222", L"csISO2022JP", L"csISO2022JP2"});
}

// Every name of code page 932 goes to it directly: the platform's names for it differ.
bool IsCodePage932(std::wstring_view charset) {
  return IsOneOf(charset,
                 {L"Shift_JIS", L"MS932", L"Windows-31J", L"x-sjis", L"CP932", L"x-ms-cp932",
                  L"MS_Kanji", L"csShiftJIS", L"csWindows31J", L"sjis", L"shift-jis"});
}
constexpr unsigned kCodePage932 = 932;

// Characters that other systems write where code page 932 has a look-alike of its own
// (WAVE DASH, DOUBLE VERTICAL LINE, MINUS SIGN, EM DASH); without this they become "?".
std::wstring ToCodePage932Forms(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    switch (c) {
      case 0x301C:
        c = 0xFF5E;
        break;
      case 0x2016:
        c = 0x2225;
        break;
      case 0x2212:
        c = 0xFF0D;
        break;
      case 0x2014:
        c = 0x2015;
        break;
      default:
        break;
    }
  }
  return out;
}
// Most mail is UTF-8. The system converts it directly, which spares a converter object
// per encoded word, the dominant cost of parsing a large box.
bool IsUtf8(std::wstring_view charset) { return EqualsNoCase(charset, L"UTF-8"); }

// Code pages that some systems lack (Wine has neither), and the older ones that read the
// same text: EUC-KR through the Unified Hangul page, GB18030 through GBK.
unsigned FallbackCodePage(unsigned codePage) {
  if (codePage == 51949) return 949;
  if (codePage == 54936) return 936;
  return 0;
}

std::optional<std::wstring> ConvertToWide(IMultiLanguage2* converter, std::string_view bytes,
                                          unsigned codePage);
std::optional<std::string> ConvertFromWide(IMultiLanguage2* converter, std::wstring_view text,
                                           unsigned codePage);

std::optional<std::wstring> ConvertToWide(std::string_view bytes, std::wstring_view charset) {
  bytes = UpToNul(bytes);
  if (bytes.size() >= INT_MAX / 2) return std::nullopt;
  ComScope com;
  ComPtr<IMultiLanguage2> converter;
  if (!CreateConverter(converter)) return std::nullopt;
  const unsigned codePage = ResolveCodePage(converter.get(), charset);
  if (codePage == 0) return std::nullopt;
  if (bytes.empty()) return std::wstring();
  std::optional<std::wstring> text = ConvertToWide(converter.get(), bytes, codePage);
  if (!text && FallbackCodePage(codePage))
    text = ConvertToWide(converter.get(), bytes, FallbackCodePage(codePage));
  return text;
}

std::optional<std::wstring> ConvertToWide(IMultiLanguage2* converter, std::string_view bytes,
                                          unsigned codePage) {
  std::string source(bytes);  // the interface takes a writable pointer
  DWORD mode = 0;
  UINT sourceSize = static_cast<UINT>(source.size());
  UINT needed = 0;
  // S_FALSE means the system cannot do this conversion.
  if (converter->ConvertStringToUnicode(&mode, codePage, source.data(), &sourceSize, nullptr,
                                        &needed) != S_OK)
    return std::nullopt;
  // No charset yields more UTF-16 units than twice its bytes (surrogate pairs from 4 bytes).
  if (needed == 0 || needed > 2 * source.size() + 16) return std::nullopt;
  std::wstring out(needed, L'\0');
  mode = 0;
  sourceSize = static_cast<UINT>(source.size());
  UINT written = needed;
  if (converter->ConvertStringToUnicode(&mode, codePage, source.data(), &sourceSize, out.data(),
                                        &written) != S_OK ||
      written > needed)
    return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> ConvertFromWide(std::wstring_view text, std::wstring_view charset) {
  text = UpToNul(text);
  if (text.size() >= INT_MAX / 16) return std::nullopt;
  ComScope com;
  ComPtr<IMultiLanguage2> converter;
  if (!CreateConverter(converter)) return std::nullopt;
  const unsigned codePage = ResolveCodePage(converter.get(), charset);
  if (codePage == 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::optional<std::string> bytes = ConvertFromWide(converter.get(), text, codePage);
  if (!bytes && FallbackCodePage(codePage))
    bytes = ConvertFromWide(converter.get(), text, FallbackCodePage(codePage));
  return bytes;
}

std::optional<std::string> ConvertFromWide(IMultiLanguage2* converter, std::wstring_view text,
                                           unsigned codePage) {
  std::wstring source(text);
  DWORD mode = 0;
  UINT sourceSize = static_cast<UINT>(source.size());
  UINT needed = 0;
  if (converter->ConvertStringFromUnicode(&mode, codePage, source.data(), &sourceSize, nullptr,
                                          &needed) != S_OK)
    return std::nullopt;
  // Stateful charsets add escapes, but never more than a few bytes per character.
  if (needed == 0 || needed > 8 * source.size() + 16) return std::nullopt;
  std::string out(needed, '\0');
  mode = 0;
  sourceSize = static_cast<UINT>(source.size());
  UINT written = needed;
  if (converter->ConvertStringFromUnicode(&mode, codePage, source.data(), &sourceSize, out.data(),
                                          &written) != S_OK ||
      written > needed)
    return std::nullopt;
  out.resize(written);
  return out;
}

// No replacement and no look-alike ("é" as "e") on the way to the system code page.
bool IsExactInSystemCodePage(std::wstring_view text) {
  if (text.empty()) return true;
  if (text.size() >= INT_MAX / 4) return false;
  BOOL usedDefault = FALSE;
  const int needed =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                          nullptr, 0, nullptr, &usedDefault);
  return needed > 0 && !usedDefault;
}

std::vector<std::wstring> EnumerateMailCharsets() {
  std::vector<std::wstring> names;
  ComScope com;
  ComPtr<IMultiLanguage2> converter;
  if (!CreateConverter(converter)) return names;
  UINT count = 0;
  if (FAILED(converter->GetNumberOfCodePageInfo(&count)) || count == 0) return names;
  if (count > kMaxCodePageInfos) count = kMaxCodePageInfos;
  ComPtr<IEnumCodePage> codePages;
  if (FAILED(converter->EnumCodePages(kSavableMailNews, GetUserDefaultUILanguage(),
                                      codePages.Receive())) ||
      !codePages)
    return names;
  std::vector<MIMECPINFO> infos(count);
  ULONG fetched = 0;
  if (FAILED(codePages->Next(count, infos.data(), &fetched))) return names;
  if (fetched > count) fetched = count;
  for (ULONG i = 0; i < fetched; ++i) {
    const MIMECPINFO& info = infos[i];
    std::wstring name(info.wszBodyCharset,
                      wcsnlen(info.wszBodyCharset, sizeof(info.wszBodyCharset) / sizeof(WCHAR)));
    if (name.empty() || name[0] == L'_') continue;
    // A later entry with the same name replaces the earlier one at the end of the list.
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (EqualsNoCase(std::wstring_view(*it), std::wstring_view(name))) {
        names.erase(it);
        break;
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::optional<std::wstring> DecodeCharsetText(std::string_view bytes, std::wstring_view charset) {
  try {
    if (IsUsAscii(charset)) return std::nullopt;
    if (IsIso2022Jp(charset)) return FromSystem(JisToSjis(bytes));
    if (IsUtf8(charset)) return FromUtf8(UpToNul(bytes));
    if (IsCodePage932(charset)) return FromCodePage(UpToNul(bytes), kCodePage932);
    return ConvertToWide(bytes, charset);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> EncodeCharsetText(std::wstring_view text, std::wstring_view charset) {
  try {
    if (IsUsAscii(charset)) return std::nullopt;
    if (IsIso2022Jp(charset)) return SjisToJis(ToSystem(ToCodePage932Forms(text)));
    if (IsUtf8(charset)) return ToUtf8(UpToNul(text));
    if (IsCodePage932(charset)) return ToCodePage(ToCodePage932Forms(UpToNul(text)), kCodePage932);
    return ConvertFromWide(text, charset);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> EncodeCharsetTextExact(std::wstring_view text,
                                                  std::wstring_view charset) {
  try {
    text = UpToNul(text);
    if (IsUsAscii(charset)) {
      for (const wchar_t c : text)
        if (c >= 0x80) return std::nullopt;
      return ToUtf8(text);
    }
    // What the charset is meant to carry: the code page 932 forms where those apply.
    const std::wstring wanted = IsIso2022Jp(charset) || IsCodePage932(charset)
                                    ? ToCodePage932Forms(text)
                                    : std::wstring(text);
    // ISO-2022-JP goes through the system code page; what the built-in converter then does
    // on purpose (half-width kana written full-width) is no loss.
    if (IsIso2022Jp(charset)) {
      if (!IsExactInSystemCodePage(wanted)) return std::nullopt;
      return SjisToJis(ToSystem(wanted));
    }
    std::optional<std::string> bytes = EncodeCharsetText(wanted, charset);
    // A replacement or a look-alike does not read back as what was written.
    if (!bytes || DecodeCharsetText(*bytes, charset) != std::optional<std::wstring>(wanted))
      return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool IsKnownCharset(std::wstring_view charset) {
  if (IsUsAscii(charset) || IsIso2022Jp(charset) || IsUtf8(charset) || IsCodePage932(charset))
    return true;
  ComScope com;
  ComPtr<IMultiLanguage2> converter;
  return CreateConverter(converter) && ResolveCodePage(converter.get(), charset) != 0;
}

namespace {

bool HasJisKanjiEscape(std::string_view bytes) {
  for (size_t i = 0; i + 2 < bytes.size(); ++i)
    if (bytes[i] == '\x1b' && bytes[i + 1] == '$' && (bytes[i + 2] == '@' || bytes[i + 2] == 'B'))
      return true;
  return false;
}

bool HasHighBit(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// A body without a usable label is read by the rule headers follow: ISO-2022-JP by its
// escapes, UTF-8 when it is that beyond doubt, else the system code page.
std::wstring DecodeUnlabelledBody(std::string_view body) {
  if (HasJisKanjiEscape(body)) return FromSystem(JisToSjis(body));
  if (HasHighBit(body) && IsStrictUtf8(body)) return FromUtf8(body);
  return FromSystem(body);
}

std::wstring DecodeLabelledBody(std::string_view body, std::string_view contentType) {
  const std::string_view& v = contentType;
  size_t i = 0;
  auto skipSpaces = [&] {
    while (i < v.size() && v[i] == ' ') ++i;
  };
  while (i < v.size()) {
    skipSpaces();
    if (StartsWithNoCase(v.substr(i), "charset")) {
      i += 7;
      skipSpaces();
      if (i < v.size() && v[i] == '=') {
        ++i;
        skipSpaces();
        if (i < v.size() && v[i] == '"') ++i;
        skipSpaces();
        size_t end = i;
        while (end < v.size() && v[end] != '"' && v[end] != ';') ++end;
        std::string_view value = v.substr(i, end - i);
        // A folded or padded header may leave white space behind the name.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                                  value.back() == '\r' || value.back() == '\n'))
          value.remove_suffix(1);
        if (std::optional<std::wstring> text = DecodeCharsetText(body, FromSystem(value)))
          return std::move(*text);
        break;
      }
    }
    const size_t semicolon = v.find(';', i);
    if (semicolon == std::string_view::npos) break;
    i = semicolon + 1;
  }
  return DecodeUnlabelledBody(body);
}

}  // namespace

// A NUL would end the text for the converters and the display alike; what follows it is
// still text (the sender's stray byte).
std::wstring DecodeBodyByContentType(std::string_view body, std::string_view contentType) {
  if (body.find('\0') == std::string_view::npos) return DecodeLabelledBody(body, contentType);
  std::string withoutNul;
  withoutNul.reserve(body.size());
  for (const char c : body)
    if (c != '\0') withoutNul.push_back(c);
  return DecodeLabelledBody(withoutNul, contentType);
}

const std::vector<std::wstring>& MailCharsetNames() {
  static const std::vector<std::wstring> names = [] {
    try {
      return EnumerateMailCharsets();
    } catch (const std::bad_alloc&) {
      return std::vector<std::wstring>();
    }
  }();
  return names;
}

void ListMailCharsets(void* comboBox) {
  HWND combo = static_cast<HWND>(comboBox);
  if (!combo) return;
  for (const std::wstring& name : MailCharsetNames()) {
    const LPARAM text = reinterpret_cast<LPARAM>(name.c_str());
    const LRESULT found = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), text);
    if (found != CB_ERR) SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(found), 0);
    SendMessageW(combo, CB_ADDSTRING, 0, text);
  }
}

}  // namespace velmo
