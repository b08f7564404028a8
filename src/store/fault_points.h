#pragma once
// A test hook called after every step that changes a file (write, flush, move, delete,
// folder creation). The crash test uses it to kill the process at each such point; a test of
// a full disk answers true at a "write" to make that write fail as a full disk would. In the
// program it stays empty.

namespace velmo {

using StoreFaultHook = bool (*)(const char* point);

void SetStoreFaultHook(StoreFaultHook hook);
// True when the hook wants this step to fail (only a "write" honours it).
bool StoreFaultPoint(const char* point);

}  // namespace velmo
