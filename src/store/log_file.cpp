/*
 * Appends UTF-8 text to a log file, opening and closing it on every call. AppendLogSeparator only
 * composes its line and hands it to AppendToLog.
 */
#include "store/log_file.h"

#include <windows.h>

#include "mime/codepage.h"
#include "store/file_util.h"
#include "store/paths.h"

namespace velmo {

bool AppendToLog(const std::wstring& folder, const std::wstring& fileName,
                 const std::wstring& text) {
  std::wstring path;
  if (!JoinPath(folder, fileName, path)) return false;
  // Append access puts each write at the end of the file, which is created if missing.
  FileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  std::string bytes = ToUtf8(text);
  if (bytes.empty() || bytes.back() != '\n') bytes += "\r\n";
  const bool ok = WriteAll(file.Get(), bytes);
  // Close comes first so that it runs even after a failed write.
  return file.Close() && ok;
}

bool AppendLogSeparator(const std::wstring& folder, const std::wstring& fileName,
                        const std::wstring& label) {
  // Zeroed so that a failed format call leaves an empty string.
  wchar_t date[128] = {};
  wchar_t time[128] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 128);
  GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, time, 128);
  return AppendToLog(folder, fileName,
                     std::wstring(L"\r\n-------------------------------- ") + date + L" " + time +
                         L" (" + label + L")");
}

}  // namespace velmo
