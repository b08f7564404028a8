#include "support/guarded_heap.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace velmo::test {
namespace {

constexpr size_t kPage = 4096;
// Address space only; pages are committed as blocks need them.
constexpr size_t kRegionBytes = sizeof(void*) == 8 ? size_t{1} << 30 : size_t{96} << 20;
constexpr size_t kRegionPages = kRegionBytes / kPage;

std::atomic<int> g_scopes{0};
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::uint8_t* g_region = nullptr;
size_t g_nextPage = 0;
size_t g_freed = 0;
// Per first page of a block: its page count; the top bit marks it freed.
std::uint32_t g_blockPages[kRegionPages];
constexpr std::uint32_t kFreedBit = 0x80000000u;

struct Lock {
  Lock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Lock() { g_lock.clear(std::memory_order_release); }
};

bool InRegion(const void* p) {
  auto* b = static_cast<const std::uint8_t*>(p);
  return g_region && b >= g_region && b < g_region + kRegionBytes;
}

LONG CALLBACK ReportFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    const void* address = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
    if (GuardedHeap::IsFreed(address)) {
      std::fprintf(stderr, "guarded heap: a freed block was %s at %p\n",
                   record.ExceptionInformation[0] ? "written" : "read", address);
      std::fflush(stderr);
      // At once: a debugger started for the fault would keep the test waiting.
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void* GuardedAllocate(size_t size) {
  const size_t pages = (size ? size + kPage - 1 : kPage) / kPage;
  Lock lock;
  // One untouched page after every block catches a run past its end as well.
  if (!g_region || g_nextPage + pages + 1 > kRegionPages) return nullptr;
  std::uint8_t* block = g_region + g_nextPage * kPage;
  if (!VirtualAlloc(block, pages * kPage, MEM_COMMIT, PAGE_READWRITE)) return nullptr;
  g_blockPages[g_nextPage] = static_cast<std::uint32_t>(pages);
  g_nextPage += pages + 1;
  return block;
}

void GuardedFree(void* p) {
  Lock lock;
  const size_t first = static_cast<size_t>(static_cast<std::uint8_t*>(p) - g_region) / kPage;
  const std::uint32_t pages = g_blockPages[first];
  if (pages == 0 || (pages & kFreedBit)) {
    std::fprintf(stderr, "guarded heap: a block freed twice or never allocated at %p\n", p);
    std::fflush(stderr);
    std::abort();
  }
  g_blockPages[first] = pages | kFreedBit;
  ++g_freed;
  DWORD old = 0;
  VirtualProtect(p, pages * kPage, PAGE_NOACCESS, &old);
}

void* Allocate(size_t size) {
  if (g_scopes.load(std::memory_order_relaxed) > 0)
    if (void* p = GuardedAllocate(size)) return p;
  return std::malloc(size ? size : 1);
}

void Free(void* p) {
  if (!p) return;
  if (InRegion(p))
    GuardedFree(p);
  else
    std::free(p);
}

}  // namespace

GuardedHeap::GuardedHeap() {
  {
    Lock lock;
    if (!g_region) {
      g_region = static_cast<std::uint8_t*>(
          VirtualAlloc(nullptr, kRegionBytes, MEM_RESERVE, PAGE_NOACCESS));
      AddVectoredExceptionHandler(1, ReportFault);
    }
  }
  ++g_scopes;
}

GuardedHeap::~GuardedHeap() { --g_scopes; }

size_t GuardedHeap::FreedBlocks() {
  Lock lock;
  return g_freed;
}

bool GuardedHeap::IsFreed(const void* pointer) {
  if (!InRegion(pointer)) return false;
  size_t page = static_cast<size_t>(static_cast<const std::uint8_t*>(pointer) - g_region) / kPage;
  // The block's first page holds its record; walk back to it.
  for (;; --page) {
    if (g_blockPages[page]) return (g_blockPages[page] & kFreedBit) != 0;
    if (page == 0) return false;
  }
}

}  // namespace velmo::test

void* operator new(size_t size) {
  if (void* p = velmo::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = velmo::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return velmo::test::Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return velmo::test::Allocate(size);
}
void operator delete(void* p) noexcept { velmo::test::Free(p); }
void operator delete[](void* p) noexcept { velmo::test::Free(p); }
void operator delete(void* p, size_t) noexcept { velmo::test::Free(p); }
void operator delete[](void* p, size_t) noexcept { velmo::test::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velmo::test::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velmo::test::Free(p); }
