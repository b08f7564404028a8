/*
 * Turns text into the forms an IMAP conversation needs and reads numbers and mailbox names back
 * out of it. Mailbox names pass through a codec that walks a name once, copies printable ASCII and
 * hands the rest to the run helpers as base64 of big-endian UTF-16. Decoding ends by encoding its
 * own result again, so the two directions must change together. The quoting, UTF-8 and number
 * helpers report bad input by throwing, while the mailbox decoder returns an empty string.
 */
#include "imap/imap_text.h"

#include <windows.h>

#include "imap/imap_messages.h"

namespace velmo {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
// Longest decoded run of one "&...-" section, in bytes.
constexpr size_t kMaxRunBytes = 256;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Each unit goes in high byte first. U+3042 gives bytes 30 42, so the 6-bit groups are 12, 4 and a
// padded 8, written as "&MEI-".
void EncodeRun(std::wstring_view units, std::string& out) {
  out += '&';
  unsigned bits = 0;
  int count = 0;
  for (wchar_t unit : units) {
    for (int shift : {8, 0}) {
      bits = (bits << 8) | ((static_cast<unsigned>(unit) >> shift) & 0xFF);
      count += 8;
      while (count >= 6) {
        count -= 6;
        out += kBase64[(bits >> count) & 0x3F];
      }
    }
  }
  // Left-over bits are filled with zeros on the right, and no "=" is written.
  if (count > 0) out += kBase64[(bits << (6 - count)) & 0x3F];
  out += '-';
}

// Decodes the base64 text of one run into UTF-16 units; false when it is not valid.
bool DecodeRun(std::string_view text, std::wstring& out) {
  // Padding to a multiple of four is implied: decode the 6-bit groups and drop the bits
  // that do not make a whole byte.
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
      if (bytes.size() > kMaxRunBytes) return false;
    }
  }
  // Nine characters would give six whole bytes and six spare bits, which the even-length test
  // below would let through.
  if (text.size() % 4 == 1) return false;  // no base64 length ends like this
  if (bytes.empty() || bytes.size() % 2 != 0) return false;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                              static_cast<unsigned char>(bytes[i + 1]));
    // Control characters are refused in encoded form too.
    if (unit < 0x20 || unit == 0x7F) return false;
    out += unit;
  }
  return true;
}

}  // namespace

// Only the pointer is stored, so the message must outlive the throw.
void ImapFail(const char* message) { throw ImapFailure{message}; }

std::string ImapQuote(std::string_view utf8) {
  // Room for every byte escaped: the buffer is never reallocated, so a secret quoted here
  // leaves no copy behind in freed memory.
  std::string out;
  out.reserve(utf8.size() * 2 + 2);
  out += '"';
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    // CR and LF fail here, so a quoted value cannot break the command line. Bytes from 128 up pass
    // unchanged.
    if (b < 32 || b == 127) ImapFail(imap_text::kControlCharacter);
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string ImapUtf8(std::wstring_view text) {
  // The conversion call fails on a length of zero, which would turn empty text into an error.
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) ImapFail(imap_text::kInvalidAccountText);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::uint32_t ParseImapNumber(std::string_view text, size_t& pos) {
  const size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    // Checked at every digit, so the 64-bit value cannot wrap however long the digits run.
    if (value > 0xFFFFFFFFull) ImapFail(imap_text::kNumberRange);
    ++pos;
  }
  if (pos == start) ImapFail(imap_text::kUnexpected);
  return static_cast<std::uint32_t>(value);
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string PadWithSpaces(std::string_view words) {
  std::string out;
  out.reserve(words.size() + 2);
  out.push_back(' ');
  out.append(words);
  out.push_back(' ');
  return out;
}

std::string EncodeMailboxName(std::wstring_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    const wchar_t c = name[i];
    if (c >= 0x20 && c <= 0x7E) {
      out += c == L'&' ? std::string("&-") : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    size_t end = i;
    while (end < name.size() && !(name[end] >= 0x20 && name[end] <= 0x7E)) ++end;
    EncodeRun(name.substr(i, end - i), out);
    i = end;
  }
  return out;
}

// "&AGE-" decodes to "a", which encodes as plain "a", so the name is refused.
std::wstring DecodeMailboxName(std::string_view raw) {
  std::wstring out;
  size_t i = 0;
  while (i < raw.size()) {
    const auto b = static_cast<unsigned char>(raw[i]);
    // Raw bytes below 32 get past this test but fail the final comparison, because the encoder
    // would put them in a run.
    if (b > '~') return std::wstring();
    if (raw[i] != '&') {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    // "-" is not in the base64 alphabet, so the first one always closes the section.
    const size_t close = raw.find('-', i + 1);
    if (close == std::string_view::npos) return std::wstring();
    if (close == i + 1) {
      out += L'&';
    } else if (!DecodeRun(raw.substr(i + 1, close - i - 1), out)) {
      return std::wstring();
    }
    i = close + 1;
  }
  if (out.empty() || out.size() > 127) return std::wstring();
  // Only the canonical form names the folder; anything else could alias another one.
  if (EncodeMailboxName(out) != raw) return std::wstring();
  return out;
}

}  // namespace velmo
