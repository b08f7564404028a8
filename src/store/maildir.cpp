/*
 * Loads and saves a mail box as a folder of message files plus one binary index. Loading checks
 * the whole index first, turns the header block of each entry into an item, and then reads the
 * body from its message file or leaves it on disk. Saving puts the message files in place under
 * names made from their content, then replaces the index through a temporary file, and a full save
 * last deletes files only the old index named. That order keeps the index from naming a file not
 * yet written.
 */
#include "store/maildir.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "store/fault_points.h"
#include "store/file_util.h"
#include "store/item_block.h"
#include "store/paths.h"
#include "store/store_error.h"

namespace velmo {
namespace {

constexpr std::uint32_t kMaxIndexEntries = 1000000;
constexpr std::uint32_t kMinHeaderBlock = 4;
// The lower limit also makes the suffix test in IsMessageFileName safe to compute: a name is
// longer than the seven characters of the suffix before its tail is cut out.
constexpr std::uint32_t kMinNameLength = 12;
constexpr std::uint32_t kMaxNameLength = 95;
// Two lengths and the body digest, 40 bytes in all, stand before the name and the header block of
// an index entry.
constexpr size_t kEntryFixedSize = 4 + 4 + 32;
constexpr size_t kCompareChunk = 16384;
constexpr std::string_view kMessageSuffix = ".velmop";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// LoadMessageBody and FileHolds raise this once the file is open; StoredBodyOf raises it after its
// read attempt, even a failed one.
std::uint64_t g_messageFilesRead = 0;

// Message file names are plain ASCII.
std::wstring FromUtf8Ascii(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// Little-endian whatever the machine, and the inverse of PutU32. The bytes are read as unsigned so
// that values from 0x80 up are not sign-extended. Example: 10 27 00 00 gives 0x2710, which is
// 10000.
std::uint32_t ReadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Magic, count and version make 8 + 4 + 4 = 16 bytes, which must stay equal to kIndexHeadSize,
// since ParseIndex and CopyOldEntries start there. The magic has no terminating NUL, hence the
// explicit length.
std::string IndexHead(std::uint32_t count) {
  std::string head(kIndexMagic, sizeof kIndexMagic);
  PutU32(head, count);
  PutU32(head, kIndexVersion);
  return head;
}

// Names come from the index file and are joined to the "new" folder, so separators, colons and
// capitals are refused here. A name such as "0." + 64 hex digits + ".velmop" has 73 characters and
// passes.
bool IsMessageFileName(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return false;
  if (name[0] < '0' || name[0] > '9') return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.')) return false;
  return name.substr(name.size() - kMessageSuffix.size()) == kMessageSuffix;
}

// The two views point into ParsedIndex::bytes and are valid only as long as that string is alive
// and unchanged.
struct IndexEntry {
  std::string_view header;
  std::uint64_t headerOffset = 0;  // in the index file
  std::string_view name;
  Sha256Digest bodyDigest{};
};

// Owns the index bytes its entries refer to. Do not copy it and drop the source: the copied views
// would still point into the source's bytes.
struct ParsedIndex {
  std::string bytes;
  std::uint32_t version = 0;
  std::vector<IndexEntry> entries;
  FILETIME time{};
};

// Expects index.bytes to be filled and derives version and entries from it. One bad entry refuses
// the whole index; entries may then be partly filled and must not be used.
bool ParseIndex(ParsedIndex& index) {
  const std::string_view bytes = index.bytes;
  if (bytes.size() < kIndexHeadSize || std::memcmp(bytes.data(), kIndexMagic, 8) != 0) return false;
  const std::uint32_t count = ReadU32(bytes.data() + 8);
  index.version = ReadU32(bytes.data() + 12);
  if (count > kMaxIndexEntries || index.version > kIndexVersion) return false;
  // Every entry takes at least this much; a count the file cannot hold is refused before
  // anything is reserved for it.
  const size_t minimum = kEntryFixedSize + kMinNameLength + kMinHeaderBlock;
  // The minimum is 40 + 12 + 4 = 56 bytes. A 100-byte file has 84 bytes after the head, and 84 /
  // 56 = 1, so a count of 2 is refused.
  if (count > (bytes.size() - kIndexHeadSize) / minimum) return false;
  index.entries.clear();
  index.entries.reserve(count);
  size_t pos = kIndexHeadSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The subtraction cannot wrap, because pos moves forward only after the remaining bytes were
    // found to be enough.
    if (bytes.size() - pos < kEntryFixedSize) return false;
    const std::uint32_t headerLength = ReadU32(bytes.data() + pos);
    const std::uint32_t nameLength = ReadU32(bytes.data() + pos + 4);
    if (headerLength < kMinHeaderBlock || headerLength > kMaxHeaderBlock ||
        nameLength < kMinNameLength || nameLength > kMaxNameLength)
      return false;
    IndexEntry entry;
    std::memcpy(entry.bodyDigest.data(), bytes.data() + pos + 8, 32);
    pos += kEntryFixedSize;
    // Both lengths were limited above, so their sum cannot overflow. The name comes first on disk
    // and the header block follows it.
    if (bytes.size() - pos < static_cast<size_t>(nameLength) + headerLength) return false;
    entry.name = bytes.substr(pos, nameLength);
    pos += nameLength;
    entry.headerOffset = pos;
    entry.header = bytes.substr(pos, headerLength);
    pos += headerLength;
    if (!IsMessageFileName(entry.name) || entry.header.find('\0') != std::string_view::npos ||
        entry.header.substr(entry.header.size() - 4) != kBlankLine)
      return false;
    index.entries.push_back(entry);
  }
  // Bytes left over after the last entry count as damage, so the count and the file length must
  // agree exactly.
  return pos == bytes.size();
}

// Fills bytes, time and entries of the index, or returns false. The size limit is tested before
// the buffer is sized, so an oversized file costs no allocation.
bool ReadIndex(const std::wstring& path, ParsedIndex& index) {
  try {
    FileHandle file = OpenForReading(path, true);
    if (!file.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) return false;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size >= kMaxWholeFile) return NoteStoreFailure(path, L"the index is too large");
    // Taken from the same open handle as the bytes, so time and content belong to the same file
    // even if the index is replaced meanwhile. StoreExtendIndex later compares this time.
    index.time = info.ftLastWriteTime;
    index.bytes.resize(static_cast<size_t>(size));
    if (!ReadExactly(file.Get(), index.bytes.data(), index.bytes.size())) return false;
    return ParseIndex(index) || NoteStoreFailure(path, L"the index is damaged");
  } catch (const std::bad_alloc&) {
    return NoteStoreFailure(path, L"out of memory");
  }
}

// Versions 0 and 1 kept bodies without the doubled dots.
std::string StuffDots(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 64 + 1);
  size_t line = 0;
  // A dot at the start of a line is doubled: "a\r\n.b" becomes "a\r\n..b". The test is <= because
  // a body ending in CRLF leaves line equal to the size; that last round appends nothing and
  // breaks.
  while (line <= body.size()) {
    if (line < body.size() && body[line] == '.') out.push_back('.');
    const size_t crlf = body.find("\r\n", line);
    if (crlf == std::string_view::npos) {
      out.append(body.substr(line));
      break;
    }
    out.append(body.substr(line, crlf + 2 - line));
    line = crlf + 2;
  }
  return out;
}

// The content digest a message file name carries ("0." + 64 hex digits + ".velmop").
bool DigestFromName(std::string_view name, Sha256Digest& digest) {
  // The exact length is checked first, so the digit loop cannot run past the name. With a wrong
  // length or prefix the digest is left untouched.
  if (name.size() != 2 + 64 + kMessageSuffix.size() || name.substr(0, 2) != "0.") return false;
  for (size_t i = 0; i < 32; ++i) {
    int value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = name[2 + 2 * i + k];
      // Only lower-case hex digits count. The pair "a3" gives 10 * 16 + 3 = 163.
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    digest[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// Missing is kept apart from bad because a tolerant load may drop an entry whose file is gone, but
// not one whose file is damaged.
enum class BodyLoad { kOk, kMissing, kBad };

// Checks the message file against the body digest of the index entry before the item gets a body.
// The header part of the file is not compared with the entry, since the item was already built
// from the index's header block.
BodyLoad LoadMessageBody(const std::wstring& newFolder, const IndexEntry& entry,
                         std::uint32_t version, MailItem& item) {
  std::wstring path;
  if (!JoinPath(newFolder, FromUtf8Ascii(entry.name), path)) return BodyLoad::kBad;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const PathKind kind = QueryPath(path, &data);
  if (kind == PathKind::kMissing) return BodyLoad::kMissing;
  // The size is limited before a buffer of that size is allocated. An empty file is bad too, as it
  // could not hold the blank line.
  if (kind != PathKind::kFile || data.nFileSizeHigh != 0 || data.nFileSizeLow == 0 ||
      data.nFileSizeLow > kMaxMessageFile)
    return BodyLoad::kBad;
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return BodyLoad::kBad;
  ++g_messageFilesRead;
  std::string content(data.nFileSizeLow, '\0');
  if (!ReadExactly(file.Get(), content.data(), content.size())) return BodyLoad::kBad;
  // The file must not have grown meanwhile.
  char extra = 0;
  DWORD got = 0;
  if (!ReadFile(file.Get(), &extra, 1, &got, nullptr) || got != 0) return BodyLoad::kBad;
  file.Close();
  // The first blank line ends the header part. The body starts four bytes later, and any further
  // blank lines belong to it.
  const size_t blank = content.find(kBlankLine);
  if (blank == std::string::npos) return BodyLoad::kBad;
  // Only the header part must be free of NUL: a body may carry one (the save writes it as
  // it is, and refusing it here would lose the whole box), and the digest guards the body.
  if (std::string_view(content).substr(0, blank).find('\0') != std::string_view::npos)
    return BodyLoad::kBad;
  const std::string_view body = std::string_view(content).substr(blank + 4);
  // The digest covers the body as it stands on disk, so it must be compared before dots are
  // doubled for older versions.
  Sha256Digest digest{};
  if (!Sha256Of(body, digest) || digest != entry.bodyDigest) return BodyLoad::kBad;
  // What the file holds as a whole: the next save finds it by this without reading it.
  Sha256Digest whole{};
  // If this hash fails, the load still succeeds; the item merely has no valid cache, and the next
  // save compares the file's bytes instead.
  if (Sha256Of(content, whole)) {
    item.StoreDigest = whole;
    item.StoreFileTime = data.ftLastWriteTime;
    item.StoreFileSize = data.nFileSizeLow;
    item.StoreCacheValid = 1;
  }
  if (version < 2) {
    item.Body = StuffDots(body);
  } else {
    // Reuses the file buffer as the body instead of copying it. The view named body is invalid
    // from here on.
    content.erase(0, blank + 4);
    item.Body = std::move(content);
  }
  return BodyLoad::kOk;
}

// Returns the parent with its trailing backslash: "C:\\a\\box\\" gives "C:\\a\\". Without any
// backslash left the result is empty, which CreateBoxFolder refuses.
std::wstring ParentFolder(const std::wstring& folder) {
  std::wstring parent = folder;
  while (!parent.empty() && parent.back() == L'\\') parent.pop_back();
  const size_t slash = parent.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : parent.substr(0, slash + 1);
}

// The folder must end in a backslash and already contain "tmp", because the temporary file is
// created there.
bool WriteEmptyIndex(const std::wstring& folder) {
  std::optional<TempFile> temp = CreateUniqueTempFile(folder + L"tmp");
  if (!temp) return false;
  std::wstring index;
  // The handle is closed before the move. Any failing step skips the rest, and the temporary file
  // is then removed.
  const bool ok = WriteAll(temp->handle.Get(), IndexHead(0)) && FlushToDisk(temp->handle.Get()) &&
                  temp->handle.Close() && JoinPath(folder, kIndexFileName, index) &&
                  MoveReplacing(temp->path, index);
  if (!ok) DeleteIfPresent(temp->path);
  return ok;
}

// A new box folder appears at once with its sub-folders and an empty index, so that a box
// folder without index never means "interrupted first save".
bool CreateBoxFolder(const std::wstring& boxFolder) {
  // The staging folder is made beside the target, so the final step is a plain rename within one
  // parent and never a copy.
  const std::wstring parent = ParentFolder(boxFolder);
  const std::wstring name = GuidTempName();
  std::wstring staging;
  if (parent.empty() || name.empty() || !JoinPath(parent, name, staging)) return false;
  staging.push_back(L'\\');
  bool ok = EnsureDirectory(staging) && EnsureDirectory(staging + L"tmp") &&
            EnsureDirectory(staging + L"new") && EnsureDirectory(staging + L"cur") &&
            WriteEmptyIndex(staging);
  if (ok) {
    std::wstring target = boxFolder;
    while (!target.empty() && target.back() == L'\\') target.pop_back();
    std::wstring from = staging.substr(0, staging.size() - 1);
    // The rename does not replace an existing folder, so a box that appeared in the meantime is
    // left as it is.
    ok = MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    StoreFaultPoint("move");
  }
  if (!ok) {
    std::wstring index;
    if (JoinPath(staging, kIndexFileName, index)) DeleteFileW(index.c_str());
    // RemoveDirectoryW removes only empty folders, so the index is deleted before, and the staging
    // folder itself goes last.
    for (const wchar_t* sub : {L"tmp", L"new", L"cur"}) RemoveDirectoryW((staging + sub).c_str());
    RemoveDirectoryW(staging.c_str());
  }
  // If the rename failed because the box folder now exists, that is good enough: PrepareBoxFolder
  // adds any sub-folder still lacking.
  return ok || IsRealDirectory(boxFolder);
}

// Creates a missing box, or restores missing sub-folders in an existing one. Anything at that path
// other than a directory is a failure.
bool PrepareBoxFolder(const std::wstring& boxFolder) {
  const PathKind kind = QueryPath(boxFolder);
  if (kind == PathKind::kMissing) {
    if (!CreateBoxFolder(boxFolder)) return false;
  } else if (kind != PathKind::kDirectory) {
    return false;
  }
  std::wstring sub;
  for (const wchar_t* name : {L"tmp", L"new", L"cur"})
    if (!JoinPath(boxFolder, name, sub) || !EnsureDirectory(sub)) return false;
  return true;
}

// The paths derived from one box folder; fresh is the "new" folder that holds the message files.
// They may be used only after Make returned true. box ends in exactly the backslash it was given
// or one added here.
struct StorePaths {
  std::wstring box, tmp, fresh, index;
  bool Make(const std::wstring& boxFolder) {
    box = boxFolder;
    if (box.empty()) return false;
    if (box.back() != L'\\') box.push_back(L'\\');
    return JoinPath(box, L"tmp", tmp) && JoinPath(box, L"new", fresh) &&
           JoinPath(box, kIndexFileName, index);
  }
};

// Compares the file with the content in pieces; false on any difference or read error.
bool FileHolds(const std::wstring& path, std::string_view header, std::string_view body) {
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return false;
  ++g_messageFilesRead;
  LARGE_INTEGER size{};
  // Comparing sizes first settles most differences without reading, and afterwards the file cannot
  // be a longer one that merely starts with the same bytes.
  if (!GetFileSizeEx(file.Get(), &size) ||
      static_cast<std::uint64_t>(size.QuadPart) != header.size() + body.size())
    return false;
  char buffer[kCompareChunk];
  for (std::string_view part : {header, body}) {
    while (!part.empty()) {
      // A body of 40000 bytes is compared in pieces of 16384, 16384 and 7232, so memory use does
      // not depend on the message size.
      const size_t take = std::min(part.size(), kCompareChunk);
      if (!ReadExactly(file.Get(), buffer, take) || std::memcmp(buffer, part.data(), take) != 0)
        return false;
      part.remove_prefix(take);
    }
  }
  return true;
}

// The digest, time and size recorded here are what WriteMessageFile checks on the next save to
// skip reading the file.
void RefreshCache(MailItem& item, const Sha256Digest& digest, const FILETIME& time,
                  std::uint32_t size) {
  item.StoreDigest = digest;
  item.StoreFileTime = time;
  item.StoreFileSize = size;
  item.StoreCacheValid = 1;
}

// Writes the message file through a flushed temporary file; replace only when a file of
// that name is known to hold other bytes.
bool PutMessageFile(MailItem& item, const std::wstring& path, const std::wstring& tmpFolder,
                    std::string_view header, std::string_view body, const Sha256Digest& digest,
                    bool replace) {
  const std::uint64_t size = header.size() + body.size();
  std::optional<TempFile> temp = CreateUniqueTempFile(tmpFolder);
  if (!temp) return false;
  const bool written = WriteAll(temp->handle.Get(), header) && WriteAll(temp->handle.Get(), body) &&
                       FlushToDisk(temp->handle.Get());
  // Close comes first in the condition so that it runs even after a failed write; the file can
  // then be moved or deleted.
  if (!temp->handle.Close() || !written ||
      !(replace ? MoveReplacing(temp->path, path) : MoveNotReplacing(temp->path, path))) {
    DeleteIfPresent(temp->path);
    return false;
  }
  // The time is read after the move, from the file under its final name. If that query fails the
  // message is still saved, only the cache keeps its former state.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (QueryPath(path, &data) == PathKind::kFile)
    RefreshCache(item, digest, data.ftLastWriteTime, static_cast<std::uint32_t>(size));
  return true;
}

// Tries the cheapest way first: trust the cache, then compare bytes, then write. An unchanged box
// can thus be saved again without rewriting its message files.
bool WriteMessageFile(MailItem& item, const std::wstring& path, const std::wstring& tmpFolder,
                      std::string_view header, std::string_view body, const Sha256Digest& digest) {
  const std::uint64_t size = header.size() + body.size();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const PathKind kind = QueryPath(path, &data);
  if (kind == PathKind::kFile) {
    const std::uint64_t fileSize =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The item's cache must match the new content in size and digest, and the file on disk must
    // still have the cached size and time. If anything differs, the bytes are compared.
    if (item.StoreCacheValid == 1 && item.StoreFileSize == size && fileSize == size &&
        item.StoreDigest == digest && SameFileTime(item.StoreFileTime, data.ftLastWriteTime))
      return true;
    if (FileHolds(path, header, body)) {
      RefreshCache(item, digest, data.ftLastWriteTime, static_cast<std::uint32_t>(size));
      return true;
    }
    // The name is the digest of the content, so other bytes under it are damage (a header
    // part changed on disk still loads): the file is written again.
    return PutMessageFile(item, path, tmpFolder, header, body, digest, true);
  }
  // Only a path known to be missing is written without replacing. Any other kind, such as a
  // directory, fails the save.
  if (kind != PathKind::kMissing) return false;
  return PutMessageFile(item, path, tmpFolder, header, body, digest, false);
}

// Three outcomes are needed because no stored body lets the save go on, while an unreadable one
// must stop it.
enum class KeptBody { kNone, kRead, kFailed };

// A body that is not in memory but in the store: an item loaded from its header block only
// keeps the body of the message file it came from, so that a full save cannot drop it.
// kNone when the item has no such body (or its file is gone); kFailed when the file is
// there but cannot be read now: the item must then not be written without its body.
KeptBody StoredBodyOf(const MailItem& item, const StorePaths& paths, std::string& body) {
  // A body in memory always wins. A valid cache also ends the search, since header-only loading
  // sets StoreCacheValid to 0 to mark a body left on disk.
  if (item.Body || item.StoreCacheValid || item.StoreDigest == Sha256Digest{})
    return KeptBody::kNone;
  std::wstring path;
  if (!JoinPath(paths.fresh, L"0." + FromUtf8Ascii(DigestHex(item.StoreDigest)) + L".velmop", path))
    return KeptBody::kFailed;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const PathKind kind = QueryPath(path, &data);
  if (kind == PathKind::kMissing) return KeptBody::kNone;
  if (kind != PathKind::kFile || data.nFileSizeHigh != 0 || data.nFileSizeLow > kMaxMessageFile)
    return KeptBody::kFailed;
  std::optional<std::string> content = ReadWholeFile(path);
  ++g_messageFilesRead;
  Sha256Digest digest{};
  // The hash of the whole file must equal the digest in its name, so neither header nor body can
  // have changed since the save.
  if (!content || !Sha256Of(*content, digest) || digest != item.StoreDigest)
    return KeptBody::kFailed;
  const size_t blank = content->find(kBlankLine);
  if (blank == std::string::npos) return KeptBody::kFailed;
  body = content->substr(blank + 4);
  return KeptBody::kRead;
}

// Puts one item's message file in place, then appends its index entry; the entry is never written
// if the file failed. header and storage are scratch buffers the caller passes for each item, so
// their memory is reused.
bool WriteEntry(BufferedWriter& index, MailItem& item, const StorePaths& paths, bool withBodies,
                Sha256* blockHash, std::string& header, std::string& storage,
                std::vector<StoredPlace>* places) {
  header.clear();
  AppendItemHeader(item, header);
  // One item too large for the index must not make every save of its box fail.
  if (header.size() > kMaxHeaderBlock && LimitStoredFields(item)) {
    header.clear();
    AppendItemHeader(item, header);
  }
  std::string kept;
  // The stored file is consulted only when bodies are being saved; otherwise the body is whatever
  // BlockBody yields.
  const KeptBody keptBody = withBodies ? StoredBodyOf(item, paths, kept) : KeptBody::kNone;
  if (keptBody == KeptBody::kFailed) return false;
  const bool fromStore = keptBody == KeptBody::kRead;
  const std::string_view own = StoredBody(BlockBody(item, withBodies), storage);
  const std::string_view body = fromStore ? std::string_view(kept) : own;
  const std::uint64_t size = header.size() + body.size();
  // The upper limits match those the loaders enforce, so nothing is written that a later load
  // would refuse for its size. They also make the later casts to 32 bits lossless.
  if (header.size() > kMaxHeaderBlock || size <= 5 || size > kMaxMessageFile)
    return NoteStoreFailure(L"write", L"an item is too large for the per-message store");
  Sha256 hash;
  Sha256Digest contentDigest{};
  Sha256Digest bodyDigest{};
  hash.Update(header);
  hash.Update(body);
  if (!hash.Finish(contentDigest)) return false;
  // The same hash object serves twice, which relies on Finish leaving it ready for new input. The
  // first digest names the file; the second goes into the index and lets a load check the body
  // alone.
  hash.Update(body);
  if (!hash.Finish(bodyDigest)) return false;
  if (blockHash) {
    // The save state describes the items as they are in memory.
    blockHash->Update(header);
    blockHash->Update(own);
    blockHash->Update(kItemTerminator);
  }
  const std::string name = "0." + DigestHex(contentDigest) + std::string(kMessageSuffix);
  std::wstring path;
  if (!JoinPath(paths.fresh, FromUtf8Ascii(name), path) ||
      !WriteMessageFile(item, path, paths.tmp, header, body, contentDigest))
    return false;
  if (fromStore) {
    // Still not in memory: the item now points at the new file that holds its body.
    item.StoreDigest = contentDigest;
    // WriteMessageFile may have set the cache valid. With it set, StoredBodyOf would report no
    // stored body at the next save, and the body would be dropped.
    item.StoreCacheValid = 0;
  }
  std::string head;
  PutU32(head, static_cast<std::uint32_t>(header.size()));
  PutU32(head, static_cast<std::uint32_t>(name.size()));
  head.append(reinterpret_cast<const char*>(bodyDigest.data()), bodyDigest.size());
  head.append(name);
  // The header block follows the 40 fixed bytes and the 73-character name. For the first entry of
  // an index it therefore stands at 16 + 40 + 73 = 129, as ParseIndex computes it.
  if (places)
    places->push_back(
        {&item, index.Written() + head.size(), static_cast<std::uint32_t>(header.size())});
  return index.Write(head) && index.Write(header);
}

// Copies everything after the old head byte for byte up to the end of the file. The new head has
// the same length, so old entries keep their offsets.
bool CopyOldEntries(HANDLE oldIndex, BufferedWriter& writer) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(kIndexHeadSize);
  if (!SetFilePointerEx(oldIndex, at, nullptr, FILE_BEGIN)) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(oldIndex, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) return true;
    if (!writer.Write(std::string_view(buffer.data(), got))) return false;
  }
}

// Common core of full saves and extensions. When oldIndex is given it must hold exactly first
// entries, because the new head counts them without looking. Message files go out one by one
// before the index is swapped; on failure the old index stays in place, though some new message
// files may already exist.
bool WriteIndexImpl(const std::wstring& boxFolder, MailBox& box, bool withBodies,
                    FileHandle* oldIndex, int first, Sha256* blockHash,
                    std::vector<StoredPlace>* places = nullptr) {
  StorePaths paths;
  if (first < 0 || !paths.Make(boxFolder) || !PrepareBoxFolder(paths.box)) return false;
  // Null items are skipped but first is counted in full. With first = 3 and six slots of which
  // slot 4 is null, the count is 5.
  std::uint64_t count = static_cast<std::uint64_t>(first);
  for (size_t i = static_cast<size_t>(first); i < box.Items.size(); ++i)
    if (box.Items[i]) ++count;
  if (count > kMaxIndexEntries) return false;
  std::optional<TempFile> temp = CreateUniqueTempFile(paths.tmp);
  if (!temp) return false;
  bool ok = false;
  try {
    BufferedWriter writer(temp->handle.Get());
    ok = writer.Write(IndexHead(static_cast<std::uint32_t>(count))) &&
         (!oldIndex || (CopyOldEntries(oldIndex->Get(), writer) && oldIndex->Close()));
    std::string header;
    std::string storage;
    for (size_t i = static_cast<size_t>(first); ok && i < box.Items.size(); ++i)
      if (box.Items[i])
        ok = WriteEntry(writer, *box.Items[i], paths, withBodies, blockHash, header, storage,
                        places);
    ok = ok && writer.Finish();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The old index must be closed before it can be replaced.
  if (oldIndex) oldIndex->Close();
  // Close is tested first so the temporary file is released in every case before it is moved or
  // deleted.
  if (!temp->handle.Close() || !ok || !MoveReplacing(temp->path, paths.index)) {
    DeleteIfPresent(temp->path);
    return false;
  }
  return true;
}

// May run only after the new index is in place. It reads that index back from disk rather than
// trusting memory; if it cannot be read, nothing is deleted.
void DeleteDroppedFiles(const StorePaths& paths, const ParsedIndex& old) {
  ParsedIndex now;
  if (!ReadIndex(paths.index, now)) return;
  std::vector<std::string_view> kept;
  kept.reserve(now.entries.size());
  for (const IndexEntry& entry : now.entries) kept.push_back(entry.name);
  // Sorted for the binary search below. Identical messages share one file, and it stays as long as
  // a single new entry still names it.
  std::sort(kept.begin(), kept.end());
  for (const IndexEntry& entry : old.entries) {
    if (std::binary_search(kept.begin(), kept.end(), entry.name)) continue;
    std::wstring path;
    if (JoinPath(paths.fresh, FromUtf8Ascii(entry.name), path)) DeleteIfPresent(path);
  }
}

}  // namespace

std::uint64_t MessageFilesRead() { return g_messageFilesRead; }

// Builds the items aside and swaps them in at the end. Use places only after a true result: on
// failure the items it points to are gone.
bool StoreLoadBox(const std::wstring& boxFolder, MailBox& box, bool tolerant,
                  std::vector<StoredPlace>* places) {
  ClearStoreError();
  // Every failure ends here, so the box is left empty rather than holding its former items.
  auto fail = [&box, &boxFolder] {
    NameStoreFailure(boxFolder);
    FreeItems(box.Items);
    box.Items.clear();
    box.Items.shrink_to_fit();
    return false;
  };
  StorePaths paths;
  if (!paths.Make(boxFolder)) return fail();
  const PathKind folderKind = QueryPath(paths.box);
  // Only a wholly missing folder may pass as an empty box. A folder without an index is a failure
  // even when tolerant.
  if (QueryPath(paths.index) == PathKind::kMissing) {
    if (!tolerant || folderKind != PathKind::kMissing) return fail();
    FreeItems(box.Items);
    box.Items.clear();
    box.Items.shrink_to_fit();
    return true;
  }
  if (folderKind != PathKind::kDirectory) return fail();
  try {
    ParsedIndex index;
    if (!ReadIndex(paths.index, index)) return fail();
    std::vector<ItemPtr> items;
    items.reserve(index.entries.size());
    for (const IndexEntry& entry : index.entries) {
      ItemPtr item = ReadItemBlock(box, entry.header, index.version != 0);
      if (!item) return fail();
      const BodyLoad loaded = LoadMessageBody(paths.fresh, entry, index.version, *item);
      if (loaded == BodyLoad::kMissing && tolerant) continue;
      if (loaded != BodyLoad::kOk) {
        // A more specific error noted further down is kept; the general text is used only when
        // there is none.
        if (LastStoreError().empty())
          NoteStoreFailure(FromUtf8Ascii(entry.name), loaded == BodyLoad::kMissing
                                                          ? L"the message file is missing"
                                                          : L"the message file is damaged");
        return fail();
      }
      // Version 0 header blocks are in the system code page: rewritten at the next save.
      if (places && index.version != 0)
        places->push_back(
            {item.get(), entry.headerOffset, static_cast<std::uint32_t>(entry.header.size())});
      items.push_back(std::move(item));
    }
    // Dropped entries leave spare capacity in the new vector, which is given back before it
    // becomes the box's list.
    FreeItems(box.Items);
    items.shrink_to_fit();
    box.Items = std::move(items);
    return true;
  } catch (const std::bad_alloc&) {
    return fail();
  }
}

bool WriteIndex(const std::wstring& boxFolder, MailBox& box, bool withBodies, FileHandle* oldIndex,
                int first) {
  return WriteIndexImpl(boxFolder, box, withBodies, oldIndex, first, nullptr);
}

namespace {

bool SaveWholeBox(const std::wstring& boxFolder, MailBox& box, int mode, Sha256Digest* digest,
                  std::vector<StoredPlace>* places) {
  StorePaths paths;
  if (!paths.Make(boxFolder)) return false;
  ParsedIndex old;
  // The old index must be read before the save replaces it. If it cannot be read the save still
  // goes on, but no old message files are deleted.
  const bool haveOld = QueryPath(paths.index) == PathKind::kFile && ReadIndex(paths.index, old);
  Sha256 blockHash;
  MailBox empty;
  // In kSaveNoFile mode an empty box is written in place of the real one, whose items in memory
  // stay untouched.
  MailBox& written = mode == kSaveNoFile ? empty : box;
  if (!WriteIndexImpl(paths.box, written, mode == kSaveBodies, nullptr, 0, &blockHash, places))
    return false;
  // A digest that cannot be computed does not fail the save, as the data is already on disk; the
  // caller gets a zeroed digest.
  if (digest && !blockHash.Finish(*digest)) *digest = Sha256Digest{};
  if (haveOld && !old.entries.empty()) DeleteDroppedFiles(paths, old);
  return true;
}

}  // namespace

// Errors are cleared only after the mode check, so a call with an invalid mode leaves the previous
// error standing.
bool StoreSaveBox(const std::wstring& boxFolder, MailBox& box, int mode, Sha256Digest* digest,
                  std::vector<StoredPlace>* places) {
  if (mode < kSaveNoFile || mode > kSaveBodies) return false;
  ClearStoreError();
  if (SaveWholeBox(boxFolder, box, mode, digest, places)) return true;
  NameStoreFailure(boxFolder);
  return false;
}

// Items without a stored body are left as they are. When one file fails, items before it keep the
// bodies they already received.
bool LoadStoredBodies(const std::wstring& boxFolder, MailBox& box) {
  StorePaths paths;
  if (!paths.Make(boxFolder)) return false;
  try {
    for (const ItemPtr& item : box.Items) {
      std::string body;
      if (!item) continue;
      const KeptBody kept = StoredBodyOf(*item, paths, body);
      if (kept == KeptBody::kFailed) return false;
      if (kept == KeptBody::kRead) item->Body = std::move(body);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Unlike StoreLoadBox, a failure leaves the box's items as they were. state.Valid stays 0 here,
// and StoreExtendIndex refuses such a state, so the caller has to set it.
HeaderLoad StoreLoadIndexHeaders(const std::wstring& boxFolder, MailBox& box, AppendState& state) {
  state = AppendState();
  StorePaths paths;
  if (!paths.Make(boxFolder)) return HeaderLoad::kFailed;
  if (QueryPath(paths.index) == PathKind::kMissing && QueryPath(paths.box) == PathKind::kMissing) {
    FreeItems(box.Items);
    box.Items.clear();
    box.Items.shrink_to_fit();
    return HeaderLoad::kEmpty;
  }
  try {
    ParsedIndex index;
    if (!IsRealDirectory(paths.box) || !ReadIndex(paths.index, index)) return HeaderLoad::kFailed;
    // Older versions need their bodies converted on loading, which a header-only load cannot do.
    if (index.version != kIndexVersion) return HeaderLoad::kOtherVersion;
    std::vector<ItemPtr> items;
    items.reserve(index.entries.size());
    for (const IndexEntry& entry : index.entries) {
      ItemPtr item = ReadItemBlock(box, entry.header, true);
      if (!item) return HeaderLoad::kFailed;
      // The body stays on disk; the item remembers the file that holds it.
      DigestFromName(entry.name, item->StoreDigest);
      item->StoreCacheValid = 0;
      items.push_back(std::move(item));
    }
    FreeItems(box.Items);
    box.Items = std::move(items);
    state.IndexPresent = 1;
    state.Count = box.ItemCount();
    state.IndexTime = index.time;
    return HeaderLoad::kLoaded;
  } catch (const std::bad_alloc&) {
    return HeaderLoad::kFailed;
  }
}

// Writes message files only for the new items. Old entries are copied unread, so the index must
// first be shown to be the one the state describes.
bool StoreExtendIndex(const std::wstring& boxFolder, MailBox& box, const AppendState& state) {
  StorePaths paths;
  if (!state.Valid || state.Count < 0 || box.ItemCount() < state.Count || !paths.Make(boxFolder))
    return false;
  FileHandle old;
  if (state.IndexPresent) {
    old = OpenForReading(paths.index, true);
    BY_HANDLE_FILE_INFORMATION info{};
    char head[kIndexHeadSize];
    // File time, magic, count and version must all match. The count check also upholds what
    // WriteIndexImpl needs, that the old index holds exactly state.Count entries.
    const bool same = old.Valid() && GetFileInformationByHandle(old.Get(), &info) &&
                      SameFileTime(info.ftLastWriteTime, state.IndexTime) &&
                      ReadExactly(old.Get(), head, sizeof head) &&
                      std::memcmp(head, kIndexMagic, 8) == 0 &&
                      ReadU32(head + 8) == static_cast<std::uint32_t>(state.Count) &&
                      ReadU32(head + 12) == kIndexVersion;
    if (!same) return false;  // closed here; the full save replaces it
  } else if (QueryPath(paths.box) != PathKind::kMissing) {
    return false;
  }
  // WriteIndexImpl closes old before replacing the file it is open on. Without an old index, the
  // state's count is normally 0 and a new box is written.
  return WriteIndexImpl(paths.box, box, true, old.Valid() ? &old : nullptr, state.Count, nullptr);
}

}  // namespace velmo
