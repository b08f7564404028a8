#pragma once
// Messages above 64 MiB: their text goes from the connection straight into a file of its
// own, "LargeMail\<Uidl with '-' for ':'>.eml" in the data folder, through a temporary file
// that replaces the final one only once it is complete and verified.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/mail_item.h"

namespace velmo {

inline constexpr wchar_t kLargeMailFolder[] = L"LargeMail";

// The final path of a large item's file under the data folder (ending in "\"); false when
// the Uidl does not qualify.
bool LargeMailPathFor(const std::wstring& dataFolder, std::wstring_view uidl, std::wstring& out);
bool LargeMailPath(const std::wstring& dataFolder, const MailItem& item, std::wstring& out);
// The item's file exists as a plain file below 4 GiB whose length is the item's Size.
bool LargeMailFileReady(const std::wstring& dataFolder, const MailItem& item, std::wstring& out);

// At most one per session. Raises ImapFailure with the texts of the large-message path.
class LargeMailWriter {
 public:
  LargeMailWriter(std::wstring dataFolder, std::uint64_t expectedSize)
      : dataFolder_(std::move(dataFolder)), expected_(expectedSize) {}
  LargeMailWriter(const LargeMailWriter&) = delete;
  LargeMailWriter& operator=(const LargeMailWriter&) = delete;
  // Closes and deletes an uncommitted temporary file.
  ~LargeMailWriter();

  std::uint64_t ExpectedSize() const { return expected_; }
  std::uint64_t Written() const { return written_; }
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  const std::wstring& TempPath() const { return tempPath_; }
  const std::wstring& FinalPath() const { return finalPath_; }

  // The literal was announced: creates "LargeMail" and the temporary file for this Uidl.
  void Open(std::wstring_view uidl);
  void Write(std::string_view bytes);
  // Flush, close, move over the final path with write-through.
  void Commit();

 private:
  std::wstring dataFolder_;
  std::uint64_t expected_;
  std::uint64_t written_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring tempPath_;
  std::wstring finalPath_;
};

}  // namespace velmo
