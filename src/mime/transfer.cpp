/*
 * Converts bytes to and from base64, quoted-printable and percent notation, each call working on
 * its whole input and keeping no state. The decoders report no errors: they skip, keep or drop
 * malformed input by fixed rules and return the result. The two hex-based notations share the
 * digit helpers, and QpEncode adds line folding on top, with different treatment of blanks and
 * leading dots in body mode.
 */
#include "mime/transfer.h"

namespace velmo {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // foreign characters count as zero
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits at text[i], or -1.
int HexPair(std::string_view text, size_t i) {
  // There is no range check here: callers make sure that i + 1 lies inside text.
  const int high = HexValue(static_cast<unsigned char>(text[i]));
  const int low = HexValue(static_cast<unsigned char>(text[i + 1]));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void PutHexEscape(std::string& out, char marker, unsigned char c) {
  out += marker;
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

bool QpMustEscape(unsigned char c) {
  // CR and LF pass as line breaks. A space, "?" and "_" have meanings of their own inside encoded
  // words, so they are escaped; QpEncode overrides the answer for spaces and tabs in body mode.
  if (c < 0x20) return c != '\r' && c != '\n';
  return c == ' ' || c == '=' || c == '?' || c == '_' || c > 0x7E;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One or two bytes are left over: "M" (0x4D) shifted up gives the sextets 19 and 16, so the
  // output is "TQ==". Two bytes fill three characters and one "=".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned group = 0;
  int sextets = 0;
  for (const char ch : text) {
    if (ch == '=') break;
    if (ch == '\t' || ch == '\r' || ch == '\n' || ch == ' ') continue;
    group = group << 6 | static_cast<unsigned>(Base64Value(static_cast<unsigned char>(ch)));
    if (++sextets == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      sextets = 0;
    }
  }
  // A cut-off group is shifted up as if zeros filled it: "TQ" holds 19 and 16 and yields 0x4D. A
  // single sextet has too few bits for a byte and is dropped.
  if (sextets >= 2) {
    group <<= 6 * (4 - sextets);
    out += static_cast<char>(group >> 16);
    if (sextets == 3) out += static_cast<char>((group >> 8) & 0xFF);
  }
  return out;
}

std::string QpEncode(std::string_view bytes, int lineLength, bool bodyMode) {
  const size_t n = bytes.size();
  // For a length of 76 the limit is 75, which leaves the last column for the "=" of the soft
  // break.
  const int limit = lineLength > 0 ? lineLength - 1 : 0;  // column that forces a soft break
  std::string out;
  out.reserve(n + n / 2 + 16);
  int column = 0;
  auto softBreak = [&](size_t next) {
    out += "=\r\n";
    column = 0;
    // A line that begins with "." would be read as the end of the message by SMTP.
    if (bodyMode && next < n && bytes[next] == '.') {
      out += '.';
      column = 1;
    }
  };
  // Whether the run of spaces and tabs that the current byte belongs to ends a line.
  size_t runEnd = 0;
  bool runEndsLine = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool escape = QpMustEscape(c);
    if (bodyMode && IsSpaceOrTab(bytes[i])) {
      // Each run is measured once, at its first blank, and its other bytes reuse the result. In "a
      // b" followed by two spaces, the middle space stays literal and the last two become
      // "=20=20".
      if (i >= runEnd) {
        runEnd = i;
        while (runEnd < n && IsSpaceOrTab(bytes[runEnd])) ++runEnd;
        // The end of the text ends a line too: trailing white space would be lost in transit.
        runEndsLine = runEnd == n || bytes[runEnd] == '\r' || bytes[runEnd] == '\n';
      }
      escape = runEndsLine;
    }
    if (escape) {
      // An escape must not be split over two lines. With limit 75 it still fits at column 71,
      // ending at 74, but from column 72 the break comes first.
      if (limit > 0 && column > 0 && column + 3 >= limit) softBreak(i);
      PutHexEscape(out, '=', c);
      column += 3;
    } else {
      out += static_cast<char>(c);
      column = c == '\n' ? 0 : column + 1;
    }
    // CR does not trigger a break, since one placed here would separate it from its LF.
    if (limit > 0 && c != '\r' && c != '\n' && column >= limit) softBreak(i + 1);
  }
  return out;
}

std::string QpDecode(std::string_view text) {
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != '=') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && text[i + 1] == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 < n && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 3;
      continue;
    }
    // An escape cut off by the end of the text is dropped, and the check keeps HexPair in range.
    if (i + 2 >= n) break;
    const int value = HexPair(text, i + 1);
    if (value < 0) {
      out += c;  // not an escape: keep the "=" as written
      ++i;
      continue;
    }
    out += static_cast<char>(value);
    i += 3;
  }
  return out;
}

std::string PercentEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      out += ch;
    else
      PutHexEscape(out, '%', c);
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // "+" stands for a blank only in HTML form data, which mail never carries.
    if (c == '%' && i + 2 < n && HexPair(text, i + 1) >= 0) {
      out += static_cast<char>(HexPair(text, i + 1));
      i += 3;
    } else {
      // A "%" without two hex digits after it stays as text, so "50%" comes back unchanged.
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace velmo
