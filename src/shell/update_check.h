#pragma once
// The update check: the version text of the update file, the comparison with the own
// version, and the fetch over HTTPS (made on a worker thread).
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmo {

class MainWindow;

struct VersionNumber {
  unsigned long date = 0;  // year × 10000 + month × 100 + day
  unsigned long build = 0;
};

inline constexpr size_t kUpdateBodyLimit = 64;
inline constexpr wchar_t kUpdatePath[] = L"/VelmoP/update.txt";
inline constexpr wchar_t kChangeLogPath[] = L"/VelmoP/changelog.html";
inline constexpr wchar_t kDownloadPath[] = L"/VelmoP/#downloads";

std::optional<VersionNumber> ParseVersionString(const char* bytes, size_t length);
// A higher build, or the same build with a later date.
bool IsNewerVersion(const VersionNumber& remote, const VersionNumber& own);
VersionNumber OwnVersion();

// Fetches and parses the update file; both numbers 0 on any failure. Blocking.
VersionNumber FetchUpdateVersion(const std::wstring& host, int port);
// "https://host[:port]" followed by the path.
std::wstring UpdatePageUrl(const std::wstring& host, int port, const wchar_t* path);

// The main window's side (update_check_window.cpp): the check at start and from the daily
// timer, told only when a newer build exists; and the handler of its result message.
void StartSilentUpdateCheck(MainWindow& w);
void UpdateCheckFinished(MainWindow& w, WPARAM date, LPARAM build);

}  // namespace velmo
