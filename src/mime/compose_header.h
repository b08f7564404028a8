#pragma once
// The transmitted header of an outgoing message: its fields in their fixed order, their
// encodings, and the identity and date values that sending writes.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "mime/compose_body.h"
#include "mime/compose_settings.h"
#include "mime/outgoing_encodings.h"

namespace velmo {

// "Name: value" CR LF; a fold (CR LF + space or tab) in the value is kept, every other CR or
// LF becomes a space. Empty when the value is null or empty.
std::wstring WriteHeaderLine(std::wstring_view name, const std::optional<std::wstring>& value);
std::string WriteHeaderLine(std::string_view name, std::string_view value);

// "<yyyyMMddHHmmss.XXXXXXXX.address>"; `mix` (any address of the caller's) joins the value
// that makes two ids of the same second differ.
std::wstring MakeMessageId(const void* mix, std::wstring_view address);
// Date header value for now.
std::string MakeDateHeader();

// The account's From text: the display name with ",", "<" and ">" as "_", then
// "<address>". Null when there is no address.
std::optional<std::wstring> MakeFromText(const std::optional<std::wstring>& userName,
                                         const std::optional<std::wstring>& mailAddress);

// What the header and body are built from (the item and its account).
struct OutgoingFields {
  std::optional<std::wstring> UserName, MailAddress, AccountReplyTo;
  std::optional<std::wstring> To, Cc, Subject, ReplyTo, InReplyTo, References, Attach;
  std::wstring HeadCharset = L"UTF-8";
  int HeadEncoding = 2;
  std::wstring BodyCharset = L"UTF-8";
  int BodyEncoding = 2;
  std::string Body;  // stored form
};

struct OutgoingMessage {
  std::string header;  // every line and the empty line that ends the header
  std::string body;    // without the terminating "." line
  // Written back to the item.
  std::optional<std::wstring> From;
  std::optional<std::wstring> Date;       // display form
  std::optional<std::wstring> MessageId;  // set only when the header carries one
};

enum ComposeResult : int {
  kComposeOk = 0,
  kComposeNoMemory = -1,
  kComposeUnreadable = -2,
  kComposeBadEncoding = -3,
};

// Builds the whole message; `mix` feeds MakeMessageId. On failure `errorText` holds the
// user's message.
int BuildOutgoingMessage(const OutgoingFields& fields, const ComposeSettings& settings,
                         const void* mix, OutgoingMessage& out, std::wstring& errorText);

}  // namespace velmo
