#include "mime/address.h"

namespace velmo {

namespace {

bool IsListSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Position after the quoted string that opens at pos (or the end of the list when unclosed).
size_t SkipQuoted(std::wstring_view list, size_t pos) {
  for (++pos; pos < list.size(); ++pos) {
    if (list[pos] == L'\\') {
      ++pos;
    } else if (list[pos] == L'"') {
      return pos + 1;
    }
  }
  return list.size();
}

// Position after the comment that opens at pos; comments nest and may hold quoted strings.
size_t SkipComment(std::wstring_view list, size_t pos) {
  int depth = 0;
  while (pos < list.size()) {
    const wchar_t c = list[pos];
    if (c == L'\\') {
      pos += 2;
      continue;
    }
    if (c == L'"') {
      pos = SkipQuoted(list, pos);
      continue;
    }
    ++pos;
    if (c == L'(') {
      ++depth;
    } else if (c == L')' && --depth == 0) {
      return pos;
    }
  }
  return list.size();
}

// Position after the next "," outside quotes and comments, or the end of the list.
size_t SkipPastComma(std::wstring_view list, size_t pos) {
  while (pos < list.size()) {
    const wchar_t c = list[pos];
    if (c == L',') return pos + 1;
    if (c == L'"') {
      pos = SkipQuoted(list, pos);
    } else if (c == L'(') {
      pos = SkipComment(list, pos);
    } else {
      pos += (c == L'\\') ? 2 : 1;
    }
  }
  return list.size();
}

std::wstring_view RestFrom(std::wstring_view list, size_t pos) {
  return pos >= list.size() ? std::wstring_view() : list.substr(pos);
}

}  // namespace

std::wstring_view NextAddress(std::wstring_view list, std::wstring& out) {
  out.clear();
  // An empty entry (",,", a lone comment) is passed over: the caller stops at an empty
  // address and would silently lose the recipients after it.
  while (!list.empty()) {
    std::wstring plain;
    size_t pos = 0;
    bool entryDone = false;
    while (pos < list.size() && !entryDone) {
      const wchar_t c = list[pos];
      if (IsListSpace(c)) {
        ++pos;
      } else if (c == L'"') {
        // Kept only in case the entry turns out to have no angle brackets.
        const size_t end = SkipQuoted(list, pos);
        plain.append(list.substr(pos, end - pos));
        pos = end;
      } else if (c == L'(') {
        pos = SkipComment(list, pos);
      } else if (c == L'<') {
        size_t end = pos + 1;
        while (end < list.size() && list[end] != L'>') {
          end = (list[end] == L'"') ? SkipQuoted(list, end) : end + 1;
        }
        const size_t close = end < list.size() ? end : list.size();
        std::wstring address;
        for (wchar_t a : list.substr(pos + 1, close - (pos + 1)))
          if (!IsListSpace(a)) address += a;
        plain = std::move(address);
        pos = SkipPastComma(list, close);
        entryDone = true;
      } else if (c == L',') {
        ++pos;
        entryDone = true;
      } else if (c == L'\\' && pos + 1 < list.size()) {
        plain.append(list.substr(pos, 2));
        pos += 2;
      } else {
        plain += c;
        ++pos;
      }
    }
    list = RestFrom(list, pos);
    if (!plain.empty()) {
      out = std::move(plain);
      return list;
    }
  }
  return list;
}

std::wstring_view SplitAtComma(std::wstring_view list, std::wstring& out) {
  out.clear();
  bool quoted = false;
  for (size_t pos = 0; pos < list.size(); ++pos) {
    const wchar_t c = list[pos];
    if (c == L'\\' && pos + 1 < list.size()) {
      out += c;
      out += list[++pos];
      continue;
    }
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L',' && !quoted) {
      return RestFrom(list, pos + 1);
    }
    if (c != L'\t' && c != L'\r' && c != L'\n') out += c;
  }
  return {};
}

std::wstring AngleAddress(std::wstring_view text) {
  const size_t open = text.find(L'<');
  if (open != std::wstring_view::npos) {
    const size_t close = text.find(L'>', open + 1);
    if (close != std::wstring_view::npos) return std::wstring(text.substr(open, close - open + 1));
  }
  return std::wstring(text);
}

}  // namespace velmo
