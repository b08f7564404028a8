/*
 * Sorts command-line words into options and positionals, and moves raw bytes through the standard
 * streams. ParseArgs fills an Args, which Get then queries with a fallback. The stream functions
 * switch to binary mode before any transfer, so line ends pass untranslated.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <algorithm>

#include "mime/codepage.h"
#include "tool.h"

namespace velmo::tool {

std::wstring Args::Get(const std::wstring& name, const std::wstring& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

bool ParseArgs(const std::vector<std::wstring>& words, const std::vector<std::wstring>& valueOptions,
               const std::vector<std::wstring>& flagOptions, Args& out, std::wstring& error) {
  auto listed = [](const std::vector<std::wstring>& list, const std::wstring& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::wstring& w = words[i];
    // A bare "--" or a single-dash word such as "-x" fails this test and becomes positional.
    if (w.size() > 2 && w.compare(0, 2, L"--") == 0) {
      if (listed(flagOptions, w)) {
        out.options[w] = L"1";
      } else if (listed(valueOptions, w)) {
        if (i + 1 >= words.size()) {
          error = L"option " + w + L" needs a value";
          return false;
        }
        // The next word is taken unchecked, even if it starts with "--"; a repeated option keeps
        // its last value.
        out.options[w] = words[++i];
      } else {
        error = L"unknown option " + w;
        return false;
      }
    } else {
      out.positional.push_back(w);
    }
  }
  return true;
}

std::string ReadAllStdin() {
  // Text mode would turn CR LF into LF and end the input at a Ctrl-Z byte.
  _setmode(_fileno(stdin), _O_BINARY);
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), stdin)) > 0) data.append(buffer, n);
  return data;
}

void WriteStdout(std::string_view bytes) {
  _setmode(_fileno(stdout), _O_BINARY);
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

void WriteError(std::wstring_view message) {
  _setmode(_fileno(stderr), _O_BINARY);
  std::string utf8 = ToUtf8(message);
  utf8 += '\n';
  fwrite(utf8.data(), 1, utf8.size(), stderr);
  fflush(stderr);
}

// Removes at most one line end: "a\r\n\r\n" becomes "a\r\n", and a lone trailing CR stays. The
// result still points into the caller's bytes.
std::string_view StripOneLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return text;
}

}  // namespace velmo::tool
