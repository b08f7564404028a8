#include "core/wildcard.h"

#include "mime/codepage.h"

namespace velmo {
namespace {

template <typename Char>
Char FoldAscii(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Length in code units of the character at pos (1 or 2).
size_t CharLength(std::wstring_view s, size_t pos) {
  const wchar_t c = s[pos];
  if (c >= 0xD800 && c <= 0xDBFF && pos + 1 < s.size() && s[pos + 1] >= 0xDC00 &&
      s[pos + 1] <= 0xDFFF)
    return 2;
  return 1;
}

size_t CharLength(std::string_view s, size_t pos) {
  return pos + 1 < s.size() && IsSystemLeadByte(static_cast<unsigned char>(s[pos])) ? 2 : 1;
}

template <typename View>
bool SameChar(View a, size_t aLen, View b, size_t bLen) {
  if (aLen != bLen) return false;
  if (aLen == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  return a.substr(0, aLen) == b.substr(0, bLen);
}

// Left to right; on a mismatch go back to just after the last "*" and let that star
// swallow one more character of the text.
template <typename View>
bool Match(View pattern, View text) {
  size_t p = 0, t = 0;
  size_t starP = View::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starT = t;
      continue;
    }
    const size_t tLen = CharLength(text, t);
    if (p < pattern.size()) {
      const size_t pLen = CharLength(pattern, p);
      if ((pLen == 1 && pattern[p] == '?') ||
          SameChar(pattern.substr(p), pLen, text.substr(t), tLen)) {
        p += pLen;
        t += tLen;
        continue;
      }
    }
    if (starP == View::npos) return false;
    p = starP;
    starT += CharLength(text, starT);
    t = starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::wstring_view pattern, std::wstring_view text) {
  return Match(pattern, text);
}

bool WildcardMatch(std::string_view pattern, std::string_view text) { return Match(pattern, text); }

}  // namespace velmo
