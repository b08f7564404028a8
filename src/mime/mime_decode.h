#pragma once
// Received message bodies: the multipart walk, the displayed text, and the decoding of
// single parts to text or to bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/mime_part.h"

namespace velmo {

inline constexpr size_t kMaxMimeParts = 10000;
inline constexpr int kMaxMimeNesting = 16;              // multipart levels below the top one
inline constexpr size_t kMaxPartDataBytes = 134217728;  // 128 MiB

// What the decoder needs of a stored message (the fields of a mail item, 8-bit).
struct MessageBody {
  std::string_view body;                   // stored body: CR LF lines, still dot-stuffed
  std::optional<std::string> contentType;  // system code page
  std::optional<std::string> encoding;
  std::optional<std::string> disposition;  // of a single-part message
  bool multipart = false;
};

struct DisplayText {
  std::wstring text;
  std::vector<MimePart> parts;  // positions relative to MessageBody::body
  int textPart = -1;            // index of the part shown; -1 = the whole body unparsed
  bool fromHtmlPart = false;    // an HTML part replaced a notice that the mail is HTML
};

// Appends the leaf parts of a multipart text; returns the new count.
size_t ParseMultipart(std::string_view contentType, std::string_view text,
                      std::vector<MimePart>& parts);

// The text to show. Raw: the stored body as it is (no walk, no transfer decoding, system
// code page, dot-stuffing removed).
DisplayText GetDisplayText(const MessageBody& message, bool raw);

// Wide text of one part of text; with convertHtml, HTML parts are reduced to text.
std::wstring DecodePartText(std::string_view text, const MimePart& part, bool convertHtml);
// The part as wide text without HTML conversion, then UTF-8 behind EF BB BF.
std::string GetPartHtmlUtf8(std::string_view text, const MimePart& part);
// First "text/html" part without a file name; -1 when none.
int FindHtmlPart(const std::vector<MimePart>& parts);
bool IsHtmlNoticeText(std::wstring_view text);
bool IsAttachmentPart(const MimePart& part);
// The content as bytes, strictly decoded; none on malformed or oversized data.
std::optional<std::string> DecodePartData(std::string_view text, const MimePart& part);

// The content of the part as stored: BodyStart to the line break before BodyEnd, or to the
// end of the text.
std::string_view PartContent(std::string_view text, const MimePart& part);
// Strict decoders, also used by the streaming reader's tests.
std::optional<std::string> StrictBase64Decode(std::string_view text);
std::optional<std::string> StrictQpDecode(std::string_view text);
// The transfer encodings that can be decoded to bytes (absent, empty, base64,
// quoted-printable, 7bit, 8bit, binary, the uuencode names), blanks around the name ignored.
bool IsKnownTransferEncoding(const std::optional<std::string>& encoding);
// The name without the blanks around it ("base64 " is base64); empty when absent.
std::string_view EncodingName(const std::optional<std::string>& encoding);
// A "Content-Transfer-Encoding:" value as it is kept: without surrounding blanks.
std::optional<std::string> TransferEncodingOf(const std::optional<std::string>& value);
// "text/html" followed by the end, a space, a tab or ";" (any case); tab only with allowTab.
bool IsHtmlType(std::string_view contentType, bool allowTab);

}  // namespace velmo
