#include "mime/dot_stuffing.h"

namespace velmo {

std::string ApplyDotStuffing(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 1);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.') out.push_back('.');
    out.push_back(c);
    lineStart = c == '\n';
  }
  return out;
}

std::string RemoveDotStuffing(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const bool lineStart = i == 0 || text[i - 1] == '\n';
    if (lineStart && text[i] == '.' && i + 1 < text.size() && text[i + 1] == '.') ++i;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace velmo
