#pragma once
// The session log: text appended in UTF-8, one entry per line.
#include <string>

namespace velmo {

inline constexpr wchar_t kLogFileName[] = L"Velmo.log";

// Appends text and CR LF (unless the text already ends with LF).
bool AppendToLog(const std::wstring& folder, const std::wstring& fileName, const std::wstring& text);
// An empty line, dashes, the local date and time and the label in parentheses.
bool AppendLogSeparator(const std::wstring& folder, const std::wstring& fileName,
                        const std::wstring& label);

}  // namespace velmo
