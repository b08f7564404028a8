/*
 * Received bytes collect in one growing buffer and lines are cut out of it in place. start_ marks
 * the first undelivered byte and scan_ where the LF search resumes, so a long pending line is not
 * searched again after each read. Append first compacts through Keep, which moves the pending
 * bytes to the front and invalidates lines handed out earlier; a caller therefore takes lines
 * until null before it appends more.
 */
#include "net/line_framer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velmo {

LineFramer::AppendResult LineFramer::Append(const char* data, size_t length) {
  Keep();
  // Comparing by subtraction avoids overflow of the sum; the first test keeps maxPending_ - length
  // from wrapping below zero.
  if (length > maxPending_ || buffer_.size() > maxPending_ - length) return AppendResult::kTooLong;
  const size_t needed = buffer_.size() + length;
  try {
    // Grows by half again, or to exactly what is needed when that is more.
    if (needed > buffer_.capacity())
      buffer_.reserve(std::max(needed, buffer_.capacity() + buffer_.capacity() / 2));
    buffer_.insert(buffer_.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return AppendResult::kNoMemory;
  } catch (const std::length_error&) {
    return AppendResult::kNoMemory;
  }
  return AppendResult::kOk;
}

char* LineFramer::NextLine(size_t& length) {
  while (scan_ < buffer_.size()) {
    void* found = std::memchr(buffer_.data() + scan_, '\n', buffer_.size() - scan_);
    if (!found) {
      // A CR at the very end may still meet its LF in the next read.
      scan_ = buffer_.size();
      return nullptr;
    }
    const size_t lf = static_cast<size_t>(static_cast<char*>(found) - buffer_.data());
    scan_ = lf + 1;
    // For "a\nb\r\n" the LF at 1 is passed over and the one at 4 ends a line of length 3.
    if (lf > start_ && buffer_[lf - 1] == '\r') {
      char* line = buffer_.data() + start_;
      length = lf - 1 - start_;
      buffer_[lf - 1] = '\0';
      start_ = lf + 1;
      return line;
    }
  }
  return nullptr;
}

void LineFramer::Keep() {
  if (start_ == 0) return;
  const size_t rest = buffer_.size() - start_;
  if (rest) std::memmove(buffer_.data(), buffer_.data() + start_, rest);
  buffer_.resize(rest);
  scan_ -= start_;
  start_ = 0;
}

void LineFramer::Clear(bool release) {
  buffer_.clear();
  if (release) buffer_.shrink_to_fit();
  start_ = 0;
  scan_ = 0;
}

}  // namespace velmo
