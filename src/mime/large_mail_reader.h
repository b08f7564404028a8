#pragma once
// Messages too large to hold in memory, read from their file in 32 KiB blocks: the parts
// are found in one pass and each part is decoded on demand into a file or a bounded buffer.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_handle.h"

namespace velmo {

inline constexpr size_t kLargeMailMaxParts = 1024;
inline constexpr int kLargeMailMaxDepth = 16;  // multipart levels including the top one
inline constexpr size_t kLargeMailMaxBoundary = 70;
inline constexpr size_t kLargeMailMaxHeader = 65536;
inline constexpr size_t kLargeMailBufferSize = 32768;
inline constexpr size_t kLargeMailLineChunk = 255;
inline constexpr size_t kLargeMailFlushBlock = 32765;

struct LargeMailPart {
  std::optional<std::string> ContentType, Encoding;  // system code page
  std::optional<std::wstring> FileName;
  int IsAttachment = 0;
  std::uint64_t DataStart = 0;  // first content byte in the file
  std::uint64_t DataEnd = 0;    // end of the content (the break before the boundary excluded)
};

class LargeMailReader {
 public:
  const std::vector<LargeMailPart>& Parts() const { return parts_; }

 private:
  friend std::unique_ptr<LargeMailReader> OpenLargeMail(const std::wstring& path);
  friend bool DecodeLargePartImpl(LargeMailReader&, const LargeMailPart&, HANDLE, std::string*,
                                  size_t);
  friend class LargeMailParser;

  KernelHandle file_;
  std::vector<LargeMailPart> parts_;
  std::vector<std::string> boundaries_;  // one per open multipart level
  std::unique_ptr<char[]> buffer_;       // kLargeMailBufferSize bytes
  size_t fill_ = 0, pos_ = 0;
  std::uint64_t consumed_ = 0;  // file offset of the next unread byte
};

// The reader with every part recorded; null when the file cannot be read or is malformed.
std::unique_ptr<LargeMailReader> OpenLargeMail(const std::wstring& path);
inline void CloseLargeMail(std::unique_ptr<LargeMailReader>& reader) { reader.reset(); }

// Where decoded content goes: an open file, or memory up to limit bytes (the copy stops
// successfully at the limit).
struct LargeDecodeTarget {
  HANDLE file = nullptr;
  std::string* memory = nullptr;
  size_t limit = 0;
};
bool DecodeLargePart(LargeMailReader& reader, const LargeMailPart& part,
                     const LargeDecodeTarget& target);

bool IsAttachmentLike(const LargeMailPart& part);

struct LargeMailText {
  bool ok = false;  // false: the file could not be read as a message
  std::wstring text;
  bool hasAttachments = false;
  bool truncated = false;
};
// previewKB outside 1..4096 means 256.
LargeMailText GetLargeMailText(const std::wstring& path, int previewKB);

inline constexpr wchar_t kLargeMailUnreadable[] = L"保存済みの大容量メールを読み取れませんでした。";

}  // namespace velmo
