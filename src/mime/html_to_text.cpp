/*
 * Turns HTML into plain text by walking the input once with an index while a Converter appends to
 * one output string. Run hands tags to Tag and "&" to Reference, and copies other text itself,
 * reducing white space outside "pre". Two pieces of state carry over between tags: whether "pre"
 * is open, and the name of an element whose content is being dropped. The end of the output
 * matters too, since spaces and line breaks depend on its last character. A Converter serves one
 * run, because Run gives its buffer away.
 */
#include "mime/html_to_text.h"

#include <cwctype>
#include <new>

namespace velmo {

namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v' ||
         (c > 127 && std::iswspace(c));
}

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// Only name is folded; lower has to be in lower case already, or it can never match.
bool NameIs(std::wstring_view name, std::wstring_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (Lower(name[i]) != lower[i]) return false;
  return true;
}

// Tag asks this for opening and closing tags alike, so both ends of a "div" break the line.
bool IsBlockTag(std::wstring_view name) {
  for (const wchar_t* tag :
       {L"br", L"p", L"div", L"tr", L"li", L"pre", L"h1", L"h2", L"h3", L"h4", L"h5", L"h6"})
    if (NameIs(name, tag)) return true;
  return false;
}

class Converter {
 public:
  explicit Converter(std::wstring_view html) : in_(html) {}

  std::wstring Run() {
    out_.reserve(in_.size());
    size_t i = 0;
    while (i < in_.size()) {
      const wchar_t c = in_[i];
      // Tested before skipped elements, so a closing tag inside a comment does not end one. A
      // comment without an end drops the remaining input.
      if (c == L'<' && in_.compare(i, 4, L"<!--") == 0) {
        const size_t end = in_.find(L"-->", i + 4);
        i = end == std::wstring_view::npos ? in_.size() : end + 3;
      } else if (!skipping_.empty()) {
        // Script and style text is not markup: only its closing tag counts.
        i = c == L'<' && IsSkipEnd(i) ? TagEndOrSkip(i) : i + 1;
      } else if (c == L'<' && i + 1 < in_.size() &&
                 (IsAsciiLetter(in_[i + 1]) || in_[i + 1] == L'/' || in_[i + 1] == L'!')) {
        // In "a < b" the sign does not get here: without a letter, "/" or "!" after it, it is
        // copied as text.
        const size_t end = TagEnd(i);
        if (end == std::wstring_view::npos) break;  // an unterminated tag ends the text
        Tag(in_.substr(i, end - i));
        i = end + 1;
      } else if (c == L'&') {
        i = Reference(i);
      } else if (IsSpace(c)) {
        if (pre_) {
          out_.push_back(c);
        } else if (!out_.empty() && out_.back() != L' ' && out_.back() != L'\n') {
          // Held back at the very start and after a space or line feed, so source indentation does
          // not begin a line.
          out_.push_back(L' ');
        }
        ++i;
      } else {
        out_.push_back(c);
        ++i;
      }
    }
    while (!out_.empty() && IsSpace(out_.back())) out_.pop_back();
    return std::move(out_);
  }

 private:
  // Position of the ">" that closes the tag opened at start, outside quotes.
  size_t TagEnd(size_t start) const {
    // A quoted value may hold ">", and only the quote character that opened it ends it.
    wchar_t quote = 0;
    for (size_t i = start + 1; i < in_.size(); ++i) {
      const wchar_t c = in_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == L'"' || c == L'\'') {
        quote = c;
      } else if (c == L'>') {
        return i;
      }
    }
    return std::wstring_view::npos;
  }

  // "</" and the skipped element's name, then no further name character.
  bool IsSkipEnd(size_t pos) const {
    // The length test comes first because it makes the reads after it stay inside the input.
    if (in_.size() - pos < skipping_.size() + 2 || in_[pos + 1] != L'/') return false;
    if (!NameIs(in_.substr(pos + 2, skipping_.size()), skipping_)) return false;
    // The character after the name decides: "</style2" does not end a "style" element.
    const size_t after = pos + 2 + skipping_.size();
    return after == in_.size() || !(IsAsciiLetter(in_[after]) || IsAsciiDigit(in_[after]));
  }

  // For the skipped element's closing tag: Tag clears skipping_, and Run resumes normal text after
  // it. Without a ">" the remaining input is dropped.
  size_t TagEndOrSkip(size_t pos) {
    const size_t end = TagEnd(pos);
    if (end == std::wstring_view::npos) return in_.size();
    Tag(in_.substr(pos, end - pos));
    return end + 1;
  }

  // tag: from "<" up to (not including) ">".
  void Tag(std::wstring_view tag) {
    size_t pos = 1;
    const bool closing = pos < tag.size() && tag[pos] == L'/';
    if (closing) ++pos;
    const size_t nameStart = pos;
    while (pos < tag.size() && (IsAsciiLetter(tag[pos]) || IsAsciiDigit(tag[pos]))) ++pos;
    // The name stops at the first character that is no letter or digit: "br/" gives "br", while
    // "!DOCTYPE" gives an empty name, which matches nothing below and so writes nothing.
    const std::wstring_view name = tag.substr(nameStart, pos - nameStart);
    if (!skipping_.empty()) {
      if (closing && NameIs(name, skipping_)) skipping_.clear();
      return;
    }
    if (!closing) {
      for (const wchar_t* skipped : {L"script", L"style", L"head"}) {
        if (NameIs(name, skipped)) {
          skipping_ = skipped;
          return;
        }
      }
    }
    // A flag, not a depth: one closing "pre" ends it however many were opened.
    if (NameIs(name, L"pre")) pre_ = !closing;
    if (IsBlockTag(name)) {
      EndLine();
    } else if (closing && (NameIs(name, L"td") || NameIs(name, L"th"))) {
      // Keeps neighbouring cells apart; EndLine removes the one left after a row's last cell.
      out_.push_back(L' ');
    } else if (!closing && NameIs(name, L"a")) {
      Link(tag.substr(pos));
    }
  }

  // Adds a break only after text that has none yet, so a closing "p" followed by an opening one
  // gives a single CR LF, and block tags ahead of all text give nothing.
  void EndLine() {
    while (!out_.empty() && out_.back() == L' ') out_.pop_back();
    if (!out_.empty() && out_.back() != L'\n') out_ += L"\r\n";
  }

  // Writes the first non-empty "href" ahead of the link text: target x and text y become "(x) y".
  // Character references in the target stay undecoded.
  void Link(std::wstring_view attributes) {
    size_t i = 0;
    while (i < attributes.size()) {
      while (i < attributes.size() && !(IsAsciiLetter(attributes[i]) ||
                                        IsAsciiDigit(attributes[i]) || attributes[i] == L'-'))
        ++i;
      const size_t nameStart = i;
      while (i < attributes.size() &&
             (IsAsciiLetter(attributes[i]) || IsAsciiDigit(attributes[i]) || attributes[i] == L'-'))
        ++i;
      const std::wstring_view name = attributes.substr(nameStart, i - nameStart);
      if (name.empty()) break;
      // j looks ahead for "=" while i stays behind the name, so after an attribute without a value
      // the next round starts at the right place.
      size_t j = i;
      while (j < attributes.size() && IsSpace(attributes[j])) ++j;
      std::wstring_view value;
      if (j < attributes.size() && attributes[j] == L'=') {
        ++j;
        while (j < attributes.size() && IsSpace(attributes[j])) ++j;
        if (j < attributes.size() && (attributes[j] == L'"' || attributes[j] == L'\'')) {
          const wchar_t quote = attributes[j++];
          size_t end = attributes.find(quote, j);
          if (end == std::wstring_view::npos) end = attributes.size();
          value = attributes.substr(j, end - j);
          // One past the end when the closing quote is absent; the loop condition stops before i
          // is used again.
          i = end + 1;
        } else {
          size_t end = j;
          while (end < attributes.size() && !IsSpace(attributes[end])) ++end;
          value = attributes.substr(j, end - j);
          i = end;
        }
      }
      if (NameIs(name, L"href") && !value.empty()) {
        out_ += L'(';
        out_ += value;
        out_ += L") ";
        return;
      }
    }
  }

  static bool Writable(unsigned long cp) {
    return (cp >= 1 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0x10FFFF);
  }

  // Expects a value that passed Writable. Above 0xFFFF it becomes a surrogate pair: 0x1F600 leaves
  // 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
  void WriteCodePoint(unsigned long cp) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out_.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out_.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out_.push_back(static_cast<wchar_t>(cp));
    }
  }

  // A character reference at "&"; returns the position after what was consumed.
  size_t Reference(size_t amp) {
    size_t semi = std::wstring_view::npos;
    for (size_t i = amp + 1; i < in_.size() && i <= amp + 32; ++i) {
      if (IsSpace(in_[i])) break;
      if (in_[i] == L';') {
        semi = i;
        break;
      }
    }
    if (semi != std::wstring_view::npos) {
      const std::wstring_view body = in_.substr(amp + 1, semi - amp - 1);
      if (!body.empty() && body[0] == L'#') {
        const bool hex = body.size() > 1 && (body[1] == L'x' || body[1] == L'X');
        const std::wstring_view digits = body.substr(hex ? 2 : 1);
        unsigned long cp = 0;
        bool ok = !digits.empty();
        for (const wchar_t d : digits) {
          int v = -1;
          if (IsAsciiDigit(d))
            v = d - L'0';
          else if (hex && d >= L'a' && d <= L'f')
            v = d - L'a' + 10;
          else if (hex && d >= L'A' && d <= L'F')
            v = d - L'A' + 10;
          if (v < 0) {
            ok = false;
            break;
          }
          cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
          if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range, never wraps
        }
        if (ok && Writable(cp)) {
          // Goes straight to the output, so a decoded "<" is not taken for a tag and a decoded
          // space is added even after another space.
          WriteCodePoint(cp);
          return semi + 1;
        }
      } else {
        const std::wstring_view text = NamedCharacterReference(body);
        if (!text.empty()) {
          out_ += text;
          return semi + 1;
        }
      }
    }
    // No usable reference: only the "&" is written, and Run reads what follows as ordinary input.
    out_.push_back(L'&');
    return amp + 1;
  }

  std::wstring_view in_;
  std::wstring out_;
  bool pre_ = false;
  // Lower-case name of the element being dropped; empty while text is written.
  std::wstring skipping_;
};

}  // namespace

std::optional<std::wstring> HtmlToText(std::wstring_view html) {
  if (html.size() > kMaxHtmlToTextInput) return std::nullopt;
  try {
    return Converter(html).Run();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace velmo
