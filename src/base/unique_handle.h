#pragma once
// One non-copyable owner for every kind of system handle; the traits say what "no handle"
// is and how to close one.
#include <windows.h>

#include <utility>

namespace velmo {

template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() = default;
  explicit UniqueHandle(Type handle) : handle_(handle) {}
  ~UniqueHandle() { Close(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool Valid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return Valid(); }
  Type Get() const { return handle_; }
  Type Release() { return std::exchange(handle_, Traits::Invalid()); }
  // False when closing reported an error.
  bool Close() {
    if (!Valid()) return true;
    return Traits::Close(std::exchange(handle_, Traits::Invalid()));
  }
  void Reset(Type handle = Traits::Invalid()) {
    Close();
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::Invalid();
};

// Files, pipes, mutexes, events, processes: closed with CloseHandle. Both "no handle"
// values of the system count as empty.
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool Close(Type h) { return CloseHandle(h) != FALSE; }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool Close(Type h) { return FindClose(h) != FALSE; }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

struct ModuleHandleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return FreeLibrary(h) != FALSE; }
};
using ModuleHandle = UniqueHandle<ModuleHandleTraits>;

}  // namespace velmo
