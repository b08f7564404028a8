#pragma once
// A test hook called after every step that changes a file (write, flush, move, delete,
// folder creation). The crash test uses it to kill the process at each such point; in the
// program it stays empty.

namespace velmo {

using StoreFaultHook = void (*)(const char* point);

void SetStoreFaultHook(StoreFaultHook hook);
void StoreFaultPoint(const char* point);

}  // namespace velmo
