/*
 * Streams an oversized message body to disk and decides afterwards whether the saved file matches
 * its mail item. LargeMailPathFor turns a Uidl into a file name, and both the writer and the
 * readiness check go through it, so they agree on the path. The writer needs the order Open, Write
 * as often as necessary, Commit; each step raises ImapFail when it fails. Until Commit has renamed
 * the temporary file, the final path keeps whatever it held before.
 */
#include "imap/imap_large_message.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imap/imap_messages.h"
#include "imap/imap_text.h"

namespace velmo {
namespace {

constexpr size_t kMaxUidl = 110;
// Limits folder plus Uidl to 239 characters. The longest result is then 239 + 1 separator + 9 for
// "LargeMail" + 1 + 4 for ".eml" = 254, still under kMaxWriterPath.
constexpr size_t kMaxPathChars = 240;
constexpr size_t kMaxWriterPath = 256;

// A junction or symbolic link counts as not real, so mail is never written through one into
// another place.
bool IsRealDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::wstring WithSeparator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

}  // namespace

bool LargeMailPathFor(const std::wstring& dataFolder, std::wstring_view uidl, std::wstring& out) {
  if (uidl.size() > kMaxUidl || uidl.substr(0, 6) != L"IMAP1:") return false;
  // Starts at the colon, index 5, because the capital letters of the prefix would fail this test.
  // Allowing just digits, a-f and colons keeps separators and dots out of the file name.
  for (wchar_t c : uidl.substr(5))
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || c == L':')) return false;
  if (dataFolder.empty() || dataFolder.size() + uidl.size() >= kMaxPathChars) return false;
  std::wstring name(uidl);
  // A colon cannot stand in a Windows file name: "IMAP1:ab:12" becomes "IMAP1-ab-12.eml".
  for (wchar_t& c : name)
    if (c == L':') c = L'-';
  out = WithSeparator(dataFolder) + kLargeMailFolder + L"\\" + name + L".eml";
  return true;
}

bool LargeMailPath(const std::wstring& dataFolder, const MailItem& item, std::wstring& out) {
  return item.Uidl && LargeMailPathFor(dataFolder, *item.Uidl, out);
}

bool LargeMailFileReady(const std::wstring& dataFolder, const MailItem& item, std::wstring& out) {
  if (!LargeMailPath(dataFolder, item, out) || !item.Size) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(out.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  if (data.nFileSizeHigh != 0) return false;  // 4 GiB or more
  // Compares as text, so Size must be plain decimal digits without leading zeros to match.
  return std::to_wstring(data.nFileSizeLow) == *item.Size;
}

LargeMailWriter::~LargeMailWriter() {
  // Commit resets file_, so this runs just for a writer abandoned between Open and Commit.
  if (file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    DeleteFileW(tempPath_.c_str());
  }
}

void LargeMailWriter::Open(std::wstring_view uidl) {
  if (!LargeMailPathFor(dataFolder_, uidl, finalPath_) || finalPath_.size() >= kMaxWriterPath)
    ImapFail(imap_text::kLargePrepare);
  const std::wstring folder = WithSeparator(dataFolder_) + kLargeMailFolder;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    ImapFail(imap_text::kLargeFolder);
  if (!IsRealDirectory(folder)) ImapFail(imap_text::kLargeFolder);
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) ImapFail(imap_text::kLargePrepare);
  wchar_t name[64];
  swprintf(name, 64, L"vl-%08lx-%04x-%04x.tmp", static_cast<unsigned long>(guid.Data1), guid.Data2,
           guid.Data3);
  tempPath_ = folder + L"\\" + name;
  if (tempPath_.size() >= kMaxWriterPath) ImapFail(imap_text::kLargePrepare);
  // CREATE_NEW refuses an existing name, and share mode 0 keeps other programs from opening the
  // file while it grows.
  file_ = CreateFileW(tempPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) ImapFail(imap_text::kLargeTemp);
}

void LargeMailWriter::Write(std::string_view bytes) {
  if (file_ == INVALID_HANDLE_VALUE || std::memchr(bytes.data(), '\0', bytes.size()))
    ImapFail(imap_text::kLargeWrite);
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 MiB: 2.5 MiB takes
    // three calls.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD done = 0;
    if (!WriteFile(file_, bytes.data(), piece, &done, nullptr) || done != piece)
      ImapFail(imap_text::kLargeWrite);
    written_ += done;
    bytes.remove_prefix(done);
  }
}

void LargeMailWriter::Commit() {
  // Flush and close are evaluated separately so that the handle is closed even when flushing
  // failed. file_ is cleared before anything can raise, or the destructor would close the handle
  // again.
  const bool flushed = FlushFileBuffers(file_) != 0;
  const bool closed = CloseHandle(file_) != 0;
  file_ = INVALID_HANDLE_VALUE;
  if (!flushed || !closed ||
      !MoveFileExW(tempPath_.c_str(), finalPath_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(tempPath_.c_str());
    ImapFail(imap_text::kLargeSave);
  }
}

}  // namespace velmo
