#pragma once
// Mail brought in from other programs: .eml files, folders of them and mbox files become
// items of a box as received mail does. The box is only changed in memory; it is saved as
// every box is.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/mail_box.h"

namespace velmo {

// The data file must stay below the 2 GiB that a box load accepts.
inline constexpr std::uint64_t kMaxImportBoxBytes = 1536ull * 1024 * 1024;
// Problems listed one by one; further ones are only counted.
inline constexpr size_t kMaxImportProblems = 1000;

struct ImportOptions {
  bool skipDuplicates = false;  // a message whose Message-Id the box holds is passed over
};

// A message that could not be taken, and where it was.
struct ImportProblem {
  std::wstring file;
  int number = 0;            // position of the message in an mbox file (1 = first); 0: .eml
  std::uint64_t offset = 0;  // byte offset of its "From " line
  std::wstring reason;
};

struct ImportReport {
  int imported = 0;
  int duplicates = 0;
  int damaged = 0;  // messages passed over (listed in problems)
  int unreadableFiles = 0;
  std::vector<ImportProblem> problems;
  bool cancelled = false;
  bool boxFull = false;
  bool outOfMemory = false;
};

struct ImportStatus {
  const std::wstring* file = nullptr;
  std::uint64_t fileDone = 0, fileSize = 0;
  int fileIndex = 0, fileCount = 0;
  int imported = 0;
};
// Asked after each message and each block read; false cancels (what was taken stays).
using ImportProgress = std::function<bool(const ImportStatus& status)>;

// Mail can be brought into the save box and POP3 accounts; an IMAP account's box mirrors its
// server folder, whose next check would drop messages the server does not hold.
bool AcceptsImport(const MailBox& box, int index);

// The files a set of paths names: a file stands for itself, a folder for its ".eml" files
// in name order.
std::vector<std::wstring> ImportFileList(const std::vector<std::wstring>& paths);

class MailImporter {
 public:
  MailImporter(MailBox& box, const ImportOptions& options, ImportProgress progress);
  // One message in the stored form (CR LF lines, dot-stuffed).
  enum class Outcome { kAdded, kDuplicate, kDamaged, kStop };
  Outcome AddStored(std::string text, std::wstring_view file, int number, std::uint64_t offset);
  // An .eml or an mbox file (told apart by its first line). False once the import stops.
  bool ImportFile(const std::wstring& path);
  // Every file of the list; the thread order of the box is marked for rebuilding.
  void ImportFiles(const std::vector<std::wstring>& files);
  const ImportReport& Report() const { return report_; }

 private:
  bool Progress(const std::wstring& file, std::uint64_t done, std::uint64_t size);
  void Problem(std::wstring_view file, int number, std::uint64_t offset, std::wstring reason);
  bool ImportMbox(const std::wstring& path, HANDLE file, std::uint64_t size, std::string first);
  bool ImportEml(const std::wstring& path, HANDLE file, std::uint64_t size, std::string first);

  MailBox& box_;
  ImportOptions options_;
  ImportProgress progress_;
  ImportReport report_;
  std::unordered_set<std::wstring> ids_;
  std::uint64_t boxBytes_ = 0;
  int fileIndex_ = 0, fileCount_ = 0;
};

// What is wrong with a message in the stored form; empty when it can be taken.
std::wstring ImportDamage(std::string_view text);

// FILETIME count of a raw Date value; 0 when it cannot be read.
std::uint64_t ArrivalTimeOfDate(std::string_view rawDate);

// "ファイル名 (3 通目、位置 1234): 理由" and the like, one line per problem.
std::wstring ImportProblemLine(const ImportProblem& problem);
// The pattern with each "%d" replaced by the next number.
std::wstring FillNumbers(std::wstring_view pattern, std::initializer_list<std::uint64_t> numbers);
// The summary shown after an import.
std::wstring ImportSummary(const ImportReport& report);

}  // namespace velmo
