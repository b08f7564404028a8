/*
 * Splits received bytes into CR LF lines and counted literals, keeping an unfinished line in
 * pending_ between blocks. Each round of Feed serves outstanding_ first, since the sink may have
 * set it from inside OnLine, and only then looks for a line feed.
 */
#include "imap/imap_framer.h"

#include <algorithm>
#include <cstring>

#include "imap/imap_messages.h"
#include "imap/imap_text.h"

namespace velmo {

void ImapFramer::Reset() {
  std::string().swap(pending_);
  outstanding_ = 0;
}

void ImapFramer::Feed(std::string_view block, ImapFrameSink& sink) {
  size_t pos = 0;
  while (pos < block.size()) {
    if (outstanding_ > 0) {
      const size_t take =
          static_cast<size_t>(std::min<std::uint64_t>(outstanding_, block.size() - pos));
      // With 10 bytes outstanding and 4 left in the block, 6 remain for the next Feed.
      outstanding_ -= take;
      sink.OnLiteralBytes(block.substr(pos, take));
      pos += take;
      continue;
    }
    const size_t lf = block.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? block.size() : lf + 1;
    const std::string_view piece = block.substr(pos, end - pos);
    if (std::memchr(piece.data(), '\0', piece.size())) ImapFail(imap_text::kNulInResponse);
    if (pending_.size() + piece.size() > maxLine_) ImapFail(imap_text::kLineTooLong);
    pos = end;
    if (lf == std::string_view::npos) {
      pending_.append(piece);
      break;
    }
    if (pending_.empty()) {
      LineDone(piece, sink);  // the whole line lies in this block: no copy
    } else {
      pending_.append(piece);
      std::string line;
      // Emptied before the sink runs, so an exception there leaves no old line behind.
      line.swap(pending_);
      LineDone(line, sink);
    }
  }
}

void ImapFramer::LineDone(std::string_view line, ImapFrameSink& sink) {
  // line ends with LF; CR must precede it.
  if (line.size() < 2 || line[line.size() - 2] != '\r') ImapFail(imap_text::kBadFraming);
  sink.OnLine(line.substr(0, line.size() - 2));
}

}  // namespace velmo
