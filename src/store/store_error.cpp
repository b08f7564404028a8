/*
 * Keeps one failure text per thread and builds it up as an error travels outward. NoteStoreFailure
 * replaces the text where a call fails, and NameStoreFailure later adds the box.
 */
#include "store/store_error.h"

#include <windows.h>

namespace velmo {
namespace {

std::wstring& Detail() {
  thread_local std::wstring detail;
  return detail;
}

}  // namespace

const std::wstring& LastStoreError() { return Detail(); }

void ClearStoreError() { Detail().clear(); }

std::wstring SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer
  // passed, hence the cast and the LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out;
  if (length && text) out.assign(text, length);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == L'\r' || out.back() == L'\n' || out.back() == L' '))
    out.pop_back();
  if (out.empty()) out = L"error " + std::to_wstring(code);
  return out;
}

bool NoteStoreFailure(std::wstring_view what) {
  // Must come first, since later system calls can overwrite the thread's error code.
  const DWORD code = GetLastError();
  return NoteStoreFailure(what, SystemErrorText(code));
}

bool NoteStoreFailure(std::wstring_view what, std::wstring_view why) {
  std::wstring& detail = Detail();
  detail.assign(what);
  detail += L": ";
  detail += why;
  return false;
}

void NameStoreFailure(std::wstring_view box) {
  std::wstring& detail = Detail();
  if (detail.empty()) {
    detail.assign(box);
    detail += L": failed";
  } else if (detail.find(box) == std::wstring::npos) {
    detail.insert(0, std::wstring(box) + L": ");
  }
}

}  // namespace velmo
