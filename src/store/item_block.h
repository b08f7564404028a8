#pragma once
// The item block: the serialised form of one MailItem in the mailbox data files and in the
// per-message store. Header lines "Name: value" CR LF in UTF-8, an empty line, the body
// (when bodies are saved), and the terminator CR LF "." CR LF.
#include <string>
#include <string_view>

#include "core/mail_box.h"
#include "core/mail_item.h"
#include "store/sha256.h"

namespace velmo {

inline constexpr std::string_view kItemTerminator = "\r\n.\r\n";
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Appends the header lines and the empty line.
void AppendItemHeader(const MailItem& item, std::string& out);
// The body that a block carries: empty unless bodies are saved and Body is non-empty.
std::string_view BlockBody(const MailItem& item, bool withBody);

// Hands the body to the sink in pieces, doubling the dot of any line that consists of a
// single "." (the stored form is dot-stuffed, so that only happens to a body that broke
// the rule; written as it is, the line would end the item early).
template <typename Sink>
void ForEachBodyPiece(std::string_view body, Sink&& sink);
// Bytes the body takes in a block.
size_t StoredBodySize(std::string_view body);
// The body as a block carries it: the body itself, or a repaired copy kept in storage.
std::string_view StoredBody(std::string_view body, std::string& storage);

// Upper bound of the bytes WriteItemBlock produces.
size_t ItemBlockSize(const MailItem& item, bool withBody);
// One whole block; false when memory runs out or more bytes came out than announced.
bool WriteItemBlock(const MailItem& item, bool withBody, std::string& out);
// Adds the block to a running digest without building it in one piece; header is scratch.
void HashItemBlock(const MailItem& item, bool withBody, Sha256& hash, std::string& header);

// Builds an item from a header block; the box decides whether the IMAP new flag is read.
// Null when memory runs out.
ItemPtr ReadItemBlock(const MailBox& box, std::string_view text, bool utf8);

// True when the line that starts at lineStart is exactly "." (a CR before its LF allowed).
inline bool IsDotLine(std::string_view text, size_t lineStart) {
  if (lineStart >= text.size() || text[lineStart] != '.') return false;
  const size_t after = lineStart + 1;
  if (after == text.size() || text[after] == '\n') return true;
  return text[after] == '\r' && (after + 1 == text.size() || text[after + 1] == '\n');
}

// Start of the next line at or after from (a line start) that is exactly "."; npos when
// none.
size_t FindDotLine(std::string_view text, size_t from);

// Position of the next byte c at or after from (npos when none), a word at a time.
size_t FindByteFrom(std::string_view text, size_t from, char c);

// Decodes UTF-8, invalid bytes becoming U+FFFD.
std::wstring DecodeUtf8(std::string_view bytes);

template <typename Sink>
void ForEachBodyPiece(std::string_view body, Sink&& sink) {
  size_t start = 0;
  size_t line = FindDotLine(body, 0);
  while (line != std::string_view::npos) {
    sink(body.substr(start, line - start));
    sink(std::string_view("."));
    start = line;  // the line's own dot follows
    const size_t lf = body.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = FindDotLine(body, lf + 1);
  }
  sink(body.substr(start));
}

}  // namespace velmo
