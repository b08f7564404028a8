#pragma once
// Makes operator new fail on demand inside this test program, to check what the code does
// when memory runs out.
#include <cstddef>

namespace velmo::testing {

// While alive, allocations after the first `allowed` ones throw std::bad_alloc.
class FailAllocations {
 public:
  explicit FailAllocations(long allowed);
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
  // How many allocations were refused so far.
  long refused() const;
};

}  // namespace velmo::testing
