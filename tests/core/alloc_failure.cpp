/*
 * Replaces the program's global operator new and delete with versions built on malloc and free. A
 * FailAllocations object switches refusals on for the current thread through three thread-local
 * variables that Allocate reads on each call.
 */
#include "alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {

// Test threads only; gtest runs the tests on one thread.
thread_local bool failing = false;
thread_local long remaining = 0;
thread_local long refusedCount = 0;

void* Allocate(std::size_t size) {
  if (failing) {
    if (remaining <= 0) {
      ++refusedCount;
      throw std::bad_alloc();
    }
    --remaining;
  }
  // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velmo::testing {

FailAllocations::FailAllocations(long allowed) {
  remaining = allowed;
  refusedCount = 0;
  failing = true;
}

FailAllocations::~FailAllocations() { failing = false; }

long FailAllocations::refused() const { return refusedCount; }

}  // namespace velmo::testing
