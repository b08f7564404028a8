#include "mime/uudecode.h"

#include "mime/codepage.h"

namespace velmo {
namespace {

// Encoded lines carry at most 63 bytes (85 characters); anything far longer is not uuencode.
constexpr size_t kMaxLine = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

// "begin", a blank, an octal mode, a blank and the name.
bool IsBeginLine(std::string_view line) {
  if (line.substr(0, 6) != "begin ") return false;
  line.remove_prefix(6);
  const size_t blank = line.find(' ');
  const std::string_view mode = line.substr(0, blank);
  if (mode.empty()) return false;
  for (const char c : mode)
    if (c < '0' || c > '7') return false;
  return true;
}

}  // namespace

bool IsUuencodeName(std::string_view encoding) {
  for (const char* name : {"x-uuencode", "uuencode", "x-uue", "uue"})
    if (EqualsNoCase(encoding, name)) return true;
  return false;
}

bool UuDecoder::Line(std::string_view line, std::string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  switch (state_) {
    case State::kBegin:
      if (IsBeginLine(line)) state_ = State::kData;
      return true;
    case State::kData:
      break;
    default:
      return state_ != State::kFailed;
  }
  if (line.empty()) return false;  // a line without its length: the data was cut
  if (Trimmed(line) == "end") {
    state_ = State::kEnd;
    return true;
  }
  // The first character counts the bytes; characters that encoders left off count as 0.
  const size_t count = static_cast<size_t>((line[0] - 0x20) & 0x3F);
  size_t at = 1;
  auto next = [&](unsigned& value) {
    const char c = at < line.size() ? line[at] : ' ';
    ++at;
    if (c < 0x20 || c > 0x60) return false;
    value = static_cast<unsigned>((c - 0x20) & 0x3F);
    return true;
  };
  for (size_t done = 0; done < count; done += 3) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!next(a) || !next(b) || !next(c) || !next(d)) return false;
    const unsigned v = a << 18 | b << 12 | c << 6 | d;
    out.push_back(static_cast<char>(v >> 16));
    if (done + 1 < count) out.push_back(static_cast<char>(v >> 8));
    if (done + 2 < count) out.push_back(static_cast<char>(v));
  }
  return true;
}

bool UuDecoder::Feed(std::string_view chunk, std::string& out) {
  if (state_ == State::kFailed) return false;
  while (!chunk.empty()) {
    const size_t lf = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, lf);
    if (line_.size() + piece.size() > kMaxLine) {
      state_ = State::kFailed;
      return false;
    }
    if (lf == std::string_view::npos) {
      line_.append(piece);
      return true;
    }
    line_.append(piece);
    chunk.remove_prefix(lf + 1);
    const bool ok = Line(line_, out);
    line_.clear();
    if (!ok) {
      state_ = State::kFailed;
      return false;
    }
  }
  return true;
}

bool UuDecoder::Finish(std::string& out) {
  if (state_ == State::kFailed) return false;
  if (!line_.empty()) {
    const bool ok = Line(line_, out);
    line_.clear();
    if (!ok) {
      state_ = State::kFailed;
      return false;
    }
  }
  return state_ == State::kData || state_ == State::kEnd;
}

bool UuDecode(std::string_view text, std::string& out) {
  UuDecoder decoder;
  out.reserve(text.size() / 4 * 3);
  return decoder.Feed(text, out) && decoder.Finish(out);
}

}  // namespace velmo
