#pragma once
// Small file routines shared by the storage code: handles, whole-file reads, buffered
// writing with flush, atomic moves, folder checks and unique temporary files.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_handle.h"

namespace velmo {

// Files below this size are read whole (2 GiB).
inline constexpr std::uint64_t kMaxWholeFile = 0x80000000ull;

// Files are owned by the one handle template; Close() reports a failed close.
using FileHandle = KernelHandle;

// Shared reading (deleting too when shareDelete is set).
FileHandle OpenForReading(const std::wstring& path, bool shareDelete = false);
// A new file that must not exist yet, written exclusively.
FileHandle CreateNewForWriting(const std::wstring& path);

bool ReadExactly(HANDLE file, void* buffer, size_t size);
bool WriteAll(HANDLE file, std::string_view bytes);
bool FlushToDisk(HANDLE file);

// Collects small writes into large ones.
class BufferedWriter {
 public:
  explicit BufferedWriter(HANDLE file);
  bool Write(std::string_view bytes);
  // Writes what is buffered and flushes the file to disk.
  bool Finish();
  bool Failed() const { return failed_; }
  std::uint64_t Written() const { return written_; }

 private:
  bool Drain();
  HANDLE file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

enum class PathKind { kMissing, kFile, kDirectory, kReparsePoint, kError };
// What the path names; the attribute data is filled when it exists.
PathKind QueryPath(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA* data = nullptr);
bool IsRealDirectory(const std::wstring& path);
// Creates the folder; an existing real folder is fine, a file or reparse point is not.
bool EnsureDirectory(const std::wstring& path);
bool LastWriteTimeOf(const std::wstring& path, FILETIME& time);
inline bool SameFileTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Moves with write-through, replacing an existing target or not.
bool MoveReplacing(const std::wstring& from, const std::wstring& to);
bool MoveNotReplacing(const std::wstring& from, const std::wstring& to);
// Deletes a file; true when it is gone (or was never there).
bool DeleteIfPresent(const std::wstring& path);

// "vl-%08lx-%04x-%04x.tmp" from a fresh GUID; empty when no GUID can be made.
std::wstring GuidTempName();
// The first three fields of a fresh GUID as hex (8 + 4 + 4 digits); empty on failure.
std::wstring GuidHex16();

struct TempFile {
  FileHandle handle;
  std::wstring path;
};
// A new file "vl-%08lx-%04x-%04x.tmp" in folder (created exclusively).
std::optional<TempFile> CreateUniqueTempFile(const std::wstring& folder);
// A new file named prefix + GUID digits + ".tmp" in folder.
std::optional<TempFile> CreatePrefixedTempFile(const std::wstring& folder, const wchar_t* prefix);

// The file's bytes followed by a terminating zero byte (the string's own). Refuses a
// missing file, a folder and files of 2 GiB or more.
std::optional<std::string> ReadWholeFile(const std::wstring& path);

// Copies a file into an open, empty file and flushes it.
bool CopyIntoFlushed(const std::wstring& from, HANDLE target);

// Deletes every file (not folder) in folder matching the wildcard pattern.
bool DeleteMatchingFiles(const std::wstring& folder, const std::wstring& pattern);

}  // namespace velmo
