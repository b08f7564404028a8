#pragma once
// Building an item's header fields and body from received message text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/mail_item.h"

namespace velmo {

// Fills the header fields and Body from raw message text (CR LF lines, header, empty line,
// body; lines dot-stuffed). size < 0 leaves Size alone. With reparse the old header fields
// are dropped first and a missing body becomes an empty one. Allocation failures leave
// single fields null.
void ParseItemHeader(MailItem& item, std::string_view text, std::int64_t size, bool reparse);

// The identity used as MessageId (system code page bytes): Message-Id, else X-UIDL, else
// Date, else the base64 MD5 of the header bytes. Empty only when all of them fail.
std::string ThreadIdOf(std::string_view text);

// "<...>" from the first "<" to the next ">", or the whole value when it has no such pair.
std::string_view FirstAngleId(std::string_view value);

}  // namespace velmo
