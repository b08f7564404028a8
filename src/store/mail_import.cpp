#include "store/mail_import.h"

#include <algorithm>
#include <initializer_list>
#include <new>

#include "core/box_list.h"
#include "core/header_access.h"
#include "core/item_parse.h"
#include "core/thread_order.h"
#include "mime/codepage.h"
#include "mime/date.h"
#include "store/file_util.h"
#include "store/mbox_reader.h"
#include "store/messages.h"

namespace velmo {
namespace {

constexpr size_t kReadBlock = 1u << 20;

bool IsFieldNameByte(unsigned char c) { return c > 32 && c < 127 && c != ':'; }

bool EndsWithNoCase(const std::wstring& text, std::wstring_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsNoCase(std::wstring_view(text).substr(text.size() - suffix.size()), suffix);
}

std::uint64_t ItemBytes(const MailItem& item) {
  // The header block is small beside the body; 1 KiB stands for it.
  return (item.Body ? item.Body->size() : 0) + 1024;
}

std::optional<std::uint64_t> FileSizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Reads up to kReadBlock bytes; false on a read error.
bool ReadBlock(HANDLE file, std::string& block) {
  block.resize(kReadBlock);
  DWORD got = 0;
  if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) return false;
  block.resize(got);
  return true;
}

std::uint64_t NowFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

std::wstring FillNumbers(std::wstring_view pattern, std::initializer_list<std::uint64_t> numbers) {
  std::wstring text;
  auto next = numbers.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == L"%d" && next != numbers.end()) {
      text += std::to_wstring(*next++);
      ++i;
    } else {
      text.push_back(pattern[i]);
    }
  }
  return text;
}

std::wstring ImportDamage(std::string_view text) {
  if (text.find_first_not_of("\r\n") == std::string_view::npos) return store_msg::kImportEmpty;
  size_t name = 0;
  while (name < text.size() && IsFieldNameByte(static_cast<unsigned char>(text[name]))) ++name;
  if (name == 0 || name >= text.size() || text[name] != ':') return store_msg::kImportNoHeader;
  const size_t end = text.find("\r\n\r\n");
  const std::string_view header = text.substr(0, end);
  if (header.find('\0') != std::string_view::npos) return store_msg::kImportBadHeader;
  return {};
}

std::uint64_t ArrivalTimeOfDate(std::string_view rawDate) {
  const auto local = ParseMessageDate(rawDate);
  if (!local) return 0;
  SYSTEMTIME localTime{};
  localTime.wYear = static_cast<WORD>(local->year);
  localTime.wMonth = static_cast<WORD>(local->month);
  localTime.wDay = static_cast<WORD>(local->day);
  localTime.wHour = static_cast<WORD>(local->hour);
  localTime.wMinute = static_cast<WORD>(local->minute);
  localTime.wSecond = static_cast<WORD>(local->second);
  SYSTEMTIME utc{};
  FILETIME time{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utc) ||
      !SystemTimeToFileTime(&utc, &time))
    return 0;
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool AcceptsImport(const MailBox& box, int index) {
  return index == kSaveBoxIndex || (index >= kFirstAccountIndex && box.ReceiveProtocol != 1);
}

std::vector<std::wstring> ImportFileList(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> files;
  for (const std::wstring& path : paths) {
    if (QueryPath(path) != PathKind::kDirectory) {
      files.push_back(path);
      continue;
    }
    std::wstring folder = path;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = data.cFileName;
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && EndsWithNoCase(name, L".eml"))
        found.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(found.begin(), found.end());
    for (const std::wstring& name : found) files.push_back(folder + name);
  }
  return files;
}

MailImporter::MailImporter(MailBox& box, const ImportOptions& options, ImportProgress progress)
    : box_(box), options_(options), progress_(std::move(progress)) {
  for (const ItemPtr& item : box_.Items) {
    if (!item) continue;
    boxBytes_ += ItemBytes(*item);
    if (options_.skipDuplicates && item->MessageId) ids_.insert(*item->MessageId);
  }
}

bool MailImporter::Progress(const std::wstring& file, std::uint64_t done, std::uint64_t size) {
  if (!progress_) return true;
  ImportStatus status;
  status.file = &file;
  status.fileDone = done;
  status.fileSize = size;
  status.fileIndex = fileIndex_;
  status.fileCount = fileCount_;
  status.imported = report_.imported;
  if (progress_(status)) return true;
  report_.cancelled = true;
  return false;
}

void MailImporter::Problem(std::wstring_view file, int number, std::uint64_t offset,
                           std::wstring reason) {
  if (report_.problems.size() < kMaxImportProblems)
    report_.problems.push_back({std::wstring(file), number, offset, std::move(reason)});
}

MailImporter::Outcome MailImporter::AddStored(std::string text, std::wstring_view file, int number,
                                              std::uint64_t offset) {
  const std::wstring damage = ImportDamage(text);
  if (!damage.empty()) {
    ++report_.damaged;
    Problem(file, number, offset, damage);
    return Outcome::kDamaged;
  }
  std::wstring id;
  if (options_.skipDuplicates) {
    if (const auto raw = HeaderRaw(text, "Message-Id:")) {
      id = FromSystem(FirstAngleId(*raw));
      if (!id.empty() && ids_.count(id)) {
        ++report_.duplicates;
        return Outcome::kDuplicate;
      }
    }
  }
  if (box_.ItemCount() >= kMaxBoxItems || boxBytes_ + text.size() > kMaxImportBoxBytes) {
    report_.boxFull = true;
    return Outcome::kStop;
  }
  try {
    auto item = std::make_unique<MailItem>();
    ParseItemHeader(*item, text, static_cast<std::int64_t>(text.size()), false);
    if (!item->Body) {
      item->Body.emplace();
      item->Status = item->Mark = kItemUnread;
    }
    item->Download = 1;
    const auto date = HeaderRaw(text, "Date:");
    item->ReceivedAt = date ? ArrivalTimeOfDate(*date) : 0;
    if (item->ReceivedAt == 0) item->ReceivedAt = NowFileTime();
    std::string().swap(text);
    if (box_.Items.size() == box_.Items.capacity())
      box_.Items.reserve(std::max<size_t>(64, box_.Items.size() * 2));
    const std::uint64_t bytes = ItemBytes(*item);
    if (!AppendItem(box_, std::move(item))) {
      report_.boxFull = true;
      return Outcome::kStop;
    }
    boxBytes_ += bytes;
    if (!id.empty()) ids_.insert(std::move(id));
  } catch (const std::bad_alloc&) {
    report_.outOfMemory = true;
    return Outcome::kStop;
  } catch (const std::length_error&) {
    report_.outOfMemory = true;
    return Outcome::kStop;
  }
  ++report_.imported;
  return Outcome::kAdded;
}

bool MailImporter::ImportMbox(const std::wstring& path, HANDLE file, std::uint64_t size,
                              std::string block) {
  MboxSplitter splitter;
  bool stop = false;
  std::uint64_t done = 0;
  const MboxSplitter::Sink sink = [&](MboxMessage& message) {
    if (message.tooLarge) {
      ++report_.damaged;
      Problem(path, message.number, message.offset, store_msg::kImportTooLarge);
    } else if (AddStored(std::move(message.text), path, message.number, message.offset) ==
               Outcome::kStop) {
      stop = true;
      return false;
    }
    if (!Progress(path, done, size)) {
      stop = true;
      return false;
    }
    return true;
  };
  for (;;) {
    done += block.size();
    if (!splitter.Feed(block, sink) || stop) return false;
    if (block.empty()) break;
    if (!ReadBlock(file, block)) {
      ++report_.unreadableFiles;
      Problem(path, 0, done, store_msg::kImportUnreadable);
      break;
    }
    if (block.empty()) break;
  }
  return splitter.Finish(sink) && !stop;
}

bool MailImporter::ImportEml(const std::wstring& path, HANDLE file, std::uint64_t size,
                             std::string first) {
  if (size > kMaxImportMessageBytes) {
    ++report_.damaged;
    Problem(path, 0, 0, store_msg::kImportTooLarge);
    return Progress(path, size, size);
  }
  std::string bytes;
  try {
    bytes = std::move(first);
    bytes.resize(static_cast<size_t>(size));
    const size_t have = std::min(bytes.size(), static_cast<size_t>(kReadBlock));
    if (bytes.size() > have && !ReadExactly(file, bytes.data() + have, bytes.size() - have)) {
      ++report_.unreadableFiles;
      Problem(path, 0, 0, store_msg::kImportUnreadable);
      return Progress(path, size, size);
    }
    std::string stored = StoredFormOfFile(bytes);
    std::string().swap(bytes);
    if (AddStored(std::move(stored), path, 0, 0) == Outcome::kStop) return false;
  } catch (const std::bad_alloc&) {
    report_.outOfMemory = true;
    return false;
  }
  return Progress(path, size, size);
}

bool MailImporter::ImportFile(const std::wstring& path) {
  FileHandle file = OpenForReading(path);
  std::optional<std::uint64_t> size;
  std::string first;
  if (!file.Valid() || !(size = FileSizeOf(file.Get())) || !ReadBlock(file.Get(), first)) {
    ++report_.unreadableFiles;
    Problem(path, 0, 0, store_msg::kImportUnreadable);
    return Progress(path, 0, 0);
  }
  if (LooksLikeMbox(first)) return ImportMbox(path, file.Get(), *size, std::move(first));
  return ImportEml(path, file.Get(), *size, std::move(first));
}

void MailImporter::ImportFiles(const std::vector<std::wstring>& files) {
  fileCount_ = static_cast<int>(files.size());
  for (fileIndex_ = 0; fileIndex_ < fileCount_; ++fileIndex_)
    if (!ImportFile(files[static_cast<size_t>(fileIndex_)])) break;
  InvalidateThreadOrder(box_.Items);
}

std::wstring ImportProblemLine(const ImportProblem& problem) {
  std::wstring line = problem.file;
  if (problem.number > 0)
    line += FillNumbers(store_msg::kImportPlace,
                        {static_cast<std::uint64_t>(problem.number), problem.offset});
  return line + L": " + problem.reason;
}

std::wstring ImportSummary(const ImportReport& report) {
  std::wstring text =
      FillNumbers(store_msg::kImportedCount, {static_cast<std::uint64_t>(report.imported)});
  if (report.duplicates > 0)
    text += L"\n" + FillNumbers(store_msg::kImportDuplicates,
                                {static_cast<std::uint64_t>(report.duplicates)});
  if (report.damaged > 0)
    text += L"\n" +
            FillNumbers(store_msg::kImportDamaged, {static_cast<std::uint64_t>(report.damaged)});
  if (report.unreadableFiles > 0)
    text += L"\n" + FillNumbers(store_msg::kImportUnreadableFiles,
                                {static_cast<std::uint64_t>(report.unreadableFiles)});
  if (report.cancelled) text += std::wstring(L"\n") + store_msg::kImportCancelled;
  if (report.boxFull) text += std::wstring(L"\n") + store_msg::kImportBoxFull;
  if (report.outOfMemory) text += std::wstring(L"\n") + store_msg::kImportOutOfMemory;
  for (const ImportProblem& problem : report.problems) text += L"\n" + ImportProblemLine(problem);
  return text;
}

}  // namespace velmo
