/*
 * Tests the log option afresh on each call through the held reference, so a changed setting
 * applies from the next entry.
 */
#include "shell/cycle_log.h"

#include "store/log_file.h"

namespace velmo {

void CycleLog::SessionHeader(const wchar_t* kind) {
  if (On()) AppendLogSeparator(options_.DataFolder, kLogFileName, kind);
}

void CycleLog::StatusLine(const std::wstring& accountName, const std::wstring& text) {
  if (!On()) return;
  // Name "Home" with text "QUIT" gives "[Home] QUIT"; an empty name leaves "QUIT" without
  // brackets.
  AppendToLog(options_.DataFolder, kLogFileName,
              accountName.empty() ? text : L"[" + accountName + L"] " + text);
}

void CycleLog::ErrorText(const std::wstring& text) {
  if (On()) AppendToLog(options_.DataFolder, kLogFileName, text);
}

}  // namespace velmo
