#include "mime/large_mail_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/header_fields.h"
#include "mime/html_to_text.h"
#include "mime/mime_decode.h"
#include "mime/mime_params.h"
#include "mime/uudecode.h"

namespace velmo {

namespace {

// First "-" in [begin, end), or null; sixteen or eight bytes at a time, since the
// platform's memchr may go byte by byte.
const char* FindDash(const char* begin, const char* end) {
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i dashes = _mm_set1_epi8('-');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, dashes));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  constexpr std::uint64_t kDashes = kOnes * '-';
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ kDashes;
    if ((x - kOnes) & ~x & kHighs) break;  // some byte is "-"
    p += 8;
  }
#endif
  for (; p < end; ++p)
    if (*p == '-') return p;
  return nullptr;
}

// One line read from the file: its bytes (terminator included) and where it began.
struct Line {
  std::string bytes;
  std::uint64_t start = 0;
  bool cut = false;  // the chunk limit was reached before the line end
  size_t BreakLength() const {
    if (bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' && bytes.back() == '\n') return 2;
    return !bytes.empty() && bytes.back() == '\n' ? 1 : 0;
  }
};

// Result of scanning for a boundary: the level it closes or continues, or the file's end.
struct BoundaryHit {
  bool found = false;
  size_t level = 0;  // index into the boundary stack
  bool closing = false;
  std::uint64_t lineStart = 0;
  size_t breakBefore = 0;  // length of the line break that precedes the boundary line
};

}  // namespace

class LargeMailParser {
 public:
  explicit LargeMailParser(LargeMailReader& reader) : r_(reader) {}

  bool Parse() {
    BoundaryHit end;
    if (!ParseEntity(0, end)) return false;
    // Only the file's end may follow: a boundary left pending means a malformed message.
    return !end.found && Eof();
  }

 private:
  bool Fill() {
    if (r_.pos_ < r_.fill_) return true;
    DWORD got = 0;
    if (!ReadFile(r_.file_.Get(), r_.buffer_.get(), static_cast<DWORD>(kLargeMailBufferSize), &got,
                  nullptr))
      return false;
    r_.fill_ = got;
    r_.pos_ = 0;
    return got > 0;
  }

  bool Eof() { return !Fill(); }

  // Reads up to max bytes, stopping after an LF. False at the end of the file.
  bool ReadLine(size_t max, Line& line) {
    line.bytes.clear();
    line.start = r_.consumed_;
    line.cut = false;
    while (line.bytes.size() < max) {
      if (!Fill()) return !line.bytes.empty();
      const char* begin = r_.buffer_.get() + r_.pos_;
      const size_t available = std::min(r_.fill_ - r_.pos_, max - line.bytes.size());
      const void* lf = std::memchr(begin, '\n', available);
      const size_t take =
          lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1 : available;
      line.bytes.append(begin, take);
      r_.pos_ += take;
      r_.consumed_ += take;
      if (lf) return true;
    }
    line.cut = true;
    return true;
  }

  // From a line start, skips every line that does not begin with "-" (boundaries begin
  // with "--"; base64 never holds one), searching the buffer for "-" instead of reading
  // line by line. Stops at such a line or at the end of the file; when lines were skipped,
  // breakLength gets the length of the last skipped line's break.
  void SkipToDashLine(size_t& breakLength) {
    char prev1 = '\n', prev2 = 0;  // the two bytes before the position
    bool moved = false;
    while (Fill()) {
      const char* buf = r_.buffer_.get();
      const size_t start = r_.pos_;
      size_t from = start;
      while (from < r_.fill_) {
        const char* dash = FindDash(buf + from, buf + r_.fill_);
        if (!dash) break;
        const size_t d = static_cast<size_t>(dash - buf);
        const char b1 = d > start ? buf[d - 1] : prev1;
        if (b1 != '\n') {
          from = d + 1;
          continue;
        }
        const char b2 = d > start + 1 ? buf[d - 2] : (d == start + 1 ? prev1 : prev2);
        r_.consumed_ += d - start;
        r_.pos_ = d;
        if (moved || d > start) breakLength = b2 == '\r' ? 2 : 1;
        return;
      }
      const size_t count = r_.fill_ - start;
      if (count >= 2) {
        prev2 = buf[r_.fill_ - 2];
        prev1 = buf[r_.fill_ - 1];
      } else if (count == 1) {
        prev2 = prev1;
        prev1 = buf[r_.fill_ - 1];
      }
      r_.consumed_ += count;
      r_.pos_ = r_.fill_;
      moved = moved || count > 0;
    }
  }

  // Which stacked boundary the line is, innermost first.
  bool MatchBoundary(const Line& line, bool atLineStart, BoundaryHit& hit) const {
    if (!atLineStart || line.cut || line.bytes.size() < 2 || line.bytes[0] != '-' ||
        line.bytes[1] != '-' || line.bytes.find('\0') != std::string::npos)
      return false;
    std::string_view text(line.bytes);
    text.remove_suffix(line.BreakLength());
    for (size_t level = r_.boundaries_.size(); level-- > 0;) {
      const std::string& b = r_.boundaries_[level];
      if (text.size() < 2 + b.size() || text.compare(2, b.size(), b) != 0) continue;
      std::string_view rest = text.substr(2 + b.size());
      const bool closing = rest.substr(0, 2) == "--";
      if (closing) rest.remove_prefix(2);
      if (rest.find_first_not_of(" \t") != std::string_view::npos) continue;
      hit.found = true;
      hit.level = level;
      hit.closing = closing;
      hit.lineStart = line.start;
      return true;
    }
    return false;
  }

  // Reads lines until a boundary of any open level, or the end of the file.
  bool ScanToBoundary(BoundaryHit& hit) {
    hit = BoundaryHit();
    Line line;
    bool atLineStart = true;
    size_t previousBreak = 0;
    while (true) {
      // Most lines cannot be boundaries: skip them in the buffer without copying.
      if (atLineStart) SkipToDashLine(previousBreak);
      if (!ReadLine(kLargeMailLineChunk, line)) break;
      if (MatchBoundary(line, atLineStart, hit)) {
        hit.breakBefore = previousBreak;
        return true;
      }
      atLineStart = !line.cut && line.BreakLength() > 0;
      previousBreak = line.BreakLength();
    }
    return false;
  }

  // The start of the line at the read position: up to kPeek bytes or through its LF,
  // fewer only at the end of the file. Moves the unread bytes to the buffer's start when
  // more must be read.
  std::string_view PeekLine() {
    constexpr size_t kPeek = 1024;
    if (!Fill()) return std::string_view();
    char* buf = r_.buffer_.get();
    const size_t available = r_.fill_ - r_.pos_;
    if (available < kPeek && !std::memchr(buf + r_.pos_, '\n', available)) {
      std::memmove(buf, buf + r_.pos_, available);
      r_.fill_ = available;
      r_.pos_ = 0;
      DWORD got = 0;
      if (ReadFile(r_.file_.Get(), buf + r_.fill_,
                   static_cast<DWORD>(kLargeMailBufferSize - r_.fill_), &got, nullptr))
        r_.fill_ += got;
    }
    return std::string_view(buf + r_.pos_, std::min(r_.fill_ - r_.pos_, kPeek));
  }

  // The header ends at an empty line or one of only blanks (both read), or before the first
  // line that is neither a field nor a continuation (left for the content).
  enum class HeaderLine { kField, kSeparator, kContent };
  HeaderLine ClassifyHeaderLine() {
    const std::string_view head = PeekLine();
    size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i == head.size() || head[i] == '\r' || head[i] == '\n') return HeaderLine::kSeparator;
    if (i > 0 || IsHeaderFieldLine(head)) return HeaderLine::kField;
    return HeaderLine::kContent;
  }

  // The header lines up to the empty line, with line ends made CR LF for the field reader.
  bool ReadHeader(std::string& header) {
    size_t total = 0;
    Line line;
    while (true) {
      const HeaderLine kind = ClassifyHeaderLine();
      if (kind == HeaderLine::kContent) break;
      if (!ReadLine(kLargeMailMaxHeader + 1, line)) break;
      if (line.cut || line.bytes.find('\0') != std::string::npos) return false;
      total += line.bytes.size();
      if (total > kLargeMailMaxHeader) return false;
      if (kind == HeaderLine::kSeparator) break;
      const size_t breakLength = line.BreakLength();
      header.append(line.bytes, 0, line.bytes.size() - breakLength);
      header += "\r\n";
    }
    header += "\r\n";
    return true;
  }

  static std::optional<std::string> Field(std::string_view header, std::string_view name) {
    const std::optional<size_t> pos = FindHeader(header, name);
    if (!pos) return std::nullopt;
    return CopyHeaderValue(header, *pos, false);
  }

  // One entity (header and content) at the given depth (open multipart levels). end gets
  // the boundary line that ended it, if any.
  bool ParseEntity(size_t depth, BoundaryHit& end) {
    std::string header;
    if (!ReadHeader(header)) return false;
    LargeMailPart part;
    const std::optional<std::string> disposition = Field(header, "Content-Disposition:");
    part.ContentType = Field(header, "Content-Type:");
    part.Encoding = TransferEncodingOf(Field(header, "Content-Transfer-Encoding:"));
    part.IsAttachment = disposition && StartsWithNoCase(*disposition, "attachment") ? 1 : 0;
    part.FileName = PartFileName(disposition, part.ContentType);
    const bool multipart = part.ContentType && StartsWithNoCase(*part.ContentType, "multipart/");
    if (IsAttachmentLike(part) || !multipart) return ParseLeaf(std::move(part), depth, end);
    return ParseMultipartLevel(*part.ContentType, depth, end);
  }

  bool ParseLeaf(LargeMailPart part, size_t depth, BoundaryHit& end) {
    part.DataStart = r_.consumed_;
    const bool found = ScanToBoundary(end);
    if (!found && depth > 0) return false;
    if (found) {
      const std::uint64_t lineStart = end.lineStart;
      part.DataEnd =
          std::max(part.DataStart, lineStart - std::min<std::uint64_t>(lineStart, end.breakBefore));
    } else {
      part.DataEnd = r_.consumed_;
    }
    if (r_.parts_.size() < kLargeMailMaxParts) r_.parts_.push_back(std::move(part));
    return true;
  }

  bool ParseMultipartLevel(const std::string& contentType, size_t depth, BoundaryHit& end) {
    const std::optional<std::string> boundary = GetBoundaryParam(contentType);
    if (depth >= static_cast<size_t>(kLargeMailMaxDepth) || !boundary || boundary->empty() ||
        boundary->size() > kLargeMailMaxBoundary)
      return false;
    r_.boundaries_.push_back(*boundary);
    const size_t level = depth;
    BoundaryHit hit;
    bool found = ScanToBoundary(hit);  // the preamble
    while (found && hit.level == level && !hit.closing) {
      if (!ParseEntity(depth + 1, hit)) return false;
      found = hit.found;
    }
    if (!found) return false;  // the file ended inside this level
    if (hit.level == level) {
      // Closed: the epilogue runs to a boundary of an enclosing level or the file's end.
      r_.boundaries_.pop_back();
      found = ScanToBoundary(end);
      return found || depth == 0;
    }
    r_.boundaries_.pop_back();
    end = hit;  // an enclosing level's boundary ended this one early
    return true;
  }

  LargeMailReader& r_;
};

bool IsAttachmentLike(const LargeMailPart& part) {
  MimePart probe;
  probe.ContentType = part.ContentType;
  probe.FileName = part.FileName;
  probe.IsAttachment = part.IsAttachment;
  return IsAttachmentPart(probe);
}

std::unique_ptr<LargeMailReader> OpenLargeMail(const std::wstring& path) {
  try {
    auto reader = std::make_unique<LargeMailReader>();
    reader->file_.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!reader->file_) return nullptr;
    reader->buffer_ = std::make_unique<char[]>(kLargeMailBufferSize);
    LargeMailParser parser(*reader);
    if (!parser.Parse()) return nullptr;
    reader->boundaries_.clear();
    return reader;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects decoded bytes and hands them on in blocks.
class Sink {
 public:
  Sink(HANDLE file, std::string* memory, size_t limit)
      : file_(file), memory_(memory), limit_(limit) {}
  // False on a write error.
  bool Put(char c) {
    block_[size_++] = c;
    return size_ < kLargeMailFlushBlock || Flush();
  }
  bool PutThree(unsigned v) {
    if (kLargeMailFlushBlock - size_ < 3) {
      return Put(static_cast<char>(v >> 16)) && Put(static_cast<char>(v >> 8)) &&
             Put(static_cast<char>(v));
    }
    block_[size_] = static_cast<char>(v >> 16);
    block_[size_ + 1] = static_cast<char>(v >> 8);
    block_[size_ + 2] = static_cast<char>(v);
    size_ += 3;
    return size_ < kLargeMailFlushBlock || Flush();
  }
  bool Flush() {
    if (size_ == 0) return true;
    const size_t count = size_;
    size_ = 0;
    if (memory_) {
      const size_t room = limit_ - std::min(limit_, memory_->size());
      memory_->append(block_, std::min(room, count));
      if (memory_->size() >= limit_) full_ = true;
      return true;
    }
    DWORD written = 0;
    return WriteFile(file_, block_, static_cast<DWORD>(count), &written, nullptr) &&
           written == count;
  }
  // A memory target reached its limit: the rest need not be decoded.
  bool full() const { return full_; }
  // Direct writing for the decoders' fast paths: Free() bytes at Cursor(), then Advance.
  size_t Free() const { return kLargeMailFlushBlock - size_; }
  char* Cursor() { return block_ + size_; }
  bool Advance(size_t count) {
    size_ += count;
    return size_ < kLargeMailFlushBlock || Flush();
  }

 private:
  HANDLE file_;
  std::string* memory_;
  size_t limit_;
  bool full_ = false;
  char block_[kLargeMailFlushBlock];
  size_t size_ = 0;
};

enum class Coding { kCopy, kBase64, kQp, kUu };

// Base64 digit values; the negative codes mark skipped white space, padding and the rest.
constexpr signed char kSkip = -1, kPad = -2, kBad = -3;
struct Base64Table {
  signed char value[256];
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kBad;
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(digits[i])] = static_cast<signed char>(i);
    value[' '] = value['\t'] = value['\r'] = value['\n'] = kSkip;
    value['='] = kPad;
  }
};
constexpr Base64Table kBase64;

// Each digit's value already in its place within a group; any other byte sets bit 24.
struct Base64Places {
  std::uint32_t place[4][256];
  constexpr Base64Places() : place() {
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 256; ++i) {
        const int v = kBase64.value[i];
        place[p][i] = v < 0 ? 0x1000000u : static_cast<std::uint32_t>(v) << (18 - 6 * p);
      }
  }
};
constexpr Base64Places kBase64Places;

// Four digits as 24 bits, or a value above 0xFFFFFF when any byte is not a digit.
inline unsigned Group(const char* p) {
  return kBase64Places.place[0][static_cast<unsigned char>(p[0])] |
         kBase64Places.place[1][static_cast<unsigned char>(p[1])] |
         kBase64Places.place[2][static_cast<unsigned char>(p[2])] |
         kBase64Places.place[3][static_cast<unsigned char>(p[3])];
}

// Streaming decoder; its state carries over from one block to the next.
class StreamDecoder {
 public:
  explicit StreamDecoder(Coding coding) : coding_(coding) {}

  bool Feed(const char* data, size_t size, Sink& sink) {
    switch (coding_) {
      case Coding::kBase64:
        return FeedBase64(data, size, sink);
      case Coding::kQp:
        return FeedQp(data, size, sink);
      case Coding::kUu:
        return uu_.Feed(std::string_view(data, size), uuOut_) && PutUu(sink);
      default:
        for (size_t i = 0; i < size; ++i)
          if (!sink.Put(data[i])) return false;
        return true;
    }
  }

  // A final "=" is a soft break whose line break was not kept; a sink error shows as false.
  bool Finish(Sink& sink) {
    if (coding_ == Coding::kBase64) return held_ == 0;
    if (coding_ == Coding::kQp) return qpState_ == 0 || qpState_ == 1;
    if (coding_ == Coding::kUu) return uu_.Finish(uuOut_) && PutUu(sink) && sink.Flush();
    return true;
  }

 private:
  bool PutUu(Sink& sink) {
    for (const char c : uuOut_)
      if (!sink.Put(c)) return false;
    uuOut_.clear();
    return true;
  }

  bool FeedBase64(const char* data, size_t size, Sink& sink) {
    for (size_t i = 0; i < size; ++i) {
      // Whole groups of four digits, the common case, straight into the sink's block.
      while (held_ == 0 && padding_ == 0 && !ended_ && size - i >= 4) {
        size_t groups = std::min((size - i) / 4, sink.Free() / 3);
        if (groups == 0) {
          const unsigned v = Group(data + i);
          if (v > 0xFFFFFF) break;
          if (!sink.PutThree(v)) return false;
          i += 4;
          continue;
        }
        char* out = sink.Cursor();
        size_t done = 0;
        for (; done < groups; ++done) {
          const unsigned v = Group(data + i);
          if (v > 0xFFFFFF) break;
          out[0] = static_cast<char>(v >> 16);
          out[1] = static_cast<char>(v >> 8);
          out[2] = static_cast<char>(v);
          out += 3;
          i += 4;
        }
        if (!sink.Advance(done * 3)) return false;
        if (done < groups) break;
      }
      if (i >= size) break;
      const signed char v = kBase64.value[static_cast<unsigned char>(data[i])];
      if (v >= 0) {
        if (padding_ > 0 || ended_) return false;
        value_ = (value_ << 6) | static_cast<unsigned>(v);
        if (++held_ == 4) {
          held_ = 0;
          if (!sink.Put(static_cast<char>(value_ >> 16)) ||
              !sink.Put(static_cast<char>(value_ >> 8)) || !sink.Put(static_cast<char>(value_)))
            return false;
          value_ = 0;
        }
      } else if (v == kPad) {
        if (!Padding(sink)) return false;
      } else if (v != kSkip) {
        return false;
      }
    }
    return true;
  }

  // "=" only in the third or fourth place of a group; nothing may follow the group.
  bool Padding(Sink& sink) {
    if (held_ < 2 || ended_) return false;
    if (padding_ == 0) padded_ = held_;
    ++padding_;
    if (++held_ < 4) return true;
    if (padded_ == 2 && padding_ != 2) return false;
    if (!sink.Put(static_cast<char>(value_ >> (padded_ == 2 ? 4 : 10)))) return false;
    if (padded_ == 3 && !sink.Put(static_cast<char>(value_ >> 2))) return false;
    held_ = 0;
    value_ = 0;
    ended_ = true;
    return true;
  }

  // States: 0 text, 1 after "=", 2 after "=" CR, 3 after "=" and one hex digit.
  bool FeedQp(const char* data, size_t size, Sink& sink) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      switch (qpState_) {
        case 0:
          if (c == '=') {
            qpState_ = 1;
          } else if (!sink.Put(c)) {
            return false;
          }
          break;
        case 1:
          if (c == '\n') {
            qpState_ = 0;
          } else if (c == '\r') {
            qpState_ = 2;
          } else if (HexValue(c) >= 0) {
            qpHigh_ = HexValue(c);
            qpState_ = 3;
          } else {
            return false;
          }
          break;
        case 2:
          if (c != '\n') return false;
          qpState_ = 0;
          break;
        default:
          if (HexValue(c) < 0) return false;
          if (!sink.Put(static_cast<char>(qpHigh_ * 16 + HexValue(c)))) return false;
          qpState_ = 0;
          break;
      }
    }
    return true;
  }

  Coding coding_;
  unsigned value_ = 0;
  int held_ = 0, padding_ = 0, padded_ = 0;
  bool ended_ = false;
  int qpState_ = 0, qpHigh_ = 0;
  UuDecoder uu_;
  std::string uuOut_;
};

}  // namespace

bool DecodeLargePartImpl(LargeMailReader& reader, const LargeMailPart& part, HANDLE file,
                         std::string* memory, size_t limit) {
  if (!IsKnownTransferEncoding(part.Encoding) || part.DataEnd < part.DataStart) return false;
  Coding coding = Coding::kCopy;
  const std::string_view encoding = EncodingName(part.Encoding);
  if (EqualsNoCase(encoding, "base64")) coding = Coding::kBase64;
  if (EqualsNoCase(encoding, "quoted-printable")) coding = Coding::kQp;
  if (IsUuencodeName(encoding)) coding = Coding::kUu;
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(part.DataStart);
  if (!SetFilePointerEx(reader.file_.Get(), offset, nullptr, FILE_BEGIN)) return false;
  // The parse position is no longer valid once the file was read from elsewhere.
  reader.fill_ = reader.pos_ = 0;
  auto sink = std::make_unique<Sink>(file, memory, limit);
  StreamDecoder decoder(coding);
  std::uint64_t left = part.DataEnd - part.DataStart;
  while (left > 0 && !sink->full()) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, kLargeMailBufferSize));
    DWORD got = 0;
    if (!ReadFile(reader.file_.Get(), reader.buffer_.get(), want, &got, nullptr) || got == 0)
      return false;
    if (!decoder.Feed(reader.buffer_.get(), got, *sink)) {
      // Content past a memory target's limit does not matter.
      return sink->Flush() && sink->full();
    }
    left -= got;
  }
  if (!sink->Flush()) return false;
  return sink->full() || (decoder.Finish(*sink) && sink->Flush());
}

bool DecodeLargePart(LargeMailReader& reader, const LargeMailPart& part,
                     const LargeDecodeTarget& target) {
  try {
    return DecodeLargePartImpl(reader, part, target.file, target.memory, target.limit);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

// Decoded content of a part as wide text (dot-stuffing added and removed again cancel out,
// so the bytes go straight to the charset step). Empty when the content holds a NUL.
std::wstring PreviewText(LargeMailReader& reader, const LargeMailPart& part, size_t limit,
                         bool& truncated) {
  std::string bytes;
  if (!DecodeLargePart(reader, part, {nullptr, &bytes, limit + 1})) return std::wstring();
  if (bytes.size() > limit) {
    truncated = true;
    bytes.resize(limit);
  }
  if (bytes.find('\0') != std::string::npos) return std::wstring();
  std::wstring text = DecodeBodyByContentType(bytes, part.ContentType.value_or(std::string()));
  if (part.ContentType && IsHtmlType(*part.ContentType, false)) {
    std::optional<std::wstring> plain = HtmlToText(text);
    if (plain && !plain->empty()) text = std::move(*plain);
  }
  return text;
}

}  // namespace

LargeMailText GetLargeMailText(const std::wstring& path, int previewKB) {
  LargeMailText result;
  std::unique_ptr<LargeMailReader> reader = OpenLargeMail(path);
  if (!reader) return result;
  result.ok = true;
  const std::vector<LargeMailPart>& parts = reader->Parts();
  const LargeMailPart* textPart = nullptr;
  const LargeMailPart* htmlPart = nullptr;
  for (const LargeMailPart& part : parts) {
    const bool attachment = IsAttachmentLike(part);
    result.hasAttachments = result.hasAttachments || attachment;
    if (attachment) continue;
    if (!textPart && (!part.ContentType || StartsWithNoCase(*part.ContentType, "text/plain")))
      textPart = &part;
    if (!htmlPart && part.ContentType && IsHtmlType(*part.ContentType, true) && !part.FileName)
      htmlPart = &part;
  }
  const size_t limit =
      static_cast<size_t>(previewKB >= 1 && previewKB <= 4096 ? previewKB : 256) * 1024;
  try {
    if (textPart) result.text = PreviewText(*reader, *textPart, limit, result.truncated);
    if (htmlPart && (!textPart || result.text.empty() || IsHtmlNoticeText(result.text))) {
      bool truncated = false;
      std::wstring html = PreviewText(*reader, *htmlPart, limit, truncated);
      if (!html.empty() || !textPart) {
        result.text = std::move(html);
        result.truncated = truncated;
      }
    }
  } catch (const std::bad_alloc&) {
    result.text.clear();
  }
  return result;
}

}  // namespace velmo
