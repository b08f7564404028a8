/*
 * Turns user-written text into finished text in single left-to-right passes. The two expanders
 * replace percent codes, the two escape functions convert line breaks, tabs and backslashes to and
 * from a one-line form, and QuoteText marks the lines of a reply. Inserted values are not scanned
 * again, so a "%s" inside a subject stays as it is.
 */
#include "mime/text_template.h"

namespace velmo {

namespace {

wchar_t LowerAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

std::wstring ExpandTemplate(std::wstring_view templ, const TemplateFields& fields) {
  std::wstring out;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != L'%') {
      out += templ[i];
      continue;
    }
    // A lone "%" at the end is dropped, as is an unknown letter together with its "%".
    if (++i >= templ.size()) break;
    switch (LowerAscii(templ[i])) {
      case L'f': out += fields.From; break;
      case L't': out += fields.To; break;
      case L'c': out += fields.Cc; break;
      case L'b': out += fields.Bcc; break;
      case L's': out += fields.Subject; break;
      case L'd': out += fields.Date; break;
      case L'i':
        if (!fields.MessageId.empty() && fields.MessageId.front() == L'<') out += fields.MessageId;
        break;
      case L'%': out += L'%'; break;
      default: break;
    }
  }
  return out;
}

std::wstring ExpandCommandLine(std::wstring_view templ, std::wstring_view fileName,
                               bool leadingSpace) {
  std::wstring out;
  if (leadingSpace) out += L' ';
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != L'%') {
      out += templ[i];
      continue;
    }
    if (++i >= templ.size()) break;
    if (templ[i] == L'1') {
      out += fileName;
    } else if (templ[i] == L'%') {
      out += L'%';
    }
  }
  return out;
}

std::wstring UnescapeSetting(std::wstring_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept; one before an unknown letter
    // vanishes along with that letter.
    if (text[i] != L'\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case L'n': out += L"\r\n"; break;
      case L't': out += L'\t'; break;
      case L'\\': out += L'\\'; break;
      default: break;
    }
  }
  return out;
}

std::wstring EscapeSetting(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'\t': out += L"\\t"; break;
      case L'\n': out += L"\\n"; break;
      case L'\\': out += L"\\\\"; break;
      // CR is left out because UnescapeSetting turns "\n" back into CR LF; a bare LF therefore
      // returns as CR LF.
      case L'\r': break;
      default: out += c; break;
    }
  }
  return out;
}

std::wstring QuoteText(std::wstring_view text, std::wstring_view mark) {
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
  // With ">" as the mark, "a" CR LF "b" becomes ">a" CR LF ">b" CR LF; empty text still gives one
  // marked line.
  std::wstring out(mark);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == L'\n' && i + 1 < text.size()) out += mark;
  }
  out += L"\r\n";
  return out;
}

}  // namespace velmo
