#include "mime/encoded_word.h"

#include <windows.h>

#include <new>
#include <optional>

#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/jis.h"
#include "mime/transfer.h"

namespace velmo {
namespace {

constexpr size_t kEncodedTokenChars = 100;
constexpr size_t kPlainTokenChars = 800;

struct EncodedWord {
  std::string_view charset;
  char letter = 0;
  std::string_view text;
  size_t end = 0;  // index just past the closing "?="
};

class EncodedWordScanner {
 public:
  explicit EncodedWordScanner(std::string_view raw) : raw_(raw), lastClose_(raw.rfind("?=")) {}

  // "=?" charset "?" letter "?" text "?=" starting at index i.
  bool Parse(size_t i, EncodedWord& word) const {
    if (i + 1 >= raw_.size() || raw_[i] != '=' || raw_[i + 1] != '?') return false;
    const size_t charsetEnd = raw_.find('?', i + 2);
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= raw_.size()) return false;
    if (raw_[charsetEnd + 2] != '?') return false;
    const size_t textStart = charsetEnd + 3;
    // Knowing where the last "?=" is keeps a value full of unclosed "=?" linear.
    if (lastClose_ == std::string_view::npos || lastClose_ < textStart) return false;
    const size_t close = raw_.find("?=", textStart);
    if (close == std::string_view::npos) return false;
    word.charset = raw_.substr(i + 2, charsetEnd - (i + 2));
    word.letter = raw_[charsetEnd + 1];
    word.text = raw_.substr(textStart, close - textStart);
    word.end = close + 2;
    return true;
  }

 private:
  std::string_view raw_;
  size_t lastClose_;
};

// RFC 2231 lets a word name a language after its charset ("UTF-8*ja").
std::string_view WordCharset(const EncodedWord& word) {
  return word.charset.substr(0, word.charset.find('*'));
}

std::string WordBytes(const EncodedWord& word) {
  if (word.letter == 'B' || word.letter == 'b') return Base64Decode(word.text);
  if (word.letter == 'Q' || word.letter == 'q') {
    std::string text(word.text);
    for (char& c : text)
      if (c == '_') c = ' ';
    return QpDecode(text);
  }
  return std::string(word.text);
}

std::wstring DecodeWordBytes(std::string_view bytes, std::string_view charset) {
  std::optional<std::wstring> decoded = DecodeCharsetText(bytes, FromSystem(charset));
  std::wstring text = decoded ? std::move(*decoded) : FromSystem(bytes);
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t c : text)
    if (c != L'\r' && c != L'\n') out += c;
  return out;
}

bool HasHighBit(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Unlabelled 8-bit text: UTF-8 when it is that beyond doubt, else the system code page.
std::wstring DecodePlainStretch(std::string_view bytes) {
  if (HasHighBit(bytes) && IsStrictUtf8(bytes)) return FromUtf8(bytes);
  return FromSystem(bytes);
}

bool IsHeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool HasJisKanjiEscape(std::string_view bytes) {
  for (size_t i = 0; i + 2 < bytes.size(); ++i)
    if (bytes[i] == '\x1b' && bytes[i + 1] == '$' && (bytes[i + 2] == '@' || bytes[i + 2] == 'B'))
      return true;
  return false;
}

// A plain stretch, or a run of encoded words of one charset with only blanks between them,
// whose bytes are joined before conversion (a character may be split between two words).
struct Segment {
  bool isWord = false;
  std::string plain;  // or the words' joined bytes
  std::string_view charset;
};

struct CharFacts {
  bool needsEncoding;
  int bytes;  // length in the system code page
};

CharFacts ExamineChar(wchar_t c) {
  if (c < 0x80) return {false, 1};
  char buffer[8];
  BOOL usedDefault = FALSE;
  // Without WC_NO_BEST_FIT_CHARS "é" would pass as "e" and "¥" as "\\": a look-alike is no
  // more the character than a replacement is.
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &c, 1, buffer,
                                         sizeof(buffer), nullptr, &usedDefault);
  if (length <= 0) return {true, 1};
  bool highBit = false;
  for (int k = 0; k < length; ++k)
    if (static_cast<unsigned char>(buffer[k]) >= 0x80) highBit = true;
  return {usedDefault != FALSE || highBit, length};
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A comma too: an address before it must not vanish into the encoded name after it.
bool IsAddressDelimiter(wchar_t c) {
  return c == L'<' || c == L'>' || c == L'(' || c == L')' || c == L'"' || c == L',';
}

std::vector<HeaderToken> CutRawTokens(std::wstring_view text, int mode) {
  std::vector<HeaderToken> tokens;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    if (mode == 0) {
      while (i < n && text[i] != L' ') ++i;
      while (i < n && text[i] == L' ') ++i;
    } else if (text[i] == L'"') {
      ++i;
      while (i < n) {
        if (text[i] == L'\\') {
          i += 2;
        } else if (text[i++] == L'"') {
          break;
        }
      }
    } else if (text[i] == L'(' || text[i] == L')' || text[i] == L',' || text[i] == L'<' ||
               text[i] == L'>') {
      ++i;
    } else {
      while (i < n && !IsAddressDelimiter(text[i])) i += text[i] == L'\\' ? 2 : 1;
    }
    if (i > n) i = n;
    HeaderToken token;
    token.text = std::wstring(text.substr(start, i - start));
    for (const wchar_t c : token.text) {
      const CharFacts facts = ExamineChar(c);
      if (facts.needsEncoding || (mode == 1 && facts.bytes >= 2)) {
        token.needsEncoding = 1;
        break;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<HeaderToken> MergeEqualNeighbours(std::vector<HeaderToken> tokens) {
  std::vector<HeaderToken> merged;
  for (HeaderToken& token : tokens) {
    if (!merged.empty() && merged.back().needsEncoding == token.needsEncoding)
      merged.back().text += token.text;
    else
      merged.push_back(std::move(token));
  }
  return merged;
}

// Where a long token is cut, or its length when it stays whole.
size_t CutPoint(std::wstring_view text, int needsEncoding) {
  const size_t n = text.size();
  size_t cut;
  if (needsEncoding) {
    if (n < kEncodedTokenChars) return n;
    // A character of two bytes in the system code page is counted with the one after it.
    cut = 0;
    while (cut < kEncodedTokenChars && cut < n) cut += ExamineChar(text[cut]).bytes == 2 ? 2 : 1;
  } else {
    if (n < kPlainTokenChars) return n;
    cut = kPlainTokenChars;
  }
  if (cut >= n) return n;
  // Never part a surrogate pair: each half alone would be converted to a replacement.
  if (IsLowSurrogate(text[cut]) && IsHighSurrogate(text[cut - 1])) ++cut;
  return cut;
}

std::vector<HeaderToken> CutLongTokens(std::vector<HeaderToken> tokens) {
  std::vector<HeaderToken> out;
  for (HeaderToken& token : tokens) {
    std::wstring_view rest = token.text;
    for (;;) {
      const size_t cut = CutPoint(rest, token.needsEncoding);
      HeaderToken piece;
      piece.text = std::wstring(rest.substr(0, cut));
      piece.needsEncoding = token.needsEncoding;
      out.push_back(std::move(piece));
      if (cut >= rest.size()) break;
      rest.remove_prefix(cut);
    }
  }
  return out;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// A quoted display name that holds nothing an address parser would stumble on travels as an
// encoded word without its quotes; inside the word they would become part of the name.
void UnquotePlainDisplayNames(std::vector<HeaderToken>& tokens) {
  for (HeaderToken& token : tokens) {
    const std::wstring& t = token.text;
    if (!token.needsEncoding || t.size() < 2 || t.front() != L'"' || t.back() != L'"') continue;
    if (t.find_first_of(L",<>()\"\\", 1) != t.size() - 1) continue;
    token.text = t.substr(1, t.size() - 2);
  }
}

// Where an encoded word meets plain text there is no fold, so the blanks between them must be
// plain text: inside the word a reader would not see them as separators.
std::vector<HeaderToken> MoveBlanksToPlainSide(std::vector<HeaderToken> tokens) {
  std::vector<HeaderToken> out;
  for (size_t k = 0; k < tokens.size(); ++k) {
    HeaderToken& token = tokens[k];
    if (!token.needsEncoding) {
      if (!out.empty() && !out.back().needsEncoding)
        out.back().text += token.text;
      else
        out.push_back(std::move(token));
      continue;
    }
    std::wstring& t = token.text;
    const bool plainBefore = k > 0 && !tokens[k - 1].needsEncoding;
    const bool plainAfter = k + 1 < tokens.size() && !tokens[k + 1].needsEncoding;
    size_t first = 0;
    size_t last = t.size();
    if (plainBefore)
      while (first < last && IsBlank(t[first])) ++first;
    if (plainAfter)
      while (last > first && IsBlank(t[last - 1])) --last;
    if (first > 0) {
      if (!out.empty() && !out.back().needsEncoding) out.back().text += t.substr(0, first);
    }
    std::wstring trailing = t.substr(last);
    HeaderToken word;
    word.text = t.substr(first, last - first);
    word.needsEncoding = 1;
    out.push_back(std::move(word));
    if (!trailing.empty()) {
      tokens[k + 1].text.insert(0, trailing);
    }
  }
  return out;
}

// Bytes in the charset when it carries every character exactly; UTF-8 otherwise, which
// carries them all (the token then names UTF-8 as its charset).
void FillBytes(std::vector<HeaderToken>& tokens, std::wstring_view charset) {
  for (HeaderToken& token : tokens) {
    if (!token.needsEncoding) {
      token.bytes = ToSystem(token.text);
      continue;
    }
    if (std::optional<std::string> bytes = EncodeCharsetTextExact(token.text, charset)) {
      token.bytes = std::move(*bytes);
      token.charset = std::wstring(charset);
    } else {
      token.bytes = ToUtf8(token.text);
      token.charset = L"UTF-8";
    }
  }
}

// Lines of a header must stay within 998 octets; the field name and its colon take at most
// this much of the first.
constexpr size_t kMaxHeaderLine = 998;
constexpr size_t kFieldNameAllowance = 32;
constexpr size_t kMaxValueLine = kMaxHeaderLine - kFieldNameAllowance;

std::string EncodedWordOf(const HeaderToken& token, int encoding) {
  std::string word = "=?" + ToSystem(token.charset);
  if (encoding == 3) {
    word += "?Q?";
    word += QpEncode(token.bytes, 0, false);
  } else {
    word += "?B?";
    word += Base64Encode(token.bytes);
  }
  return word + "?=";
}

// Folds go only between two encoded words: a reader drops the blank of such a fold, while one
// beside plain text would show it. In an address list a line may also be folded right after
// a comma, where a blank more or less changes no address.
class HeaderWriter {
 public:
  HeaderWriter(int mode, int encoding) : mode_(mode), encoding_(encoding) {}

  // False when a line came out longer than the limit; `longToken` is where that happened.
  bool Write(const std::vector<HeaderToken>& tokens, size_t& longToken) {
    bool fits = true;
    for (size_t k = 0; k < tokens.size(); ++k) {
      const HeaderToken& token = tokens[k];
      const bool word = IsWord(token);
      if (k > 0 && word && IsWord(tokens[k - 1])) Fold(out_.size());
      if (word) {
        out_ += EncodedWordOf(token, encoding_);
        if (TooLong()) FoldAfterComma();
      } else {
        AppendPlain(token.bytes);
      }
      if (TooLong() && fits) {
        fits = false;
        longToken = k;
      }
    }
    return fits;
  }

  const std::string& Text() const { return out_; }

 private:
  bool IsWord(const HeaderToken& token) const { return token.needsEncoding && encoding_ > 1; }

  // A blank already at the fold becomes the continuation's own: readers keep it.
  void Fold(size_t at) {
    const bool blank = at < out_.size() && (out_[at] == ' ' || out_[at] == '\t');
    out_.insert(at, blank ? "\r\n" : "\r\n ");
    lineStart_ = at + 2;
    lastComma_ = std::string::npos;
  }

  void AppendPlain(std::string_view bytes) {
    for (const char c : bytes) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"' && commentDepth_ == 0) {
        inQuotes_ = !inQuotes_;
      } else if (!inQuotes_ && c == '(') {
        ++commentDepth_;
      } else if (!inQuotes_ && c == ')' && commentDepth_ > 0) {
        --commentDepth_;
      } else if (mode_ == 1 && c == ',' && !inQuotes_ && commentDepth_ == 0) {
        lastComma_ = out_.size() + 1;
      }
      out_ += c;
      if (TooLong()) FoldAfterComma();
    }
  }

  bool TooLong() const { return out_.size() - lineStart_ > kMaxValueLine; }

  void FoldAfterComma() {
    if (lastComma_ != std::string::npos && lastComma_ > lineStart_) Fold(lastComma_);
  }

  int mode_;
  int encoding_;
  std::string out_;
  size_t lineStart_ = 0;
  size_t lastComma_ = std::string::npos;
  bool inQuotes_ = false;
  bool escaped_ = false;
  int commentDepth_ = 0;
};

// The plain tokens on the line that grew too long become encoded, so that folds can go
// between them; the ones before the last fold stay as they are.
bool EncodePlainTokensOfLine(std::vector<HeaderToken>& tokens, size_t longToken) {
  size_t first = longToken;
  while (first > 0 && !(tokens[first].needsEncoding && tokens[first - 1].needsEncoding)) --first;
  bool changed = false;
  for (size_t k = first; k <= longToken; ++k) {
    if (!tokens[k].needsEncoding) {
      tokens[k].needsEncoding = 1;
      changed = true;
    }
  }
  return changed;
}

// Readers drop the blanks between two encoded words and those at either end of a value;
// blanks that stand only beside encoded words must therefore travel inside them.
bool EncodeBlanksBetweenWords(std::vector<HeaderToken>& tokens) {
  bool changed = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const std::wstring& t = tokens[k].text;
    const bool wordBefore = k > 0 && tokens[k - 1].needsEncoding;
    const bool wordAfter = k + 1 < tokens.size() && tokens[k + 1].needsEncoding;
    if (tokens[k].needsEncoding || !(wordBefore || k == 0) ||
        !(wordAfter || k + 1 == tokens.size()) || tokens.size() == 1)
      continue;
    bool blanks = true;
    for (const wchar_t c : t) blanks = blanks && IsBlank(c);
    if (blanks) {
      tokens[k].needsEncoding = 1;
      changed = true;
    }
  }
  return changed;
}

// Merged and cut tokens made ready for writing: blanks go where readers keep them.
std::vector<HeaderToken> ArrangeBlanks(std::vector<HeaderToken> tokens) {
  if (EncodeBlanksBetweenWords(tokens))
    tokens = CutLongTokens(MergeEqualNeighbours(std::move(tokens)));
  return MoveBlanksToPlainSide(std::move(tokens));
}

std::vector<HeaderToken> CutTokens(std::wstring_view text, int mode, bool forWriting) {
  std::vector<HeaderToken> raw = CutRawTokens(text, mode);
  if (forWriting && mode == 1) UnquotePlainDisplayNames(raw);
  std::vector<HeaderToken> tokens = CutLongTokens(MergeEqualNeighbours(std::move(raw)));
  return forWriting ? ArrangeBlanks(std::move(tokens)) : tokens;
}

}  // namespace

std::wstring DecodeHeaderText(std::string_view raw) {
  try {
    const EncodedWordScanner scanner(raw);
    std::vector<Segment> segments;
    auto plain = [&]() -> std::string& {
      if (segments.empty() || segments.back().isWord) segments.emplace_back();
      return segments.back().plain;
    };
    const size_t n = raw.size();
    bool afterWord = false;
    size_t i = 0;
    EncodedWord word;
    while (i < n) {
      if (afterWord) {
        size_t j = i;
        while (j < n && IsHeaderSpace(raw[j])) ++j;
        afterWord = false;
        if (j == n) break;  // white space after the last word is dropped
        if (!scanner.Parse(j, word)) {
          plain().append(raw.substr(i, j - i));
          i = j;
          continue;
        }
        i = j;  // white space between two words is dropped
      }
      if (raw[i] == '=' && scanner.Parse(i, word)) {
        const std::string_view charset = WordCharset(word);
        // Only blanks can separate this word from a word before it (see afterWord).
        if (segments.empty() || !segments.back().isWord ||
            !EqualsNoCase(segments.back().charset, charset)) {
          Segment segment;
          segment.isWord = true;
          segment.charset = charset;
          segments.push_back(std::move(segment));
        }
        segments.back().plain += WordBytes(word);
        i = word.end;
        afterWord = true;
        continue;
      }
      if (raw[i] == '=' && i + 1 < n && raw[i + 1] == '?') {
        plain().append("=?");
        i += 2;
        continue;
      }
      plain() += raw[i];
      ++i;
    }

    bool rawJis = false;
    for (const Segment& segment : segments)
      if (!segment.isWord && HasJisKanjiEscape(segment.plain)) rawJis = true;
    std::wstring out;
    for (const Segment& segment : segments) {
      if (segment.isWord)
        out += DecodeWordBytes(segment.plain, segment.charset);
      else if (rawJis)
        out += FromSystem(JisToSjis(segment.plain));
      else
        out += DecodePlainStretch(segment.plain);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

std::wstring CleanHeaderText(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c == L'\r' || c == L'\n' || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      c = L' ';
  }
  return out;
}

int NeedsEncoding(wchar_t c) { return ExamineChar(c).needsEncoding ? 1 : 0; }

std::vector<HeaderToken> TokenizeHeaderText(std::wstring_view text, std::wstring_view charset,
                                            int mode) {
  try {
    std::vector<HeaderToken> tokens = CutTokens(text, mode, false);
    FillBytes(tokens, charset);
    return tokens;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::wstring EncodeHeaderText(std::wstring_view text, int mode, std::wstring_view charset,
                              int encoding) {
  try {
    std::vector<HeaderToken> tokens = CutTokens(text, mode, true);
    for (;;) {
      FillBytes(tokens, charset);
      HeaderWriter writer(mode, encoding);
      size_t longToken = 0;
      const bool fits = writer.Write(tokens, longToken);
      // Plain text on a line that grew too long is encoded, so that it can be folded; an
      // address would not survive that, and raw bytes cannot be folded at all.
      if (fits || mode == 1 || encoding <= 1 || !EncodePlainTokensOfLine(tokens, longToken))
        return FromSystem(writer.Text());
      tokens = ArrangeBlanks(CutLongTokens(MergeEqualNeighbours(std::move(tokens))));
    }
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

namespace {

// Charset and percent-decoded bytes of a joined filename* value (no charset: the whole value
// is data).
std::string_view SplitRfc2231Value(std::string_view value, std::string& bytes) {
  std::string_view charset;
  std::string_view data = value;
  const size_t first = value.find('\'');
  const size_t second =
      first == std::string_view::npos ? std::string_view::npos : value.find('\'', first + 1);
  if (second != std::string_view::npos && second + 1 < value.size()) {
    charset = value.substr(0, first);
    data = value.substr(second + 1);
  }
  bytes = PercentDecode(data);
  return charset;
}

}  // namespace

std::string DecodeRfc2231Value(std::string_view value) {
  try {
    std::string bytes;
    const std::string_view charset = SplitRfc2231Value(value, bytes);
    if (!charset.empty()) {
      if (std::optional<std::wstring> text = DecodeCharsetText(bytes, FromSystem(charset)))
        return ToSystem(*text);
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::wstring DecodeRfc2231Text(std::string_view value) {
  try {
    std::string bytes;
    const std::string_view charset = SplitRfc2231Value(value, bytes);
    if (!charset.empty()) {
      if (std::optional<std::wstring> text = DecodeCharsetText(bytes, FromSystem(charset)))
        return std::move(*text);
    }
    return FromSystem(bytes);
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

std::wstring EncodeRfc2231FileName(std::wstring_view name, std::wstring_view charset) {
  try {
    bool plain = true;
    for (const wchar_t c : name)
      if (NeedsEncoding(c)) plain = false;
    if (plain) return L"\r\n filename=\"" + std::wstring(name) + L"\"";

    // One charset names every segment: UTF-8 when the chosen one cannot carry the name.
    if (!EncodeCharsetTextExact(name, charset)) charset = L"UTF-8";
    const std::vector<HeaderToken> tokens = TokenizeHeaderText(name, charset, 0);
    std::wstring out;
    for (size_t k = 0; k < tokens.size(); ++k) {
      const std::wstring data = FromSystem(PercentEncode(tokens[k].bytes));
      if (k == 0) {
        out += L"\r\n filename*0*=" + std::wstring(charset) + L"''" + data;
      } else {
        out += L";\r\n filename*" + std::to_wstring(k) + L"*=" + data;
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

}  // namespace velmo
