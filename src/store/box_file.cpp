#include "store/box_file.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "store/file_util.h"
#include "store/item_block.h"
#include "store/maildir.h"
#include "store/paths.h"

namespace velmo {
namespace {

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
        data_.resize(old);
        return false;
      }
      data_.resize(old + got);
      if (got == 0) end_ = true;
      return true;
    } catch (const std::bad_alloc&) {
      return false;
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

bool AddPlace(std::vector<StoredPlace>& places, const MailItem* item, std::uint64_t offset,
              size_t length) {
  try {
    places.push_back({item, offset, static_cast<std::uint32_t>(length)});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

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

enum class ItemResult { kNext, kStop, kFailed };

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
    // The header block never ends: keep its fields and stop here.
    out = ReadItemBlock(box, region, utf8);
    if (!out) return ItemResult::kFailed;
    RepairBodiless(*out);
    return ItemResult::kStop;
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
    if (items.size() >= static_cast<size_t>(kMaxBoxItems)) return false;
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
    }
    if (!terminated) break;
    pos = dot + 1;
  }
  if (pipeline && !stopped) digested = pipeline->Finish(*digest);
  pipeline.reset();
  FreeItems(box.Items);
  items.shrink_to_fit();
  box.Items = std::move(items);
  return true;
}

bool CopyLegacyFile(const std::wstring& path) {
  // Kept beside the file before its first conversion; a later legacy load copies again.
  return CopyFileW(path.c_str(), (path + L".back").c_str(), FALSE) != FALSE;
}

// digest (when given) receives the save-state digest if it could be made on the way;
// digested tells whether it was.
bool LoadDataFilePath(const std::wstring& path, MailBox& box, bool keepLegacyCopy,
                      Sha256Digest* digest, bool& digested,
                      std::vector<StoredPlace>* places = nullptr) {
  digested = false;
  const PathKind kind = QueryPath(path);
  if (kind == PathKind::kMissing || kind == PathKind::kDirectory) {
    FreeItems(box.Items);
    box.Items.clear();
    box.Items.shrink_to_fit();
    return true;
  }
  if (kind == PathKind::kError) return false;
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) >= g_sizeLimit)
    return false;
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
// target + ".bak".
bool KeepBackup(const std::wstring& folder, const std::wstring& target) {
  std::optional<TempFile> copy = CreatePrefixedTempFile(folder, L"vlb");
  if (!copy) return false;
  const bool copied = CopyIntoFlushed(target, copy->handle.Get());
  if (!copy->handle.Close() || !copied || !MoveReplacing(copy->path, target + L".bak")) {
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
      return false;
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
    if (writer.Written() >= g_sizeLimit) return false;
  }
  if (!writer.Finish()) return false;
  return !digest || hash.Finish(*digest);
}

bool CurrentFileTime(const StoreSettings& settings, const std::wstring& fileName,
                     const BoxLocation& location, FILETIME& time) {
  (void)settings;
  std::wstring path;
  if (location.perMessage) {
    std::wstring boxFolder;
    return JoinPath(location.folder, fileName, boxFolder) &&
           JoinPath(boxFolder, kIndexFileName, path) && LastWriteTimeOf(path, time);
  }
  return JoinPath(location.folder, fileName, path) && LastWriteTimeOf(path, time);
}

}  // namespace

void SetDataFileChunkSize(size_t bytes) { g_chunkSize = bytes < 1 ? 1 : bytes; }

void SetDataFileSizeLimit(std::uint64_t bytes) { g_sizeLimit = bytes; }

bool LoadDataFileAt(const std::wstring& folder, const std::wstring& fileName, MailBox& box,
                    bool keepLegacyCopy) {
  std::wstring path;
  if (!IsPlainFileName(fileName) || !JoinPath(folder, fileName, path)) return false;
  bool digested = false;
  return LoadDataFilePath(path, box, keepLegacyCopy, nullptr, digested);
}

bool SaveDataFileAt(const std::wstring& folder, const std::wstring& fileName, const MailBox& box,
                    int mode, Sha256Digest* digest, std::vector<StoredPlace>* places) {
  std::wstring target;
  if (!IsPlainFileName(fileName) || !JoinPath(folder, fileName, target) ||
      target.size() > kMaxDataFilePath)
    return false;
  if (mode == kSaveNoFile) {
    if (QueryPath(target) == PathKind::kDirectory) return false;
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
  if ((kind != PathKind::kMissing && !keep) || (keep && !KeepBackup(folder, target)) ||
      !MoveReplacing(temp->path, target)) {
    DeleteIfPresent(temp->path);
    return false;
  }
  return true;
}

bool BoxContentDigest(const MailBox& box, int mode, Sha256Digest& out, int count) {
  try {
    Sha256 hash;
    std::string header;
    const size_t limit =
        count < 0 ? box.Items.size() : std::min(box.Items.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < limit; ++i)
      if (box.Items[i]) HashItemBlock(*box.Items[i], mode == kSaveBodies, hash, header);
    return hash.Finish(out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool BoxFileTime(const StoreSettings& settings, const std::wstring& fileName, FILETIME& time) {
  BoxLocation location;
  return ResolveBoxLocation(settings, fileName, false, location) &&
         CurrentFileTime(settings, fileName, location, time);
}

void RecordSaveState(const StoreSettings& settings, const std::wstring& fileName, MailBox& box,
                     int mode, const Sha256Digest* digest) {
  BoxSaveState& state = box.SaveState;
  state.Valid = 0;
  std::vector<StoredPlace>().swap(state.Places);
  if (!IsValidDataFileName(fileName) || fileName.size() >= kSaveStateFileNameSize) return;
  BoxLocation location;
  if (!ResolveBoxLocation(settings, fileName, false, location) ||
      location.storeName.size() >= kSaveStateStoreNameSize)
    return;
  Sha256Digest computed{};
  if (!digest) {
    if (!BoxContentDigest(box, mode, computed)) return;
    digest = &computed;
  }
  FILETIME time{};
  if (!CurrentFileTime(settings, fileName, location, time)) return;
  try {
    state.FileName = fileName;
    state.StoreName = location.storeName;
  } catch (const std::bad_alloc&) {
    return;
  }
  state.Digest = *digest;
  state.LastWrite = time;
  state.SaveMode = mode;
  state.Valid = 1;
}

bool KeepsItemPlaces(const std::wstring& fileName) { return fileName == kSendBoxFileName; }

void AdoptPlaces(MailBox& box, std::vector<StoredPlace>& places) {
  BoxSaveState& state = box.SaveState;
  if (!state.Valid || places.empty()) return;
  std::sort(places.begin(), places.end(), [](const StoredPlace& a, const StoredPlace& b) {
    return std::less<const MailItem*>()(a.item, b.item);
  });
  state.Places.swap(places);
  state.PlacesTime = state.LastWrite;
}

bool LoadBox(const std::wstring& fileName, MailBox& box) {
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!IsPlainFileName(fileName) || !ResolveBoxLocation(settings, fileName, true, location))
    return false;
  bool ok = false;
  Sha256Digest digest{};
  bool digested = false;
  std::wstring path;
  std::vector<StoredPlace> places;
  std::vector<StoredPlace>* wanted = KeepsItemPlaces(fileName) ? &places : nullptr;
  if (location.perMessage) {
    ok = JoinPath(location.folder, fileName, path) && StoreLoadBox(path, box, true, wanted);
  } else {
    ok = JoinPath(location.folder, fileName, path) &&
         LoadDataFilePath(path, box, true, &digest, digested, wanted);
  }
  if (!ok) return false;
  RecordSaveState(settings, fileName, box, kSaveBodies, digested ? &digest : nullptr);
  AdoptPlaces(box, places);
  return true;
}

bool SaveBox(const std::wstring& fileName, MailBox& box, int mode) {
  if (mode < kSaveNoFile || mode > kSaveBodies) return false;
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!IsPlainFileName(fileName) || !ResolveBoxLocation(settings, fileName, true, location))
    return false;
  Sha256Digest digest{};
  std::vector<StoredPlace> places;
  std::vector<StoredPlace>* wanted = KeepsItemPlaces(fileName) ? &places : nullptr;
  if (location.perMessage) {
    std::wstring boxFolder;
    if (!JoinPath(location.folder, fileName, boxFolder) ||
        !StoreSaveBox(boxFolder, box, mode, &digest, wanted))
      return false;
  } else if (!SaveDataFileAt(location.folder, fileName, box, mode, &digest, wanted)) {
    return false;
  }
  RecordSaveState(settings, fileName, box, mode, &digest);
  AdoptPlaces(box, places);
  return true;
}

bool SaveBoxIfChanged(const std::wstring& fileName, MailBox& box, int mode) {
  const StoreSettings& settings = CurrentStoreSettings();
  const BoxSaveState& state = box.SaveState;
  BoxLocation location;
  FILETIME time{};
  Sha256Digest digest{};
  if (state.Valid && state.SaveMode == mode && state.FileName == fileName &&
      ResolveBoxLocation(settings, fileName, false, location) &&
      state.StoreName == location.storeName &&
      CurrentFileTime(settings, fileName, location, time) && SameFileTime(time, state.LastWrite) &&
      BoxContentDigest(box, mode, digest) && digest == state.Digest)
    return true;
  return SaveBox(fileName, box, mode);
}

}  // namespace velmo
