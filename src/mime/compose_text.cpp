/*
 * Turns composer text into the bytes of the stored body: PrepareStoredBody wraps it, escapes line
 * starts and then converts the charset. Escaping has to follow wrapping, because an inserted break
 * can put a "." or "from:" at the start of a line. Wrap and Escape are templates over a sink, so
 * the functions that build text and those that count its length share one walk and agree. Columns
 * are measured in system code page bytes, while the lengths count UTF-16 code units.
 */
#include "mime/compose_text.h"

#include <windows.h>

#include "mime/charset.h"
#include "mime/codepage.h"

namespace velmo {

// Built with the defaults on the first call; later calls return the same object, so a change made
// through the reference stays in force.
ComposeSettings& CurrentComposeSettings() {
  static ComposeSettings settings;
  return settings;
}

namespace {

// Builds the text, or only counts it: both twins run the same walk.
struct TextSink {
  std::wstring out;
  void Put(wchar_t c) { out.push_back(c); }
  void Put(std::wstring_view s) { out.append(s); }
};
struct CountSink {
  size_t length = 0;
  void Put(wchar_t) { ++length; }
  void Put(std::wstring_view s) { length += s.size(); }
};

// The apostrophe keeps "don't" in one piece. A hyphen is not a word character, so "well-known" may
// be split at it.
bool IsWordChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'\'';
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes of one character (one or two code units) in the system code page.
int SystemWidth(std::wstring_view ch) {
  if (ch.size() == 1 && ch[0] < 0x80) return 1;
  char bytes[8];
  const int n = WideCharToMultiByte(CP_ACP, 0, ch.data(), static_cast<int>(ch.size()), bytes,
                                    sizeof(bytes), nullptr, nullptr);
  // A failed conversion counts as one byte, so the column still advances.
  return n > 0 ? n : 1;
}

// A lone CR or LF is no line end here; Wrap passes it through as an ordinary character.
bool IsCrLf(std::wstring_view text, size_t i) {
  return text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n';
}

// Walks the text once, keeping in `col` the bytes already on the current line. With column 10,
// "hello world" puts "hello " (6 bytes), finds that 6 + 5 passes 10, and breaks before "world".
template <typename Sink>
void Wrap(std::wstring_view text, std::wstring_view mark, int column, bool quotationBreak,
          const LineBreakSets& sets, Sink& sink) {
  if (column <= 0) {
    sink.Put(text);
    return;
  }
  const size_t wrap = static_cast<size_t>(column);
  size_t i = 0;
  size_t col = 0;
  bool lineStart = true;
  while (i < text.size()) {
    // Set only at the start of the text and after a CR LF of the input. Breaks inserted below
    // leave it false, so a mark that lands behind one does not count as a quotation.
    if (lineStart) {
      lineStart = false;
      if (quotationBreak && !mark.empty() && text.substr(i).starts_with(mark)) {
        // A quoted line travels whole, up to and including its CR LF.
        while (i < text.size() && !IsCrLf(text, i)) sink.Put(text[i++]);
        if (i < text.size()) {
          sink.Put(L"\r\n");
          i += 2;
          lineStart = true;
        }
        continue;
      }
    }
    const wchar_t c = text[i];
    if (IsCrLf(text, i)) {
      sink.Put(L"\r\n");
      i += 2;
      col = 0;
      lineStart = true;
      continue;
    }
    if (IsWordChar(c)) {
      size_t end = i;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      // One following space belongs to the word and counts in its width, so a word can move down
      // because of its space alone.
      if (end < text.size() && text[end] == L' ') ++end;
      const size_t width = end - i;
      // With `col` at 0 no break is made: a word wider than the column stays whole on its own
      // line.
      if (col > 0 && col + width > wrap) {
        sink.Put(L"\r\n");
        col = 0;
      }
      sink.Put(text.substr(i, width));
      col += width;
      i = end;
      continue;
    }
    if (c == L'\t') {
      // Tab stops lie at multiples of 8. With column 70, a tab at 64 would reach 72, so the break
      // comes first and the tab leads the new line.
      const size_t next = (col / 8 + 1) * 8;
      if (col > 0 && next > wrap) {
        sink.Put(L"\r\n");
        sink.Put(L'\t');
        col = 8;
      } else {
        sink.Put(L'\t');
        col = next;
      }
      ++i;
      continue;
    }
    // A surrogate pair is measured and moved as one character; the sets are searched only for
    // single units.
    const size_t units =
        IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
    const std::wstring_view ch = text.substr(i, units);
    const size_t width = static_cast<size_t>(SystemWidth(ch));
    const bool single = width == 1;
    const std::wstring& hang = single ? sets.sBura : sets.Bura;
    const std::wstring& noEnd = single ? sets.sOida : sets.Oida;
    const bool hangs = units == 1 && hang.find(c) != std::wstring::npos;
    const bool mustNotEnd = units == 1 && noEnd.find(c) != std::wstring::npos;
    // At column 70, a double-byte character at 69 would reach 71 and moves down unless it may
    // hang. An opening bracket at 68 would end exactly at 70 and moves down too.
    if (col > 0 && ((col + width > wrap && !hangs) || (col + width == wrap && mustNotEnd))) {
      sink.Put(L"\r\n");
      col = 0;
      // Spaces at the break are dropped. `col` is now 0, so the character looked at next cannot
      // cause a second break.
      if (single) {
        while (i < text.size() && text[i] == L' ') ++i;
        if (i >= text.size()) return;  // the break left nothing
        continue;                      // the next character is looked at anew on the fresh line
      }
    }
    sink.Put(ch);
    col += width;
    i += units;
  }
}

template <typename Sink>
void Escape(std::wstring_view text, Sink& sink) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Line starts are judged on the input, not on what was put out, so an added character is never
    // escaped again.
    const bool lineStart = i == 0 || text[i - 1] == L'\n';
    if (lineStart && i + 5 <= text.size() && StartsWithNoCase(text.substr(i, 5), L"from:"))
      sink.Put(L'>');
    if (lineStart && text[i] == L'.') sink.Put(L'.');
    sink.Put(text[i]);
  }
}

}  // namespace

std::wstring WrapBodyText(std::wstring_view text, std::wstring_view quotationMark, int column,
                          bool quotationBreak, const LineBreakSets& sets) {
  TextSink sink;
  sink.out.reserve(text.size() + text.size() / 16 + 2);
  Wrap(text, quotationMark, column, quotationBreak, sets, sink);
  // A member of a local is not moved implicitly on return; without std::move the text would be
  // copied.
  return std::move(sink.out);
}

size_t WrapBodyTextLength(std::wstring_view text, std::wstring_view quotationMark, int column,
                          bool quotationBreak, const LineBreakSets& sets) {
  CountSink sink;
  Wrap(text, quotationMark, column, quotationBreak, sets, sink);
  return sink.length;
}

std::wstring EscapeBodyLines(std::wstring_view text) {
  TextSink sink;
  // The exact length costs a second walk but spares reallocation.
  sink.out.reserve(EscapeBodyLinesLength(text));
  Escape(text, sink);
  return std::move(sink.out);
}

size_t EscapeBodyLinesLength(std::wstring_view text) {
  CountSink sink;
  Escape(text, sink);
  return sink.length;
}

std::string PrepareStoredBody(std::wstring_view text, std::wstring_view bodyCharset,
                              const ComposeSettings& settings) {
  const std::wstring escaped =
      EscapeBodyLines(WrapBodyText(text, settings.QuotationChar, settings.WordBreakSize,
                                   settings.QuotationBreak == 1, settings.Breaks));
  // Without a value from the conversion, the stored bytes are in the system code page instead of
  // `bodyCharset`.
  if (std::optional<std::string> bytes = EncodeCharsetText(escaped, bodyCharset)) return *bytes;
  return ToSystem(escaped);
}

}  // namespace velmo
