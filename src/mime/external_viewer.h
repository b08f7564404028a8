#pragma once
// Opening a message in the user's external viewer.
#include <functional>
#include <string>

namespace velmo {

// How the file is marked as coming from the internet, and asked about when marking fails.
// The storage layer supplies these; they are parameters so that this layer stays below it.
struct FileTrustHooks {
  std::function<bool(const std::wstring& path)> markFromInternet;
  std::function<bool(const std::wstring& path)> confirmOpenUnmarked;
};

// "$velmo_view.<suffix>" in the data folder.
std::wstring ExternalViewerFilePath();
// Marks (or confirms) and opens the already written view file; false when refused or failed.
bool OpenInExternalViewer(const std::wstring& path, const FileTrustHooks& hooks);

}  // namespace velmo
