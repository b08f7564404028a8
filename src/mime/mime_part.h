#pragma once
// One leaf part of a message held in memory. The positions point into the text that was
// walked (the stored body); nothing of the content is copied.
#include <cstddef>
#include <optional>
#include <string>

namespace velmo {

struct MimePart {
  std::optional<std::string> ContentType;  // unfolded, system code page
  std::optional<std::wstring> FileName;    // decoded; wide, so that no character is lost
  std::optional<std::string> Encoding;     // unfolded "Content-Transfer-Encoding:" value
  int IsAttachment = 0;                    // disposition begins with "attachment"
  size_t BodyStart = 0;                    // first content byte (after the empty line)
  std::optional<size_t> BodyEnd;           // start of the next boundary line, if any
};

}  // namespace velmo
