#include "store/attachment_save.h"

#include <objbase.h>

#include <cwchar>
#include <new>

#include "core/md5_digest.h"
#include "mime/codepage.h"
#include "mime/mime_types.h"
#include "mime/transfer.h"
#include "mime/uudecode.h"
#include "store/file_names.h"
#include "store/file_output.h"
#include "store/file_util.h"

namespace velmo {

namespace {

// A name may have exactly kMaxNameLength characters; the other four limits are exclusive, as they
// are tested with >=.
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxPathLength = 258;
constexpr size_t kMaxNumberedNameLength = 242;
constexpr size_t kMaxLargeNameLength = 244;
constexpr size_t kMaxLargeFolderLength = 212;

bool IsReservedBase(std::wstring_view name) {
  // Only the text before the first dot counts, since Windows also reserves device names with an
  // extension: "NUL.tar.gz" is tested as "NUL".
  const std::wstring_view base = name.substr(0, std::min<size_t>(name.find(L'.'), 15));
  for (const wchar_t* reserved : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (EqualsNoCase(base, reserved)) return true;
  // COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" do not.
  return base.size() == 4 &&
         (StartsWithNoCase(base, std::wstring_view(L"COM")) ||
          StartsWithNoCase(base, std::wstring_view(L"LPT"))) &&
         base[3] >= L'1' && base[3] <= L'9';
}

// Base and extension at the last "." (a leading "." belongs to the base).
void SplitName(const std::wstring& name, std::wstring& base, std::wstring& extension) {
  const size_t dot = name.rfind(L'.');
  // "a.tar.gz" becomes "a.tar" and ".gz", while ".profile" stays whole, so its number goes after
  // the name.
  if (dot == std::wstring::npos || dot == 0) {
    base = name;
    extension.clear();
  } else {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
}

std::wstring Numbered(const std::wstring& base, int number, const std::wstring& extension) {
  return base + L" (" + std::to_wstring(number) + L")" + extension;
}

// Creates the file only if it does not exist yet and writes everything; a short write
// removes it again.
DWORD CreateAndWrite(const std::wstring& path, std::string_view data) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  // Returns before the delete below, so a file that already had this name is left alone.
  if (!file.Valid()) return GetLastError();
  const bool written = WriteAll(file.Get(), data);
  // Read at once, because closing and deleting may change the last error.
  const DWORD error = written ? 0 : GetLastError();
  // Close runs even after a failed write: the file is open without sharing and could not be
  // deleted before. If only the close fails, no code was kept and ERROR_WRITE_FAULT is returned.
  if (file.Close() && written) return 0;
  DeleteFileW(path.c_str());
  return error ? error : ERROR_WRITE_FAULT;
}

std::optional<std::string> SystemOrNull(const OptText& text) { return ToSystemOrNull(text); }

}  // namespace

MessageBody MessageBodyOf(const MailItem& item) {
  MessageBody body;
  if (item.Body) body.body = *item.Body;
  body.contentType = SystemOrNull(item.ContentType);
  body.encoding = SystemOrNull(item.Encoding);
  if (item.Multipart != 1) body.disposition = SystemOrNull(item.ContentDisposition);
  body.multipart = item.Multipart == 1;
  return body;
}

DisplayText GetItemDisplayText(const MailItem& item, bool raw) {
  return GetDisplayText(MessageBodyOf(item), raw);
}

std::wstring AttachmentName(const std::optional<std::wstring>& fileName, int position) {
  std::wstring name = fileName.value_or(std::wstring());
  if (name.empty()) name = L"attachment-" + std::to_wstring(position + 1) + L".bin";
  const size_t slash = name.find_last_of(L"/\\");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  LimitFileName(name);
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) name.pop_back();
  if (name.empty()) name = L"attachment.bin";
  if (IsReservedBase(name)) name.insert(0, L"_");
  return name;
}

// All or nothing: one part that cannot be decoded, or a total above kMaxAttachmentTotal, yields no
// entries.
AttachmentList CollectAttachments(const MailItem& item) {
  AttachmentList list;
  list.error = attach_msg::kIncomplete;
  if (item.Download != 1 || !item.Body) return list;
  // Copy of the still empty list with its error text; returning it drops entries collected so far.
  const AttachmentList refused = list;
  try {
    const DisplayText shown = GetItemDisplayText(item, false);
    size_t total = 0;
    int position = 0;
    for (size_t i = 0; i < shown.parts.size(); ++i) {
      const MimePart& part = shown.parts[i];
      if (!IsAttachmentPart(part)) continue;
      if (item.Multipart == 1 && !part.BodyEnd) return refused;
      std::optional<std::string> data = DecodePartData(*item.Body, part);
      if (!data) return refused;
      total += data->size();
      if (total > kMaxAttachmentTotal) return refused;
      // `position` counts attachments only, while the stored index refers to all shown parts. With
      // a text part first, the first attachment has index 1 but position 0.
      list.entries.push_back(
          {AttachmentName(part.FileName, position++), std::move(*data), static_cast<int>(i)});
    }
  } catch (const std::bad_alloc&) {
    list.entries.clear();
    list.error = attach_msg::kOutOfMemory;
    return list;
  }
  // A mail without attachments also ends here: ok, with no entries.
  list.ok = true;
  list.error.clear();
  return list;
}

// Tries "a.txt", then "a (2).txt" and so on up to kMaxUniqueNumber. Creating the file is itself
// the test for a free name, so no other program can take it between test and write.
WrittenFile WriteUniqueInFolder(const std::wstring& folder, const AttachmentEntry& entry) {
  WrittenFile result;
  if (entry.name.size() > kMaxNameLength) {
    result.error = ERROR_FILENAME_EXCED_RANGE;
    return result;
  }
  std::wstring base, extension;
  SplitName(entry.name, base, extension);
  for (int number = 1; number <= kMaxUniqueNumber; ++number) {
    // Leaves room for the number; the unnumbered first try is exempt. Ends with ERROR_FILE_EXISTS,
    // as that name was taken.
    if (number > 1 && base.size() + extension.size() >= kMaxNumberedNameLength) break;
    const std::wstring name = number == 1 ? entry.name : Numbered(base, number, extension);
    const std::wstring path = folder + L"\\" + name;
    if (path.size() >= kMaxPathLength) {
      result.error = ERROR_FILENAME_EXCED_RANGE;
      return result;
    }
    const DWORD error = CreateAndWrite(path, entry.data);
    if (error == 0) {
      result.ok = true;
      result.path = path;
      return result;
    }
    // Only a taken name is worth another number; any other error ends the search.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      result.error = error;
      return result;
    }
  }
  result.error = ERROR_FILE_EXISTS;
  return result;
}

// A failed entry is counted and the rest are still written. A file that could not be marked stays
// on disk and counts as saved as well as in markFailed.
SaveAllResult SaveEntriesInFolder(const std::wstring& folder,
                                  const std::vector<AttachmentEntry>& entries) {
  SaveAllResult result;
  for (const AttachmentEntry& entry : entries) {
    const WrittenFile written = WriteUniqueInFolder(folder, entry);
    if (!written.ok) {
      ++result.failed;
      continue;
    }
    ++result.saved;
    result.paths.push_back(written.path);
    if (!MarkFromInternet(written.path)) ++result.markFailed;
  }
  return result;
}

// `i` is the index in reader.Parts(), used later to find the part again; `position` numbers only
// the attachments, for the names of unnamed ones.
std::vector<LargeAttachment> LargeAttachments(const LargeMailReader& reader) {
  std::vector<LargeAttachment> list;
  const std::vector<LargeMailPart>& parts = reader.Parts();
  int position = 0;
  for (size_t i = 0; i < parts.size(); ++i)
    if (IsAttachmentLike(parts[i]))
      list.push_back({i, AttachmentName(parts[i].FileName, position++)});
  return list;
}

SaveAllResult SaveLargePartsInFolder(LargeMailReader& reader, const std::wstring& folder) {
  SaveAllResult result;
  for (const LargeAttachment& attachment : LargeAttachments(reader)) {
    const WrittenFile written =
        WriteLargePartUnique(reader, reader.Parts()[attachment.partIndex], folder, attachment.name);
    if (!written.ok) {
      ++result.failed;
      continue;
    }
    ++result.saved;
    result.paths.push_back(written.path);
    if (!MarkFromInternet(written.path)) ++result.markFailed;
  }
  return result;
}

std::wstring SaveAllSummary(const SaveAllResult& result) {
  wchar_t text[128];
  std::swprintf(text, std::size(text), attach_msg::kSaveAllSummary, result.saved, result.failed);
  return text;
}

// Returns 0 or a Windows error code. The target appears only once the part is completely decoded,
// flushed and closed; with `replace` false an existing target makes the move fail.
DWORD WriteLargePartAtomically(LargeMailReader& reader, const LargeMailPart& part,
                               const std::wstring& target, bool replace) {
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : target.substr(0, slash);
  // The temporary name has 32 characters, so the longest folder of 211 gives a path of 211 + 1 +
  // 32 = 244, below the usual Windows limit of 260.
  if (folder.size() >= kMaxLargeFolderLength) return ERROR_FILENAME_EXCED_RANGE;
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return ERROR_INVALID_DATA;
  wchar_t name[64];
  std::swprintf(name, std::size(name), L"vl-attach-%08lx-%04x-%04x.tmp",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3);
  // Placed in the target's folder so that the final move is a rename within one volume, not a
  // copy.
  const std::wstring temp = folder.empty() ? std::wstring(name) : folder + L"\\" + name;
  FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
  // Decoding can fail without a Windows error; clearing the old code lets that case show as 0
  // below and become ERROR_INVALID_DATA.
  SetLastError(0);
  bool ok = DecodeLargePart(reader, part, {file.Get(), nullptr, 0}) &&
            FlushFileBuffers(file.Get()) != FALSE;
  // Close stands first so that it runs even after a failure: the handle shares nothing, and the
  // move or delete needs it closed.
  ok = file.Close() && ok;
  if (ok) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return 0;
  }
  DWORD error = GetLastError();
  if (error == 0) error = ERROR_INVALID_DATA;
  DeleteFileW(temp.c_str());
  return error;
}

WrittenFile WriteLargePartUnique(LargeMailReader& reader, const LargeMailPart& part,
                                 const std::wstring& folder, const std::wstring& name) {
  WrittenFile result;
  std::wstring base, extension;
  SplitName(name, base, extension);
  if (folder.size() + base.size() + extension.size() >= kMaxLargeNameLength) {
    result.error = ERROR_FILENAME_EXCED_RANGE;
    return result;
  }
  for (int number = 1; number <= kMaxUniqueNumber; ++number) {
    const std::wstring path =
        folder + L"\\" + (number == 1 ? base + extension : Numbered(base, number, extension));
    // Spares decoding a whole part for a name already taken. The move without replacing still
    // decides if a file appears in the meantime.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    const DWORD error = WriteLargePartAtomically(reader, part, path, false);
    if (error == 0) {
      result.ok = true;
      result.path = path;
      return result;
    }
    // Another writer took the name meanwhile: go on with the next number.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      result.error = error;
      return result;
    }
  }
  result.error = ERROR_FILE_EXISTS;
  return result;
}

std::string DecodeForOpening(std::string_view text, const MimePart& part) {
  const std::string_view content = PartContent(text, part);
  const std::string_view encoding = EncodingName(part.Encoding);
  if (EqualsNoCase(encoding, "base64")) return Base64Decode(content);
  if (EqualsNoCase(encoding, "quoted-printable")) return QpDecode(content);
  std::string decoded;
  if (IsUuencodeName(encoding) && UuDecode(content, decoded)) return decoded;
  return std::string(content);
}

std::wstring OpenedAttachmentName(const MimePart& part, std::string_view decoded) {
  std::wstring name;
  if (part.FileName) {
    name = *part.FileName;
  } else {
    const std::wstring type = part.ContentType ? FromSystem(*part.ContentType) : std::wstring();
    const std::wstring bare = type.substr(0, type.find(L';'));
    const std::optional<std::wstring> extension = ExtensionOf(bare);
    const std::optional<Md5Digest> digest = extension ? Md5Of(decoded) : std::nullopt;
    if (extension && digest) {
      wchar_t hex[16];
      std::swprintf(hex, std::size(hex), L"%02X%02X%02X%02X", (*digest)[0], (*digest)[4],
                    (*digest)[8], (*digest)[12]);
      name = hex + *extension;
    } else {
      name = type;
    }
  }
  LimitFileName(name);
  return name;
}

bool DeleteAttachments(MailItem& item) {
  if (!item.Body || !item.ContentType) return false;
  std::vector<MimePart> parts;
  const std::string contentType = ToSystem(*item.ContentType);
  ParseMultipart(contentType, *item.Body, parts);
  for (const MimePart& part : parts) {
    if (part.ContentType && !StartsWithNoCase(*part.ContentType, "text")) continue;
    std::string body(PartContent(*item.Body, part));
    item.Encoding = FromSystemOrNull(part.Encoding);
    item.ContentType = FromSystemOrNull(part.ContentType);
    item.ContentDisposition.reset();
    item.Body = std::move(body);
    item.Attach = L"_";
    item.Multipart = 0;
    return true;
  }
  return false;
}

}  // namespace velmo
