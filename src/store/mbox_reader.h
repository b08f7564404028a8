#pragma once
// Mail brought in from files: the mbox splitter (bytes in, messages out, no I/O) and the
// conversion of a message's lines to the stored form (CR LF, dot-stuffed).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmo {

// Largest message taken from a file; a larger one is reported and passed over.
inline constexpr size_t kMaxImportMessageBytes = 512u * 1024 * 1024;

// Builds the stored form of one message line by line: every line ends with CR LF and a
// line that begins with "." gets a second one.
class StoredMessageBuilder {
 public:
  explicit StoredMessageBuilder(size_t limit = kMaxImportMessageBytes) : limit_(limit) {}
  // One line without its line end.
  void AddLine(std::string_view line);
  // Drops the last line when it is empty (the blank line before an mbox separator).
  void DropTrailingEmptyLine();
  void MarkTooLarge() {
    tooLarge_ = true;
    std::string().swap(text_);
  }
  bool TooLarge() const { return tooLarge_; }
  bool Empty() const { return text_.empty() && !tooLarge_; }
  std::string Take();

 private:
  size_t limit_;
  std::string text_;
  bool lastEmpty_ = false;
  bool tooLarge_ = false;
};

// The whole text of one .eml file in the stored form.
std::string StoredFormOfFile(std::string_view bytes);

// One message of an mbox file.
struct MboxMessage {
  std::uint64_t offset = 0;  // of its "From " line in the file
  int number = 0;            // 1 for the first message
  std::string text;          // stored form; empty when tooLarge
  bool tooLarge = false;
};

// Cuts an mbox file into messages at every line that begins with "From ". Lines of the
// mboxrd form ">From ", ">>From " … lose one ">". Text before the first separator is one
// message of its own when it is not blank.
class MboxSplitter {
 public:
  using Sink = std::function<bool(MboxMessage& message)>;  // false stops the split
  explicit MboxSplitter(size_t limit = kMaxImportMessageBytes) : limit_(limit), builder_(limit) {}
  // False once the sink asked to stop.
  bool Feed(std::string_view bytes, const Sink& sink);
  bool Finish(const Sink& sink);

 private:
  bool Line(std::string_view line, std::uint64_t lineOffset, const Sink& sink);
  bool Emit(const Sink& sink);

  size_t limit_;
  StoredMessageBuilder builder_;
  std::string partial_;  // a line not yet ended
  bool partialTooLong_ = false;
  std::uint64_t consumed_ = 0;  // file offset of the next byte fed
  std::uint64_t messageOffset_ = 0;
  int number_ = 0;
  bool started_ = false;  // a separator was seen (or text before the first one)
  bool blankSoFar_ = true;
  bool stopped_ = false;
};

// True when the text begins like an mbox file.
bool LooksLikeMbox(std::string_view firstBytes);

}  // namespace velmo
