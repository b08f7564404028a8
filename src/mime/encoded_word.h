#pragma once
// Header text: decoding of received values, tokenising and folding of outgoing ones,
// and the attachment-name parameter forms.
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Raw header value (8-bit, already unfolded) to wide text.
std::wstring DecodeHeaderText(std::string_view raw);
// CR, LF and the bidirectional controls U+202A..U+202E, U+2066..U+2069 become spaces.
std::wstring CleanHeaderText(std::wstring_view text);
// 1 when the character is not plain ASCII in the system code page.
int NeedsEncoding(wchar_t c);

struct HeaderToken {
  std::wstring text;
  std::string bytes;      // filled by the last step of tokenising
  int needsEncoding = 0;
  // The charset of `bytes` when the token is encoded: the one asked for, or "UTF-8" when that
  // cannot carry every character exactly.
  std::wstring charset;
};

// mode 0 = free text, 1 = address list.
std::vector<HeaderToken> TokenizeHeaderText(std::wstring_view text, std::wstring_view charset,
                                            int mode);
// Value ready to follow the field name and a space; tokens joined by "\r\n ".
std::wstring EncodeHeaderText(std::wstring_view text, int mode, std::wstring_view charset,
                              int encoding);

// Joined value of a filename* parameter, to system code page bytes.
std::string DecodeRfc2231Value(std::string_view value);
// The same as wide text, which keeps the characters the system code page lacks ("é").
std::wstring DecodeRfc2231Text(std::string_view value);
// Parameter text beginning with "\r\n ".
std::wstring EncodeRfc2231FileName(std::wstring_view name, std::wstring_view charset);

}  // namespace velmo
