/*
 * Keeps a small binary record beside a box's file, holding three numbers for one key, and returns
 * them only while they still apply. Writing stamps the record with the box file's current time;
 * reading compares that stamp with the time the file has now, so a later write to the box makes
 * the record void. The box therefore has to be saved before its record is written, not after.
 */
#include "store/uid_next.h"

#include <cstring>

#include "store/box_file.h"
#include "store/file_util.h"
#include "store/paths.h"

namespace velmo {
namespace {

constexpr char kUidMagic[8] = {'V', 'L', 'P', 'U', 'I', 'D', '0', '1'};
// The head is the 8 magic bytes and six little-endian 32-bit numbers, 8 + 6 * 4 = 32; the key's
// bytes follow. A 20-byte key gives a file of 52 bytes.
constexpr size_t kUidHeadSize = 32;
constexpr size_t kMaxKey = 255;
constexpr std::uint32_t kMaxServerCount = 1000000;

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

struct UidPaths {
  std::wstring folder;
  std::wstring file;
};

bool UidNextPaths(const std::wstring& fileName, UidPaths& paths) {
  if (!IsValidDataFileName(fileName) || fileName.size() >= kSaveStateFileNameSize) return false;
  BoxLocation location;
  if (!ResolveBoxLocation(CurrentStoreSettings(), fileName, true, location)) return false;
  paths.folder = location.folder;
  return JoinPath(location.folder, fileName + L".uidnext", paths.file);
}

}  // namespace

bool WriteUidNext(const std::wstring& fileName, const std::string& key, std::uint32_t validity,
                  std::uint32_t next, std::uint32_t count) {
  UidPaths paths;
  FILETIME time{};
  if (key.empty() || key.size() > kMaxKey || !UidNextPaths(fileName, paths) ||
      !BoxFileTime(CurrentStoreSettings(), fileName, time))
    return false;
  std::string record(kUidMagic, sizeof kUidMagic);
  PutU32(record, time.dwLowDateTime);
  PutU32(record, time.dwHighDateTime);
  PutU32(record, validity);
  PutU32(record, next);
  PutU32(record, count);
  PutU32(record, static_cast<std::uint32_t>(key.size()));
  record += key;
  std::optional<TempFile> temp = CreateUniqueTempFile(paths.folder);
  if (!temp) return false;
  const bool ok = WriteAll(temp->handle.Get(), record) && FlushToDisk(temp->handle.Get());
  // Close comes first in the chain, so the handle is closed even after a failed write and before
  // the file is moved or deleted. Until the move succeeds, an earlier record stays in place.
  if (!temp->handle.Close() || !ok || !MoveReplacing(temp->path, paths.file)) {
    DeleteIfPresent(temp->path);
    return false;
  }
  return true;
}

std::optional<UidNextRecord> ReadUidNext(const std::wstring& fileName, const std::string& key) {
  UidPaths paths;
  if (key.empty() || key.size() > kMaxKey || !UidNextPaths(fileName, paths)) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // A size that does not fit the key ends the call before any content is read; the second size
  // check covers a file that changed in between.
  if (QueryPath(paths.file, &data) != PathKind::kFile || data.nFileSizeHigh != 0 ||
      data.nFileSizeLow != kUidHeadSize + key.size())
    return std::nullopt;
  std::optional<std::string> bytes = ReadWholeFile(paths.file);
  if (!bytes || bytes->size() != kUidHeadSize + key.size() ||
      std::memcmp(bytes->data(), kUidMagic, 8) != 0)
    return std::nullopt;
  const char* p = bytes->data();
  FILETIME stored{GetU32(p + 8), GetU32(p + 12)};
  UidNextRecord record{GetU32(p + 16), GetU32(p + 20), GetU32(p + 24)};
  FILETIME now{};
  // A zero validity or next counts as no record, even if the rest matches.
  if (GetU32(p + 28) != key.size() || record.validity == 0 || record.next == 0 ||
      record.count > kMaxServerCount || !BoxFileTime(CurrentStoreSettings(), fileName, now) ||
      !SameFileTime(stored, now) || std::memcmp(p + kUidHeadSize, key.data(), key.size()) != 0)
    return std::nullopt;
  return record;
}

}  // namespace velmo
