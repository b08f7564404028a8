#pragma once
// Cuts a byte stream into CR LF lines. A lone LF stays inside its line.
#include <cstddef>
#include <vector>

namespace velmo {

class LineFramer {
 public:
  static constexpr size_t kDefaultMaxPending = 2147483647;

  enum class AppendResult { kOk, kTooLong, kNoMemory };

  explicit LineFramer(size_t maxPending = kDefaultMaxPending) : maxPending_(maxPending) {}

  // Adds received bytes after the pending line.
  AppendResult Append(const char* data, size_t length);
  // The next complete line, NUL-terminated in place of its CR, or null when none is complete.
  // The pointer stays valid until the next Append, Keep or Clear.
  char* NextLine(size_t& length);
  // Keeps only the bytes after the last line taken: they are the pending line.
  void Keep();
  // Drops every buffered byte; with release the memory goes too.
  void Clear(bool release);
  size_t PendingSize() const { return buffer_.size() - start_; }

 private:
  std::vector<char> buffer_;
  size_t start_ = 0;  // first byte not yet delivered
  size_t scan_ = 0;   // where the search for the next LF goes on
  size_t maxPending_;
};

}  // namespace velmo
