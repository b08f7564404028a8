#pragma once
// Switching all mail between the mailbox data files and the per-message store: a new store
// folder is filled, every copy is read back and compared, and only then is the new store
// recorded. The old files stay where they were. (The user's command with its progress
// window and questions: ui/migration_command.h.)
#include <functional>
#include <string>

#include "core/box_list.h"
#include "store/data_file.h"

namespace velmo {

// Step names (internal); StepDisplayText gives the text the user sees.
inline constexpr wchar_t kStepOpenSourceName[] = L"Open source storage";
inline constexpr wchar_t kStepCreateDestinationName[] = L"Create destination storage";
inline constexpr wchar_t kStepEnumerateName[] = L"Enumerate source mailboxes";
inline constexpr wchar_t kStepReadSourceName[] = L"Read and validate source mailbox";
inline constexpr wchar_t kStepWriteDestinationName[] = L"Write destination";
inline constexpr wchar_t kStepReadDestinationIndexName[] = L"Read destination index and bodies";
inline constexpr wchar_t kStepReadDestinationDatName[] = L"Read destination .dat";
inline constexpr wchar_t kStepCompareName[] = L"Compare message count, bodies and status";
inline constexpr wchar_t kStepRecordName[] = L"Record the new storage";

std::wstring StepDisplayText(const std::wstring& step);

// Called when a step begins: the step name and the box file name (empty for the storage
// as a whole).
using MigrationProgress = std::function<void(const std::wstring& step, const std::wstring& name)>;

// Same Mark, Status and body (null = empty) for every item, and no extra item in the copy.
bool SameContent(const MailBox& source, const MailBox& copy);
bool CopyAndVerifyBox(bool toPerMessage, const std::wstring& destination,
                      const std::wstring& fileName, MailBox& box, std::wstring& currentStep,
                      const MigrationProgress& progress);
// Copies every box (stale files found in the storage first, then the box list from memory)
// into a new store; false at the first failure with the box and the step in currentName
// and currentStep.
bool CopyAllBoxes(bool toPerMessage, const BoxList& boxes, int count, std::wstring& newStoreName,
                  std::wstring& currentName, std::wstring& currentStep,
                  const MigrationProgress& progress);

// Where a switched storage is written down (the settings file). Storage knows nothing of
// the settings; the caller passes the real record.
class StoreRecord {
 public:
  virtual ~StoreRecord() = default;
  // Writes the new choice down; false when it could not be written, and then the previous
  // choice must stay in force wherever the record mirrored it.
  virtual bool Record(const std::wstring& storeName, int maildirMode) = 0;
};

// Where a switch ended.
enum class SwitchResult { kCopyFailed, kRecordFailed, kDone };
struct SwitchReport {
  std::wstring newStore;
  // At kCopyFailed: the box (empty for the storage as a whole) and the step that failed.
  std::wstring currentName;
  std::wstring currentStep;
};
// The storage kind switch as a whole: copies every box into a new store (CopyAllBoxes),
// makes it the one in force in CurrentStoreSettings() and records it; when recording fails
// the previous store is put back in force. progress also hears kStepRecordName before the
// record is written.
SwitchResult SwitchStorage(bool toPerMessage, const BoxList& boxes, StoreRecord& record,
                           const MigrationProgress& progress, SwitchReport& report);

}  // namespace velmo
