#pragma once
// Cuts the bytes an IMAP server sends into lines and literals. Nothing is parsed here: a
// line goes to the sink, and when the sink accepted a literal announced by that line the
// next bytes go to the sink raw, counted, without entering the line buffer.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// Longest pending line, CR LF included.
inline constexpr size_t kImapMaxLine = 4194304;

class ImapFrameSink {
 public:
  // A complete line without its CR LF. May call ImapFramer::ExpectLiteral.
  virtual void OnLine(std::string_view line) = 0;
  // The next bytes of the literal in progress.
  virtual void OnLiteralBytes(std::string_view bytes) = 0;

 protected:
  ~ImapFrameSink() = default;
};

class ImapFramer {
 public:
  explicit ImapFramer(size_t maxLine = kImapMaxLine) : maxLine_(maxLine) {}

  // Feeds one block; raises ImapFailure on a framing fault (or whatever the sink raises).
  void Feed(std::string_view block, ImapFrameSink& sink);
  // The sink accepted a literal of this many bytes; they come before the next line.
  void ExpectLiteral(std::uint64_t bytes) { outstanding_ = bytes; }
  std::uint64_t Outstanding() const { return outstanding_; }
  size_t PendingLineSize() const { return pending_.size(); }
  void Reset();

 private:
  void LineDone(std::string_view line, ImapFrameSink& sink);

  size_t maxLine_;
  std::string pending_;
  std::uint64_t outstanding_ = 0;
};

}  // namespace velmo
