#pragma once
// A test program's allocator that catches reads after free. While a GuardedHeap scope is
// alive, every operator new of the process gets pages of its own, and operator delete makes
// those pages inaccessible instead of reusing them: a holder that reads an item after it was
// freed faults at once: the test program reports it and ends with code 3. Outside a scope the
// allocator is malloc and free. Linking this file replaces the program's operator new/delete.
#include <cstddef>

namespace velmo::test {

class GuardedHeap {
 public:
  GuardedHeap();
  ~GuardedHeap();
  GuardedHeap(const GuardedHeap&) = delete;
  GuardedHeap& operator=(const GuardedHeap&) = delete;

  // Blocks freed inside the guarded pages since the process started.
  static size_t FreedBlocks();
  // The pointer lies in a block that was freed while guarded.
  static bool IsFreed(const void* pointer);
};

}  // namespace velmo::test
