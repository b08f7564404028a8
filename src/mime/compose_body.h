#pragma once
// The body of an outgoing message as it is transmitted: transfer encoding of the stored text
// and the multipart/mixed structure for attachments.
#include <windows.h>

#include <string>
#include <string_view>

namespace velmo {

// Attachment files larger than this are refused (512 MiB).
inline constexpr unsigned long long kMaxAttachmentBytes = 536870912;

struct EncodedBody {
  std::string text;              // what follows the header
  std::string contentType;       // at most 255 characters
  std::string transferEncoding;  // "7bit", "8bit", "base64" or "quoted-printable"
};

// Stored body (dot-stuffed CR LF lines in the body charset) to the transmitted form. A body
// without 8-bit bytes always goes as 7bit.
EncodedBody EncodeBodyForSending(std::string_view body, std::wstring_view charset, int encoding);

// How attachment names are written.
struct AttachmentNaming {
  int encodeType = 0;  // 0 = RFC 2231 filename*, 1 = encoded words in name= and filename=
  std::wstring headCharset = L"UTF-8";
  int headEncoding = 2;
};

enum MultipartResult : int {
  kMultipartBuilt = 1,
  kMultipartNoAttachments = 0,
  kMultipartNoMemory = -1,
  kMultipartUnreadable = -2,
};

struct Multipart {
  std::string body;         // parts and the closing boundary line
  std::string contentType;  // "multipart/mixed;\r\n boundary=\"...\""
};

// attachments: file paths separated by "|". `now` is the local time that keys the boundary.
int BuildMultipart(std::wstring_view attachments, std::string_view bodyContentType,
                   std::string_view bodyTransferEncoding, std::string_view encodedBody,
                   const AttachmentNaming& naming, const SYSTEMTIME& now, Multipart& out);

// "-----_MULTIPART_" + HMAC-MD5 of the list keyed with the time, as 32 hex digits, + "_".
std::string MultipartBoundary(std::string_view attachmentList, const SYSTEMTIME& now);

// Base64 in lines of 76 characters joined by CR LF (no line end after the last).
void AppendBase64Lines(std::string& out, std::string_view bytes);

}  // namespace velmo
