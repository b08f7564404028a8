#pragma once
// Switching all mail between the mailbox data files and the per-message store: a new store
// folder is filled, every copy is read back and compared, and only then is the new store
// recorded. The old files stay where they were.
#include <windows.h>

#include <functional>
#include <string>

#include "core/box_list.h"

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

std::wstring StepDisplayText(const std::wstring& step);

// Called when a step begins: the step name and the box file name (empty for the storage
// as a whole).
using MigrationProgress = std::function<void(const std::wstring& step, const std::wstring& name)>;

// Terminator lines (CR LF "." CR LF) of a data file, or -1 when the file is not a sound
// data file.
int CountTerminators(const std::wstring& folder, const std::wstring& fileName);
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

// What the command needs from the layers above.
struct MigrationHooks {
  BoxList* boxes = nullptr;
  // A receive, send or execution run, an IMAP transfer or the shutdown is in progress.
  std::function<bool()> busy;
  // The data folder setting was changed for the next start.
  std::function<bool()> dataFolderChangePending;
  std::function<void()> stopPushWorkers;
  // Mirrors the storage choice into the settings record.
  std::function<void(const std::wstring& storeName, int maildirMode)> applyStore;
  // Writes the settings file in protected mode.
  std::function<bool()> writeSettings;
};
MigrationHooks& CurrentMigrationHooks();

// The "メールの保存形式..." command.
void MigrateStorage(HWND window);

}  // namespace velmo
