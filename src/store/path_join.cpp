#include "store/path_join.h"

#include "mime/codepage.h"

namespace velmo {
namespace {

constexpr size_t kLongPathThreshold = 247;

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool JoinPath(std::wstring_view folder, std::wstring_view name, std::wstring& out,
              size_t capacity) {
  std::wstring joined;
  joined.reserve(folder.size() + name.size() + 9);
  joined.append(folder);
  if (!folder.empty() && folder.back() != L'\\') joined.push_back(L'\\');
  joined.append(name);
  if (joined.size() > kLongPathThreshold && !StartsWithNoCase(folder, L"\\\\?\\")) {
    if (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\') {
      joined = L"\\\\?\\UNC\\" + joined.substr(2);
    } else if (folder.size() >= 3 && IsAsciiLetter(folder[0]) && folder[1] == L':' &&
               folder[2] == L'\\') {
      joined = L"\\\\?\\" + joined;
    } else {
      return false;
    }
  }
  if (joined.size() + 1 > capacity) return false;
  out = std::move(joined);
  return true;
}

std::wstring JoinPathOrEmpty(std::wstring_view folder, std::wstring_view name) {
  std::wstring out;
  return JoinPath(folder, name, out) ? out : std::wstring();
}

}  // namespace velmo
