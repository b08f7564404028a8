#include "store/file_util.h"

#include <objbase.h>

#include <cwchar>
#include <new>
#include <vector>

#include "store/fault_points.h"
#include "store/path_join.h"
#include "store/store_error.h"

namespace velmo {
namespace {

constexpr size_t kWriterBuffer = 1 << 20;
// ReadFile and WriteFile take a 32-bit count, so larger requests are split into pieces of at most
// 1 GiB.
constexpr DWORD kMaxIo = 1u << 30;

}  // namespace

FileHandle OpenForReading(const std::wstring& path, bool shareDelete) {
  // Writing is not shared: the open fails while another handle is writing, and no writer can open
  // the file until this handle is closed.
  const DWORD share = FILE_SHARE_READ | (shareDelete ? FILE_SHARE_DELETE : 0);
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid()) NoteStoreFailure(L"open " + path);
  return file;
}

FileHandle CreateNewForWriting(const std::wstring& path) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) NoteStoreFailure(L"create " + path);
  return file;
}

bool ReadExactly(HANDLE file, void* buffer, size_t size) {
  char* at = static_cast<char*>(buffer);
  while (size > 0) {
    const DWORD want = size > kMaxIo ? kMaxIo : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(file, at, want, &got, nullptr)) return NoteStoreFailure(L"read");
    // A successful read of zero bytes means the end of the file, so a file shorter than size is a
    // failure and not a short result.
    if (got == 0) return NoteStoreFailure(L"read", L"the file ended early");
    at += got;
    size -= got;
  }
  return true;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = bytes.size() > kMaxIo ? kMaxIo : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    BOOL ok = WriteFile(file, bytes.data(), want, &done, nullptr);
    DWORD error = GetLastError();
    if (StoreFaultPoint("write")) {
      ok = FALSE;
      error = ERROR_DISK_FULL;
    }
    if (!ok || done == 0) {
      SetLastError(ok ? ERROR_WRITE_FAULT : error);
      return NoteStoreFailure(L"write");
    }
    bytes.remove_prefix(done);
  }
  return true;
}

bool FlushToDisk(HANDLE file) {
  const BOOL ok = FlushFileBuffers(file);
  const DWORD error = GetLastError();
  StoreFaultPoint("flush");
  SetLastError(error);
  return ok != FALSE || NoteStoreFailure(L"flush");
}

BufferedWriter::BufferedWriter(HANDLE file) : file_(file) {
  try {
    buffer_.reserve(kWriterBuffer);
  } catch (const std::bad_alloc&) {
    // Unbuffered then: every piece goes straight to the file.
  }
}

// A failed write sets failed_ for good, since the file may now hold only part of the data; later
// calls to Write and Finish then return false.
bool BufferedWriter::Drain() {
  if (buffer_.empty()) return true;
  if (!WriteAll(file_, buffer_)) failed_ = true;
  buffer_.clear();
  return !failed_;
}

// Pieces are gathered up to the buffer's capacity. With a capacity of 1,048,576 and 1,048,000
// bytes waiting, a piece of 1,000 does not fit, so the buffer is written out first and the piece
// starts the next one. The count in written_ covers bytes handed in, including those not yet in
// the file.
bool BufferedWriter::Write(std::string_view bytes) {
  if (failed_) return false;
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() <= buffer_.capacity()) {
    buffer_.append(bytes);
    return true;
  }
  if (!Drain()) return false;
  // A piece as large as the buffer goes straight to the file; the buffer was emptied just before,
  // so the order of the bytes is kept.
  if (bytes.size() >= buffer_.capacity()) {
    if (!WriteAll(file_, bytes)) failed_ = true;
    return !failed_;
  }
  buffer_.append(bytes);
  return true;
}

// Must be called after the last Write: no destructor writes out the buffer, so bytes still in it
// would be lost. The handle stays open and remains the caller's.
bool BufferedWriter::Finish() {
  if (failed_ || !Drain()) return false;
  if (!FlushToDisk(file_)) failed_ = true;
  return !failed_;
}

PathKind QueryPath(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  WIN32_FILE_ATTRIBUTE_DATA local{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &local)) {
    const DWORD error = GetLastError();
    // Only these two errors prove absence; others, such as denied access, give kError so that an
    // existing file is not taken for a missing one.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    return PathKind::kError;
  }
  if (data) *data = local;
  // Tested before the directory flag, because a junction or folder link carries both flags and
  // must not pass as a real folder.
  if (local.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kReparsePoint;
  if (local.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  return PathKind::kFile;
}

bool IsRealDirectory(const std::wstring& path) { return QueryPath(path) == PathKind::kDirectory; }

bool EnsureDirectory(const std::wstring& path) {
  const PathKind kind = QueryPath(path);
  if (kind == PathKind::kDirectory) return true;
  if (kind != PathKind::kMissing) return false;
  const BOOL made = CreateDirectoryW(path.c_str(), nullptr);
  const DWORD error = GetLastError();
  StoreFaultPoint("mkdir");
  // Another process may have made the folder since QueryPath, so this error is accepted and the
  // kind is checked once more below. Just the last level is created; a missing parent is a
  // failure.
  if (!made && error != ERROR_ALREADY_EXISTS) {
    SetLastError(error);
    return NoteStoreFailure(L"create folder " + path);
  }
  return IsRealDirectory(path) || NoteStoreFailure(L"create folder " + path, L"not a folder");
}

bool LastWriteTimeOf(const std::wstring& path, FILETIME& time) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (QueryPath(path, &data) != PathKind::kFile) return false;
  time = data.ftLastWriteTime;
  return true;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy and
// a delete.
bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  const BOOL ok =
      MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  const DWORD error = GetLastError();
  StoreFaultPoint("move");
  SetLastError(error);
  return ok != FALSE || NoteStoreFailure(L"move " + from + L" to " + to);
}

// An existing target makes the move fail and stays as it was.
bool MoveNotReplacing(const std::wstring& from, const std::wstring& to) {
  const BOOL ok = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
  const DWORD error = GetLastError();
  StoreFaultPoint("move");
  SetLastError(error);
  return ok != FALSE || NoteStoreFailure(L"move " + from + L" to " + to);
}

bool DeleteIfPresent(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) {
    // Reported only when a file was really removed; a file already missing is a success without a
    // step.
    StoreFaultPoint("delete");
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         NoteStoreFailure(L"delete " + path);
}

std::wstring GuidHex16() {
  GUID id{};
  if (FAILED(CoCreateGuid(&id))) return std::wstring();
  wchar_t text[24] = {};
  swprintf(text, 24, L"%08lx%04x%04x", static_cast<unsigned long>(id.Data1), id.Data2, id.Data3);
  return text;
}

std::wstring GuidTempName() {
  GUID id{};
  if (FAILED(CoCreateGuid(&id))) return std::wstring();
  wchar_t text[40] = {};
  swprintf(text, 40, L"vl-%08lx-%04x-%04x.tmp", static_cast<unsigned long>(id.Data1), id.Data2,
           id.Data3);
  return text;
}

namespace {

// Makes a single attempt: a name already in use gives nullopt. The empty name test catches a
// failed GUID from GuidTempName. Closing the handle does not delete the file, so the caller has to
// move or delete it.
std::optional<TempFile> CreateNamedTemp(const std::wstring& folder, const std::wstring& name) {
  if (name.empty()) return std::nullopt;
  TempFile temp;
  if (!JoinPath(folder, name, temp.path)) return std::nullopt;
  temp.handle = CreateNewForWriting(temp.path);
  if (!temp.handle.Valid()) return std::nullopt;
  return temp;
}

}  // namespace

std::optional<TempFile> CreateUniqueTempFile(const std::wstring& folder) {
  return CreateNamedTemp(folder, GuidTempName());
}

std::optional<TempFile> CreatePrefixedTempFile(const std::wstring& folder, const wchar_t* prefix) {
  const std::wstring digits = GuidHex16();
  // Checked here because prefix + ".tmp" is not empty, so CreateNamedTemp would accept it and the
  // name would be the same each time.
  if (digits.empty()) return std::nullopt;
  return CreateNamedTemp(folder, prefix + digits + L".tmp");
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  if (QueryPath(path) != PathKind::kFile) return std::nullopt;
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return std::nullopt;
  LARGE_INTEGER size{};
  // Since writers are shut out while the handle is open, this size holds for the read below. An
  // empty file gives an empty string, not nullopt.
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) >= kMaxWholeFile)
    return std::nullopt;
  try {
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    if (!ReadExactly(file.Get(), bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Writes from the target's current position in pieces of up to 4 MiB. On failure the target may
// hold part of the data, which is left to the caller.
bool CopyIntoFlushed(const std::wstring& from, HANDLE target) {
  FileHandle source = OpenForReading(from);
  if (!source.Valid()) return false;
  std::vector<char> buffer;
  try {
    buffer.resize(4 << 20);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) break;
    if (!WriteAll(target, std::string_view(buffer.data(), got))) return false;
  }
  return FlushToDisk(target);
}

bool DeleteMatchingFiles(const std::wstring& folder, const std::wstring& pattern) {
  std::wstring query;
  if (!JoinPath(folder, pattern, query)) return false;
  WIN32_FIND_DATAW found{};
  FindHandle search(FindFirstFileW(query.c_str(), &found));
  // No match is a success, as there is nothing to delete; a missing folder reports a different
  // error and returns false.
  if (!search.Valid()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::wstring path;
    // One failure does not end the loop: the remaining files are still tried and the result is
    // false.
    if (!JoinPath(folder, found.cFileName, path) || !DeleteIfPresent(path)) ok = false;
  } while (FindNextFileW(search.Get(), &found));
  // FindNextFileW returns false both at the end and on an error; only this code marks a complete
  // listing.
  if (GetLastError() != ERROR_NO_MORE_FILES) ok = false;
  return ok;
}

}  // namespace velmo
