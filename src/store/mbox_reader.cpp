#include "store/mbox_reader.h"

#include <cstring>

namespace velmo {
namespace {

bool IsSeparator(std::string_view line) { return line.substr(0, 5) == "From "; }

// ">From ", ">>From " …: the quoting a writer added to a body line.
bool IsQuotedSeparator(std::string_view line) {
  const size_t first = line.find_first_not_of('>');
  return first != 0 && first != std::string_view::npos && IsSeparator(line.substr(first));
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

void StoredMessageBuilder::AddLine(std::string_view line) {
  if (tooLarge_) return;
  const size_t extra = line.size() + 3;
  if (text_.size() + extra > limit_) {
    MarkTooLarge();
    return;
  }
  if (!line.empty() && line.front() == '.') text_.push_back('.');
  text_.append(line);
  text_.append("\r\n");
  lastEmpty_ = line.empty();
}

void StoredMessageBuilder::DropTrailingEmptyLine() {
  if (!tooLarge_ && lastEmpty_ && text_.size() >= 2) text_.resize(text_.size() - 2);
  lastEmpty_ = false;
}

std::string StoredMessageBuilder::Take() {
  std::string out;
  out.swap(text_);
  lastEmpty_ = false;
  tooLarge_ = false;
  return out;
}

std::string StoredFormOfFile(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 32 + 16);
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t lf = bytes.find('\n', start);
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view line = WithoutLineEnd(bytes.substr(start, end - start));
    if (!line.empty() && line.front() == '.') out.push_back('.');
    out.append(line);
    out.append("\r\n");
    start = end;
  }
  return out;
}

bool MboxSplitter::Emit(const Sink& sink) {
  if (!started_) return true;
  builder_.DropTrailingEmptyLine();
  MboxMessage message;
  message.offset = messageOffset_;
  message.number = number_;
  message.tooLarge = builder_.TooLarge();
  message.text = builder_.Take();
  if (!sink(message)) stopped_ = true;
  started_ = false;
  return !stopped_;
}

bool MboxSplitter::Line(std::string_view line, std::uint64_t lineOffset, const Sink& sink) {
  line = WithoutLineEnd(line);
  if (IsSeparator(line)) {
    if (!Emit(sink)) return false;
    started_ = true;
    ++number_;
    messageOffset_ = lineOffset;
    return true;
  }
  if (!started_) {
    // Text before the first separator: a message of its own unless it is blank.
    if (blankSoFar_ && line.empty()) return true;
    blankSoFar_ = false;
    started_ = true;
    ++number_;
    messageOffset_ = lineOffset;
  }
  builder_.AddLine(IsQuotedSeparator(line) ? line.substr(1) : line);
  return true;
}

bool MboxSplitter::Feed(std::string_view bytes, const Sink& sink) {
  if (stopped_) return false;
  size_t start = 0;
  while (start < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (!hit) {
      // A line longer than any message is dropped, but the lines after it still count.
      if (!partialTooLong_ && partial_.size() + (bytes.size() - start) <= limit_) {
        partial_.append(bytes.substr(start));
      } else {
        partialTooLong_ = true;
        std::string().swap(partial_);
      }
      consumed_ += bytes.size() - start;
      return true;
    }
    const size_t end = static_cast<const char*>(hit) - bytes.data() + 1;
    std::string_view piece = bytes.substr(start, end - start);
    bool ok;
    if (partial_.empty() && !partialTooLong_) {
      ok = Line(piece, consumed_, sink);
    } else {
      const std::uint64_t lineOffset = consumed_ - partial_.size();
      if (partialTooLong_) {
        // A line longer than any message makes its message too large.
        if (!started_) {
          started_ = true;
          blankSoFar_ = false;
          ++number_;
          messageOffset_ = lineOffset;
        }
        builder_.MarkTooLarge();
        partialTooLong_ = false;
        ok = true;
      } else {
        partial_.append(piece);
        ok = Line(partial_, lineOffset, sink);
      }
      partial_.clear();
    }
    consumed_ += end - start;
    if (!ok) return false;
    start = end;
  }
  return true;
}

bool MboxSplitter::Finish(const Sink& sink) {
  if (stopped_) return false;
  if (!partial_.empty()) {
    const std::string last = std::move(partial_);
    partial_.clear();
    if (!Line(last, consumed_ - last.size(), sink)) return false;
  }
  return Emit(sink);
}

bool LooksLikeMbox(std::string_view firstBytes) { return IsSeparator(firstBytes); }

}  // namespace velmo
