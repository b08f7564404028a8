#pragma once
// Why the last storage call of this thread failed, for the log and the console tool: "what
// failed: system error text", e.g. "move C:\data\vlm1.tmp to C:\data\MailBox0.dat: アクセス
// が拒否されました。". The user sees the short message of the caller; this is the detail.
#include <string>
#include <string_view>

namespace velmo {

// Empty when nothing failed since the last ClearStoreError().
const std::wstring& LastStoreError();
void ClearStoreError();

// Records what failed with the system's text for GetLastError() (read at once); false, so
// that a failure can be returned through it.
bool NoteStoreFailure(std::wstring_view what);
// Records what failed and why, in words of the storage layer; false as above.
bool NoteStoreFailure(std::wstring_view what, std::wstring_view why);
// After a failed call on a box: names the box in front of the detail unless it is named
// already (or records it alone when no detail was noted).
void NameStoreFailure(std::wstring_view box);

// The system's text for an error code, without the final line break; "error N" when the
// system has none.
std::wstring SystemErrorText(unsigned long code);

}  // namespace velmo
