#pragma once
// The uid-next record of a box: the IMAP synchronisation's fast-check state, kept beside the
// box's data file (or index) as fileName + ".uidnext" and valid only as long as that file is
// the one it was written against.
#include <cstdint>
#include <optional>
#include <string>

namespace velmo {

struct UidNextRecord {
  std::uint32_t validity = 0;
  std::uint32_t next = 0;
  std::uint32_t count = 0;
};

// The record for key (at most 255 bytes), when it exists, matches the key and the box's
// file has not been written since.
std::optional<UidNextRecord> ReadUidNext(const std::wstring& fileName, const std::string& key);
// Replaces the record atomically; false when the box's file does not exist.
bool WriteUidNext(const std::wstring& fileName, const std::string& key, std::uint32_t validity,
                  std::uint32_t next, std::uint32_t count);

}  // namespace velmo
