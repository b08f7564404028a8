#pragma once
// The uuencoding of old mailers ("begin 644 name" ... "end"), decoded as a stream of lines
// so that the in-memory and the streaming readers share it.
#include <string>
#include <string_view>

namespace velmo {

// The transfer encodings that name it: "x-uuencode", "uuencode", "x-uue", "uue".
bool IsUuencodeName(std::string_view encoding);

class UuDecoder {
 public:
  // Decoded bytes go to out. False on malformed data (the decode has failed for good).
  bool Feed(std::string_view chunk, std::string& out);
  // True when a begin line was seen and no line was left malformed.
  bool Finish(std::string& out);

 private:
  bool Line(std::string_view line, std::string& out);

  enum class State { kBegin, kData, kEnd, kFailed };
  State state_ = State::kBegin;
  std::string line_;
};

// Whole content at once; none when malformed.
bool UuDecode(std::string_view text, std::string& out);

}  // namespace velmo
