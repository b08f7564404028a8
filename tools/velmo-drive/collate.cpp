// The system's own text order, for tests that check the program's sorted lists against it:
// the user's locale, case ignored, as a user of that system expects a sorted column.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "drive.h"

namespace velmo::drive {
namespace {

int Compare(const std::wstring& a, const std::wstring& b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) -
         CSTR_EQUAL;
}

bool ReadLines(std::vector<std::wstring>& lines) {
  std::string bytes;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > (64u << 20)) return false;
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::wstring text;
    if (!line.empty()) {
      const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(),
                                           static_cast<int>(line.size()), nullptr, 0);
      if (size <= 0) return false;
      text.resize(static_cast<size_t>(size));
      MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                          size);
    }
    lines.push_back(std::move(text));
    start = end + 1;
  }
  return true;
}

// Each input line's rank in the order (equal texts share a rank), in input order.
int RunCollate(const std::vector<std::wstring>& words) {
  if (!words.empty()) return Usage(L"usage: collate < LINES");
  std::vector<std::wstring> lines;
  if (!ReadLines(lines)) return Fail(L"the input is not UTF-8 text");
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Compare(lines[a], lines[b]) < 0; });
  std::vector<size_t> rank(lines.size());
  size_t current = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && Compare(lines[order[i - 1]], lines[order[i]]) != 0) current = i;
    rank[order[i]] = current;
  }
  for (size_t r : rank) WriteLine(std::to_string(r));
  return kOk;
}

}  // namespace

const std::vector<Command>& TextCommands() {
  static const std::vector<Command> commands = {
      {L"collate", L"collate < LINES", RunCollate},
  };
  return commands;
}

}  // namespace velmo::drive
