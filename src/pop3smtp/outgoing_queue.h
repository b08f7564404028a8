#pragma once
// Queueing an outgoing message in the send box as the composer saves it: the item takes the
// global charsets unless told otherwise, the body is wrapped and its line starts protected in
// the body charset, and it carries the send mark.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/box_list.h"

namespace velmo {

struct OutgoingMessage {
  std::wstring account;  // the sending account's name (BoxName)
  OptText to, cc, bcc;   // absent or empty: no such field
  std::wstring subject;
  std::vector<std::wstring> attachments;  // full paths
  std::optional<std::wstring> charset;    // header and body charset; else the global ones
  std::optional<int> bodyEncoding;        // 0-3; base64 and quoted-printable reach the header too
  std::wstring body;                      // LF or CR LF line ends
};

// The composer's text into its item as the send box keeps it: the global charsets when the
// item has none, the body wrapped and protected in the body charset, and Size. False with
// the user's message (nothing changed) when the item's encodings cannot be sent.
bool StoreComposedText(MailItem& item, std::wstring_view text, std::wstring& errorText);

// The item as the composer would store it, with the send mark.
ItemPtr MakeOutgoingItem(const OutgoingMessage& message);
// Appends it to the send box; its index, or -1 when the box is full or memory ran out, or
// -2 (with the user's message in errorText when given) for a transfer-encoding code outside
// 0 to 3, which is refused here rather than when it is sent.
int QueueOutgoing(MailBox& sendBox, const OutgoingMessage& message,
                  std::wstring* errorText = nullptr);

}  // namespace velmo
