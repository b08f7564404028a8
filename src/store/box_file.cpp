#include "store/box_file.h"

#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "store/file_util.h"
#include "store/item_block.h"
#include "store/maildir.h"
#include "store/paths.h"

namespace velmo {
namespace {

// The data file path (folder + name) must stay below this length.
constexpr size_t kMaxDataFilePath = 250;

// The whole file in pages of its own, so that the part already turned into items can be
// given back while the rest is still being read: a large box then needs little more than
// its own size in memory.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool Read(HANDLE file, size_t size) {
    size_ = size;
    if (size == 0) return true;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    return base_ && ReadExactly(file, base_, size);
  }
  std::string_view View() const { return std::string_view(base_, size_); }
  // Decommits the whole pages below offset.
  void ReleaseBefore(size_t offset) {
    constexpr size_t kStep = 4 << 20;
    const size_t page = offset & ~static_cast<size_t>(0xFFFF);
    if (page < released_ + kStep) return;
    VirtualFree(base_ + released_, page - released_, MEM_DECOMMIT);
    released_ = page;
  }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

size_t SkipLineEnds(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  return pos;
}

// Position after the terminator line that starts at dot.
size_t AfterTerminator(std::string_view text, size_t dot) { return SkipLineEnds(text, dot + 1); }

// Items: every terminator line ends one; non-empty text after the last is one more.
size_t CountItems(std::string_view text) {
  size_t count = 0;
  size_t pos = SkipLineEnds(text, 0);
  while (pos < text.size()) {
    const size_t dot = FindDotLine(text, pos);
    ++count;
    if (dot == std::string_view::npos) break;
    pos = AfterTerminator(text, dot);
  }
  return count;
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

// Hashes the items' blocks on a second thread while the loader is still building the next
// ones: the digest of a large box then costs little more than its parsing. The worker only
// reads items the loader has published and no longer touches.
class ParallelDigest {
 public:
  explicit ParallelDigest(const std::vector<ItemPtr>& items) : items_(items) {
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread: the caller hashes afterwards.
    }
  }
  ~ParallelDigest() { Stop(); }
  ParallelDigest(const ParallelDigest&) = delete;
  ParallelDigest& operator=(const ParallelDigest&) = delete;

  void Publish(size_t done) { published_.store(done, std::memory_order_release); }
  // Waits for the worker; true with the digest when it hashed everything published.
  bool Finish(size_t total, Sha256Digest& digest) {
    if (!worker_.joinable()) return false;
    Publish(total);
    finished_.store(true, std::memory_order_release);
    worker_.join();
    return ok_ && hashed_ == total && hash_.Finish(digest);
  }

 private:
  void Stop() {
    if (!worker_.joinable()) return;
    abort_.store(true, std::memory_order_release);
    worker_.join();
  }
  void Run() {
    std::string header;
    try {
      for (;;) {
        const size_t available = published_.load(std::memory_order_acquire);
        if (hashed_ < available) {
          const MailItem* item = items_[hashed_].get();
          if (item) HashItemBlock(*item, true, hash_, header);
          ++hashed_;
          continue;
        }
        if (abort_.load(std::memory_order_acquire)) return;
        if (finished_.load(std::memory_order_acquire) &&
            hashed_ >= published_.load(std::memory_order_acquire))
          return;
        std::this_thread::yield();
      }
    } catch (const std::bad_alloc&) {
      ok_ = false;
    }
  }

  const std::vector<ItemPtr>& items_;
  Sha256 hash_;
  std::thread worker_;
  std::atomic<size_t> published_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> abort_{false};
  size_t hashed_ = 0;
  bool ok_ = true;
};

bool ParseItems(FileBytes& bytes, size_t start, bool utf8, MailBox& box, Sha256Digest* digest,
                bool& digested) {
  digested = false;
  const std::string_view text = bytes.View();
  const size_t count = CountItems(text.substr(start));
  if (count > static_cast<size_t>(kMaxBoxItems)) return false;
  std::vector<ItemPtr> items;
  items.resize(count);
  std::optional<ParallelDigest> parallel;
  if (digest && count > 64) parallel.emplace(items);
  size_t done = 0;
  size_t pos = SkipLineEnds(text, start);
  for (size_t i = 0; i < count && pos < text.size(); ++i) {
    const size_t dot = FindDotLine(text, pos);
    const size_t end = dot == std::string_view::npos ? text.size() : dot;
    const std::string_view region = text.substr(pos, end - pos);
    size_t headerEnd = std::string_view::npos;
    size_t bodyStart = 0;
    if (region.substr(0, 2) == "\r\n") {
      headerEnd = 0;
      bodyStart = 2;
    } else {
      const size_t blank = region.find("\r\n\r\n");
      if (blank != std::string_view::npos) {
        headerEnd = blank + 4;
        bodyStart = blank + 4;
      }
    }
    if (headerEnd == std::string_view::npos) {
      // The header block never ends: keep its fields and stop here.
      items[i] = ReadItemBlock(box, region, utf8);
      if (!items[i]) return false;
      RepairBodiless(*items[i]);
      done = i + 1;
      break;
    }
    items[i] = ReadItemBlock(box, region.substr(0, headerEnd), utf8);
    if (!items[i]) return false;
    size_t bodyEnd = region.size();
    if (dot != std::string_view::npos) {
      if (bodyEnd >= 2 && region.substr(bodyEnd - 2) == "\r\n")
        bodyEnd -= 2;
      else if (bodyEnd >= 1 && region[bodyEnd - 1] == '\n')
        bodyEnd -= 1;
    }
    if (bodyEnd > bodyStart) {
      try {
        items[i]->Body.emplace(region.substr(bodyStart, bodyEnd - bodyStart));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    RepairBodiless(*items[i]);
    done = i + 1;
    if (parallel) parallel->Publish(done);
    if (dot == std::string_view::npos) break;
    pos = AfterTerminator(text, dot);
    bytes.ReleaseBefore(pos);
  }
  if (parallel) digested = parallel->Finish(count, *digest);
  parallel.reset();
  FreeItems(box.Items);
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
                      Sha256Digest* digest, bool& digested) {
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
      static_cast<std::uint64_t>(size.QuadPart) >= kMaxWholeFile)
    return false;
  FileBytes bytes;
  if (!bytes.Read(file.Get(), static_cast<size_t>(size.QuadPart))) return false;
  file.Close();
  const std::string_view text = bytes.View();
  const bool utf8 = text.substr(0, 3) == kUtf8Mark;
  if (!utf8 && !text.empty() && keepLegacyCopy && !CopyLegacyFile(path)) return false;
  return ParseItems(bytes, utf8 ? 3 : 0, utf8, box, digest, digested);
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

bool WriteBoxFile(HANDLE file, const MailBox& box, int mode, Sha256Digest* digest) {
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
    if (!writer.Write(header)) return false;
    if (digest) hash.Update(header);
    bool ok = true;
    ForEachBodyPiece(BlockBody(*item, withBody), [&](std::string_view piece) {
      ok = writer.Write(piece) && ok;
      if (digest) hash.Update(piece);
    });
    if (!ok || !writer.Write(kItemTerminator)) return false;
    if (digest) hash.Update(kItemTerminator);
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

bool LoadDataFileAt(const std::wstring& folder, const std::wstring& fileName, MailBox& box,
                    bool keepLegacyCopy) {
  std::wstring path;
  if (!IsPlainFileName(fileName) || !JoinPath(folder, fileName, path)) return false;
  bool digested = false;
  return LoadDataFilePath(path, box, keepLegacyCopy, nullptr, digested);
}

bool SaveDataFileAt(const std::wstring& folder, const std::wstring& fileName, const MailBox& box,
                    int mode, Sha256Digest* digest) {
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
  const bool written = WriteBoxFile(temp->handle.Get(), box, mode, digest);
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
    const size_t limit = count < 0 ? box.Items.size()
                                   : std::min(box.Items.size(), static_cast<size_t>(count));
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

bool LoadBox(const std::wstring& fileName, MailBox& box) {
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!IsPlainFileName(fileName) || !ResolveBoxLocation(settings, fileName, true, location))
    return false;
  bool ok = false;
  Sha256Digest digest{};
  bool digested = false;
  std::wstring path;
  if (location.perMessage) {
    ok = JoinPath(location.folder, fileName, path) && StoreLoadBox(path, box, true);
  } else {
    ok = JoinPath(location.folder, fileName, path) &&
         LoadDataFilePath(path, box, true, &digest, digested);
  }
  if (ok) RecordSaveState(settings, fileName, box, kSaveBodies, digested ? &digest : nullptr);
  return ok;
}

bool SaveBox(const std::wstring& fileName, MailBox& box, int mode) {
  if (mode < kSaveNoFile || mode > kSaveBodies) return false;
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!IsPlainFileName(fileName) || !ResolveBoxLocation(settings, fileName, true, location))
    return false;
  Sha256Digest digest{};
  if (location.perMessage) {
    std::wstring boxFolder;
    if (!JoinPath(location.folder, fileName, boxFolder) ||
        !StoreSaveBox(boxFolder, box, mode, &digest))
      return false;
  } else if (!SaveDataFileAt(location.folder, fileName, box, mode, &digest)) {
    return false;
  }
  RecordSaveState(settings, fileName, box, mode, &digest);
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
