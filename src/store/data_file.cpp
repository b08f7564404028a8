#include "store/data_file.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "store/file_util.h"
#include "store/item_block.h"
#include "store/paths.h"
#include "store/store_error.h"

namespace velmo {
namespace {

constexpr int kMaxTerminators = 1000000;
constexpr size_t kCountBlock = 32768;

// The data file path (folder + name) must stay below this length.
constexpr size_t kMaxDataFilePath = 250;

// Reads a data file in large pieces; only the unparsed rest is kept, so a large box needs
// little more memory than its items.
size_t g_chunkSize = 8 << 20;
std::uint64_t g_sizeLimit = kMaxWholeFile;

class ChunkReader {
 public:
  explicit ChunkReader(HANDLE file) : file_(file) {}

  std::string_view View() const { return data_; }
  // File offset of View()[0].
  std::uint64_t Base() const { return base_; }
  bool AtEnd() const { return end_; }
  // Drops the bytes before keep and appends the next piece; keep becomes 0. False on a read
  // error or when memory runs out.
  bool More(size_t& keep) {
    try {
      data_.erase(0, keep);
      base_ += keep;
      keep = 0;
      const size_t old = data_.size();
      data_.resize(old + g_chunkSize);
      DWORD got = 0;
      if (!ReadFile(file_, data_.data() + old, static_cast<DWORD>(g_chunkSize), &got, nullptr)) {
        NoteStoreFailure(L"read");
        data_.resize(old);
        return false;
      }
      data_.resize(old + got);
      if (got == 0) end_ = true;
      return true;
    } catch (const std::bad_alloc&) {
      return NoteStoreFailure(L"read", L"out of memory");
    }
  }

 private:
  HANDLE file_;
  std::string data_;
  std::uint64_t base_ = 0;
  bool end_ = false;
};

// Hashes the items' blocks on a second thread while the loader builds the next ones: the
// digest of a large box then costs little more than its parsing. The worker only sees items
// that the loader has finished and no longer changes.
class DigestPipeline {
 public:
  DigestPipeline() {
    try {
      batch_.reserve(kBatch);
      worker_ = std::thread([this] { Run(); });
    } catch (const std::exception&) {
      // No thread: the digest is made afterwards.
    }
  }
  ~DigestPipeline() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abort_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  DigestPipeline(const DigestPipeline&) = delete;
  DigestPipeline& operator=(const DigestPipeline&) = delete;

  bool Running() const { return worker_.joinable(); }
  bool Push(const MailItem* item) {
    if (!worker_.joinable()) return true;
    try {
      batch_.push_back(item);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return batch_.size() < kBatch || Hand();
  }
  bool Finish(Sha256Digest& digest) {
    if (!worker_.joinable() || !Hand()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
    worker_.join();
    return ok_ && hash_.Finish(digest);
  }

 private:
  static constexpr size_t kBatch = 64;
  bool Hand() {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.insert(pending_.end(), batch_.begin(), batch_.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    batch_.clear();
    wake_.notify_one();
    return true;
  }
  void Run() {
    std::vector<const MailItem*> work;
    std::string header;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return abort_ || closed_ || !pending_.empty(); });
        if (abort_) return;
        if (pending_.empty() && closed_) return;
        work.swap(pending_);
      }
      try {
        for (const MailItem* item : work) HashItemBlock(*item, true, hash_, header);
      } catch (const std::bad_alloc&) {
        ok_ = false;
      }
      work.clear();
    }
  }

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<const MailItem*> pending_;
  std::vector<const MailItem*> batch_;
  bool closed_ = false;
  bool abort_ = false;
  bool ok_ = true;
  Sha256 hash_;
};

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// An item without a body keeps what the file says only when it is meant to be bodiless.
void RepairBodiless(MailItem& item) {
  if (item.Body || item.Status >= kItemSent) return;
  if (item.Download == 1 || item.ImapHeadersOnly == 1) {
    item.Body = std::string();
    return;
  }
  item.Status = 0;
  item.Download = 0;
  if (item.Mark != kItemReceiveMark && item.Mark != kItemDeleteMark && item.Mark != kItemSendMark)
    item.Mark = 0;
}

bool AddPlace(std::vector<StoredPlace>& places, const MailItem* item, std::uint64_t offset,
              size_t length) {
  try {
    places.push_back({item, offset, static_cast<std::uint32_t>(length)});
    return true;
  } catch (const std::bad_alloc&) {
    return NoteStoreFailure(L"load", L"out of memory");
  }
}

enum class ItemResult { kNext, kRepaired, kStop, kFailed };

// One item from the text between its start and its terminator line (or the end).
// headerLength receives the length of a complete header block (0 when it never ends).
ItemResult BuildItem(const MailBox& box, std::string_view region, bool terminated, bool utf8,
                     ItemPtr& out, size_t& headerLength) {
  headerLength = 0;
  size_t headerEnd = std::string_view::npos;
  size_t bodyStart = 0;
  if (region.substr(0, 2) == "\r\n") {
    headerEnd = 0;
    bodyStart = 2;
  } else {
    const size_t blank = region.find("\r\n\r\n");
    if (blank != std::string_view::npos) headerEnd = bodyStart = blank + 4;
  }
  if (headerEnd == std::string_view::npos) {
    // The header block never ends: its fields are kept and the message counts as not
    // downloaded, so that it is fetched again. Only a cut tail ends the load; after a
    // terminator line the next item is whole again.
    out = ReadItemBlock(box, region, utf8);
    if (!out) return ItemResult::kFailed;
    out->Body.reset();
    if (out->Status < kItemSent) out->Download = 0;
    RepairBodiless(*out);
    return terminated ? ItemResult::kRepaired : ItemResult::kStop;
  }
  out = ReadItemBlock(box, region.substr(0, headerEnd), utf8);
  if (!out) return ItemResult::kFailed;
  headerLength = headerEnd;
  size_t bodyEnd = region.size();
  if (terminated) {
    // The line break before the terminator line belongs to the terminator.
    if (bodyEnd >= 2 && region.substr(bodyEnd - 2) == "\r\n")
      bodyEnd -= 2;
    else if (bodyEnd >= 1 && region[bodyEnd - 1] == '\n')
      bodyEnd -= 1;
  }
  if (bodyEnd > bodyStart) {
    try {
      out->Body.emplace(region.substr(bodyStart, bodyEnd - bodyStart));
    } catch (const std::bad_alloc&) {
      return ItemResult::kFailed;
    }
  }
  RepairBodiless(*out);
  return ItemResult::kNext;
}

// Every line that is exactly "." ends an item; non-empty text after the last one is one
// more item. An item whose header block never ends stops the reading; the items counted
// after it stay empty slots.
bool ReadItems(ChunkReader& reader, size_t start, bool utf8, MailBox& box, Sha256Digest* digest,
               bool& digested, std::vector<StoredPlace>* places) {
  digested = false;
  std::vector<ItemPtr> items;
  std::optional<DigestPipeline> pipeline;
  if (digest) pipeline.emplace();
  bool stopped = false;
  bool repaired = false;
  size_t pos = start;
  for (;;) {
    // Each item starts after the line ends that follow the previous terminator.
    for (;;) {
      const std::string_view text = reader.View();
      while (pos < text.size() && IsLineEnd(text[pos])) ++pos;
      if (pos < text.size() || reader.AtEnd()) break;
      if (!reader.More(pos)) return false;
    }
    if (pos >= reader.View().size()) break;
    // Find the terminator line, reading on until it is known to be complete.
    size_t dot = std::string_view::npos;
    size_t search = pos;
    for (;;) {
      const std::string_view text = reader.View();
      size_t q = search;
      bool pending = false;  // a candidate right at the end of what was read so far
      for (;;) {
        q = FindByteFrom(text, q, '.');
        if (q == std::string_view::npos) break;
        if (q != pos && text[q - 1] != '\n') {
          ++q;
          continue;
        }
        // The line is "." when a line end or the end of the file follows (a CR only before
        // an LF or at the end).
        if (q + 1 == text.size() || (text[q + 1] == '\r' && q + 2 == text.size())) {
          if (reader.AtEnd())
            dot = q;
          else
            pending = true;
          break;
        }
        if (text[q + 1] == '\n' || (text[q + 1] == '\r' && text[q + 2] == '\n')) {
          dot = q;
          break;
        }
        ++q;
      }
      if (dot != std::string_view::npos || reader.AtEnd()) break;
      const size_t resume = pending ? q : text.size();
      const size_t before = pos;
      if (!reader.More(pos)) return false;
      search = resume - before;
    }
    const std::string_view text = reader.View();
    const bool terminated = dot != std::string_view::npos;
    const size_t end = terminated ? dot : text.size();
    if (items.size() >= static_cast<size_t>(kMaxBoxItems))
      return NoteStoreFailure(L"load", L"more items than a box may hold");
    try {
      items.emplace_back();
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!stopped) {
      size_t headerLength = 0;
      const ItemResult result =
          BuildItem(box, text.substr(pos, end - pos), terminated, utf8, items.back(), headerLength);
      if (result == ItemResult::kFailed) return false;
      // Places are kept for UTF-8 files only: a legacy file is rewritten at its next save.
      if (places && utf8 && headerLength > 0 &&
          !AddPlace(*places, items.back().get(), reader.Base() + pos, headerLength))
        return false;
      if (pipeline && !pipeline->Push(items.back().get())) return false;
      stopped = result == ItemResult::kStop;
      repaired = repaired || result == ItemResult::kRepaired;
    }
    if (!terminated) break;
    pos = dot + 1;
  }
  if (pipeline && !stopped) digested = pipeline->Finish(*digest);
  pipeline.reset();
  FreeItems(box.Items);
  items.shrink_to_fit();
  box.Items = std::move(items);
  box.RepairedOnLoad = repaired ? 1 : 0;
  return true;
}

bool CopyLegacyFile(const std::wstring& path) {
  // Kept beside the file before its first conversion; a later legacy load copies again.
  return CopyFileW(path.c_str(), (path + L".back").c_str(), FALSE) != FALSE ||
         NoteStoreFailure(L"copy to " + path + L".back");
}

// digest (when given) receives the save-state digest if it could be made on the way;
// digested tells whether it was.
bool LoadDataFilePath(const std::wstring& path, MailBox& box, bool keepLegacyCopy,
                      Sha256Digest* digest, bool& digested, std::vector<StoredPlace>* places) {
  digested = false;
  const PathKind kind = QueryPath(path);
  box.RepairedOnLoad = 0;
  if (kind == PathKind::kMissing || kind == PathKind::kDirectory) {
    FreeItems(box.Items);
    box.Items.clear();
    box.Items.shrink_to_fit();
    return true;
  }
  if (kind == PathKind::kError) return NoteStoreFailure(L"examine " + path);
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return NoteStoreFailure(L"size");
  if (static_cast<std::uint64_t>(size.QuadPart) >= g_sizeLimit)
    return NoteStoreFailure(L"load", L"the file is too large for a data file");
  ChunkReader reader(file.Get());
  size_t pos = 0;
  if (!reader.More(pos)) return false;
  while (reader.View().size() < 3 && !reader.AtEnd())
    if (!reader.More(pos)) return false;
  const bool utf8 = reader.View().substr(0, 3) == kUtf8Mark;
  if (!utf8 && !reader.View().empty() && keepLegacyCopy && !CopyLegacyFile(path)) return false;
  return ReadItems(reader, utf8 ? 3 : 0, utf8, box, digest, digested, places);
}

// Where the previous version goes: a copy flushed under a temporary name, then moved over
// target + suffix (".bak", or ".damaged" for a file a load had to repair).
bool KeepCopy(const std::wstring& folder, const std::wstring& target, const wchar_t* suffix) {
  std::optional<TempFile> copy = CreatePrefixedTempFile(folder, L"vlb");
  if (!copy) return false;
  const bool copied = CopyIntoFlushed(target, copy->handle.Get());
  if (!copy->handle.Close() || !copied || !MoveReplacing(copy->path, target + suffix)) {
    DeleteIfPresent(copy->path);
    return false;
  }
  return true;
}

bool WriteBoxFile(HANDLE file, const MailBox& box, int mode, Sha256Digest* digest,
                  std::vector<StoredPlace>* places) {
  BufferedWriter writer(file);
  Sha256 hash;
  std::string header;
  writer.Write(kUtf8Mark);
  const bool withBody = mode == kSaveBodies;
  for (const ItemPtr& item : box.Items) {
    if (!item) continue;
    try {
      header.clear();
      AppendItemHeader(*item, header);
    } catch (const std::bad_alloc&) {
      return NoteStoreFailure(L"write", L"out of memory");
    }
    if (places && !AddPlace(*places, item.get(), writer.Written(), header.size())) return false;
    if (!writer.Write(header)) return false;
    if (digest) hash.Update(header);
    bool ok = true;
    ForEachBodyPiece(BlockBody(*item, withBody), [&](std::string_view piece) {
      ok = writer.Write(piece) && ok;
      if (digest) hash.Update(piece);
    });
    if (!ok || !writer.Write(kItemTerminator)) return false;
    if (digest) hash.Update(kItemTerminator);
    // A file the load would refuse must not replace one it accepts.
    if (writer.Written() >= g_sizeLimit)
      return NoteStoreFailure(L"write", L"the file would be too large for a data file");
  }
  if (!writer.Finish()) return false;
  return !digest || hash.Finish(*digest);
}

}  // namespace

void SetDataFileChunkSize(size_t bytes) { g_chunkSize = bytes < 1 ? 1 : bytes; }

void SetDataFileSizeLimit(std::uint64_t bytes) { g_sizeLimit = bytes; }

bool LoadDataFileAt(const std::wstring& folder, const std::wstring& fileName, MailBox& box,
                    bool keepLegacyCopy, std::optional<Sha256Digest>* digest,
                    std::vector<StoredPlace>* places) {
  ClearStoreError();
  std::wstring path;
  if (!IsPlainFileName(fileName) || !JoinPath(folder, fileName, path))
    return NoteStoreFailure(fileName, L"not a usable file name or path");
  Sha256Digest made{};
  bool digested = false;
  if (digest) digest->reset();
  if (!LoadDataFilePath(path, box, keepLegacyCopy, digest ? &made : nullptr, digested, places)) {
    NameStoreFailure(path);
    return false;
  }
  if (digest && digested) *digest = made;
  return true;
}

namespace {

bool SaveDataFile(const std::wstring& target, const std::wstring& folder, const MailBox& box,
                  int mode, Sha256Digest* digest, std::vector<StoredPlace>* places) {
  if (mode == kSaveNoFile) {
    if (QueryPath(target) == PathKind::kDirectory)
      return NoteStoreFailure(L"delete", L"a folder has the name of the file");
    return DeleteIfPresent(target);
  }
  std::optional<TempFile> temp = CreatePrefixedTempFile(folder, L"vlm");
  if (!temp) return false;
  const bool written = WriteBoxFile(temp->handle.Get(), box, mode, digest, places);
  if (!temp->handle.Close() || !written) {
    DeleteIfPresent(temp->path);
    return false;
  }
  const PathKind kind = QueryPath(target);
  const bool keep = kind == PathKind::kFile || kind == PathKind::kReparsePoint;
  if (kind != PathKind::kMissing && !keep)
    NoteStoreFailure(L"replace", L"a folder or device has the name of the file");
  if ((kind != PathKind::kMissing && !keep) ||
      (keep && box.RepairedOnLoad && !KeepCopy(folder, target, L".damaged")) ||
      (keep && !KeepCopy(folder, target, L".bak")) || !MoveReplacing(temp->path, target)) {
    DeleteIfPresent(temp->path);
    return false;
  }
  return true;
}

}  // namespace

bool SaveDataFileAt(const std::wstring& folder, const std::wstring& fileName, const MailBox& box,
                    int mode, Sha256Digest* digest, std::vector<StoredPlace>* places) {
  ClearStoreError();
  std::wstring target;
  if (!IsPlainFileName(fileName) || !JoinPath(folder, fileName, target) ||
      target.size() > kMaxDataFilePath)
    return NoteStoreFailure(fileName, L"not a usable file name or path");
  if (SaveDataFile(target, folder, box, mode, digest, places)) return true;
  NameStoreFailure(target);
  return false;
}

int CountTerminators(const std::wstring& folder, const std::wstring& fileName) {
  std::wstring path;
  if (!JoinPath(folder, fileName, path) || QueryPath(path) != PathKind::kFile) return -1;
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return -1;
  if (size.QuadPart == 0) return 0;
  if (size.QuadPart <= 2) return -1;
  std::vector<unsigned char> block(kCountBlock);
  std::uint64_t window = 0;  // the last five bytes
  std::uint64_t seen = 0;    // bytes after the mark
  std::uint64_t offset = 0;
  int count = 0;
  constexpr std::uint64_t kTerminator = 0x0D0A2E0D0Aull;  // CR LF "." CR LF
  constexpr std::uint64_t kMask = 0xFFFFFFFFFFull;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
      return -1;
    if (got == 0) break;
    size_t i = 0;
    if (offset == 0 && got >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF) i = 3;
    offset += got;
    for (; i < got; ++i) {
      const unsigned char c = block[i];
      if (c == 0) return -1;
      window = ((window << 8) | c) & kMask;
      ++seen;
      if (seen >= 5 && window == kTerminator && ++count > kMaxTerminators) return -1;
    }
  }
  if (count > 0) return seen >= 5 && window == kTerminator ? count : -1;
  return seen == 0 ? 0 : -1;
}

}  // namespace velmo
