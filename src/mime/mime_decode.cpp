#include "mime/mime_decode.h"

#include <algorithm>
#include <new>

#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/header_fields.h"
#include "mime/html_to_text.h"
#include "mime/mime_params.h"
#include "mime/transfer.h"
#include "mime/uudecode.h"

namespace velmo {

namespace {

// The field's unfolded value within one part's header block, or none.
std::optional<std::string> PartHeader(std::string_view header, std::string_view name) {
  const std::optional<size_t> pos = FindHeader(header, name);
  if (!pos) return std::nullopt;
  return CopyHeaderValue(header, *pos, false);
}

// A boundary line begins at pos: "--" and the boundary (any case), then "--", a line end,
// a blank or the end of the text. The last condition keeps a boundary from matching a
// longer one that merely starts with it.
bool IsBoundaryAt(std::string_view text, size_t pos, std::string_view boundary) {
  // The size test comes first and covers both dashes and the boundary, so the indexing and substr
  // below stay inside the text. It relies on pos not exceeding text.size(), since the subtraction
  // is unsigned.
  if (text.size() - pos < boundary.size() + 2 || text[pos] != '-' || text[pos + 1] != '-')
    return false;
  if (!EqualsNoCase(text.substr(pos + 2, boundary.size()), boundary)) return false;
  const size_t after = pos + 2 + boundary.size();
  if (after == text.size()) return true;
  const char c = text[after];
  return c == '-' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// Start of the next boundary line at or after from (a line start: the text's start or
// after CR LF); npos when none.
size_t FindBoundaryLine(std::string_view text, size_t from, std::string_view boundary) {
  // A boundary standing right at from has its CR LF before from, where the search below would not
  // see it. Testing it here is what finds the end of a part with an empty body.
  const bool lineStart =
      from == 0 || (from >= 2 && text[from - 2] == '\r' && text[from - 1] == '\n');
  if (lineStart && from < text.size() && IsBoundaryAt(text, from, boundary)) return from;
  size_t pos = from;
  while (true) {
    const size_t crlf = text.find("\r\n--", pos);
    if (crlf == std::string_view::npos) return std::string_view::npos;
    if (IsBoundaryAt(text, crlf + 2, boundary)) return crlf + 2;
    // Going on from the dashes rather than past the line keeps the CR LF that ends this line
    // available for the next match.
    pos = crlf + 2;
  }
}

// Shared by all nesting levels of one walk. counted includes multipart containers as well as
// recorded parts, and stopped makes the enclosing levels leave their loops too once the limit is
// passed.
struct Walk {
  std::vector<MimePart>& parts;
  size_t counted = 0;
  bool stopped = false;
};

// Walks the multipart content text[begin, end) of one level; positions stay relative to
// the whole text.
void WalkLevel(Walk& walk, std::string_view contentType, std::string_view text, size_t begin,
               int depth) {
  const std::optional<std::string> boundaryParam = GetBoundaryParam(contentType);
  if (!boundaryParam || boundaryParam->empty()) return;
  const std::string boundary = *boundaryParam;
  size_t line = FindBoundaryLine(text, begin, boundary);
  while (line != std::string_view::npos && !walk.stopped) {
    const size_t after = line + 2 + boundary.size();
    if (text.substr(after, 2) == "--") return;
    if (++walk.counted > kMaxMimeParts) {
      walk.stopped = true;
      return;
    }
    // A boundary line at the very end starts an empty part without header.
    const size_t lineEnd = text.find("\r\n", after);
    const size_t headerStart = lineEnd == std::string_view::npos ? text.size() : lineEnd + 2;
    const std::optional<size_t> headerLength = BodyStart(text.substr(headerStart));
    const size_t bodyStart = headerLength ? headerStart + *headerLength : text.size();
    const std::string_view header = text.substr(headerStart, bodyStart - headerStart);
    std::optional<std::string> type = PartHeader(header, "Content-Type:");
    if (type && StartsWithNoCase(*type, "multipart")) {
      if (depth >= kMaxMimeNesting) return;
      WalkLevel(walk, *type, text, bodyStart, depth + 1);
      line = FindBoundaryLine(text, bodyStart, boundary);
      continue;
    }
    MimePart part;
    const std::optional<std::string> disposition = PartHeader(header, "Content-Disposition:");
    part.FileName = PartFileName(disposition, type);
    part.ContentType = std::move(type);
    part.Encoding = TransferEncodingOf(PartHeader(header, "Content-Transfer-Encoding:"));
    part.IsAttachment = disposition && StartsWithNoCase(*disposition, "attachment") ? 1 : 0;
    part.BodyStart = bodyStart;
    line = FindBoundaryLine(text, bodyStart, boundary);
    if (line != std::string_view::npos) part.BodyEnd = line;
    walk.parts.push_back(std::move(part));
  }
}

std::wstring RemoveDots(std::wstring text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Removes one dot per line: "..a" becomes ".a", because the second dot follows a dot and not a
    // line feed.
    if (text[i] == L'.' && (i == 0 || text[i - 1] == L'\n')) continue;
    out.push_back(text[i]);
  }
  return out;
}

bool StartsWithText(const std::optional<std::string>& type) {
  return !type || StartsWithNoCase(*type, "text");
}

// Steps shared by the displayed text and single parts: transfer decoding, charset,
// dot-stuffing, HTML conversion. chosen = false shows the whole text as system code page.
std::wstring DecodeChosen(std::string_view text, const MimePart* chosen, bool convertHtml) {
  std::wstring out;
  if (chosen) {
    std::string_view content = PartContent(text, *chosen);
    std::string decoded;
    const std::string_view encoding = EncodingName(chosen->Encoding);
    if (EqualsNoCase(encoding, "base64")) {
      decoded = Base64Decode(content);
      content = decoded;
    } else if (EqualsNoCase(encoding, "quoted-printable")) {
      decoded = QpDecode(content);
      content = decoded;
    } else if (IsUuencodeName(encoding) && UuDecode(content, decoded)) {
      content = decoded;
    }
    out = DecodeBodyByContentType(content, chosen->ContentType.value_or(std::string()));
  } else {
    out = FromSystem(text);
    // A stray NUL would end the shown text there.
    out.erase(std::remove(out.begin(), out.end(), L'\0'), out.end());
  }
  out = RemoveDots(std::move(out));
  if (convertHtml && chosen && chosen->ContentType && IsHtmlType(*chosen->ContentType, false)) {
    std::optional<std::wstring> plain = HtmlToText(out);
    if (plain && !plain->empty()) out = std::move(*plain);
  }
  return out;
}

std::wstring Trimmed(std::wstring_view line) {
  auto isSpace = [](wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0x3000 || c == 0xA0;
  };
  while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
  // Closing full stops and exclamation marks, ASCII or full-width, are dropped along with blanks,
  // so IsHtmlNoticeText needs to list each sentence only once, without punctuation.
  while (!line.empty() && (isSpace(line.back()) || line.back() == L'.' || line.back() == L'!' ||
                           line.back() == 0x3002 || line.back() == 0xFF01))
    line.remove_suffix(1);
  return std::wstring(line);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool IsHtmlType(std::string_view contentType, bool allowTab) {
  if (!StartsWithNoCase(contentType, "text/html")) return false;
  // "text/html" is 9 characters long. The character behind it must end the type, so "text/html5"
  // is refused.
  if (contentType.size() == 9) return true;
  const char c = contentType[9];
  return c == ' ' || c == ';' || (allowTab && c == '\t');
}

std::string_view PartContent(std::string_view text, const MimePart& part) {
  const size_t start = std::min(part.BodyStart, text.size());
  size_t end = text.size();
  // BodyEnd is the start of the boundary line, and the CR LF before it belongs to the boundary,
  // hence the 2 bytes less. For an empty body with BodyStart and BodyEnd both 100, end is 98 and
  // the result is empty.
  if (part.BodyEnd) end = std::min(*part.BodyEnd >= 2 ? *part.BodyEnd - 2 : 0, text.size());
  return end > start ? text.substr(start, end - start) : std::string_view();
}

size_t ParseMultipart(std::string_view contentType, std::string_view text,
                      std::vector<MimePart>& parts) {
  // The list is not cleared first, so the returned size includes entries the caller had already
  // put in it.
  Walk walk{parts};
  WalkLevel(walk, contentType, text, 0, 0);
  return parts.size();
}

DisplayText GetDisplayText(const MessageBody& message, bool raw) {
  DisplayText result;
  const std::string_view body = message.body;
  if (!raw && message.multipart && message.contentType)
    ParseMultipart(*message.contentType, body, result.parts);
  const MimePart* chosen = nullptr;
  if (result.parts.empty()) {
    MimePart whole;
    if (!raw) {
      whole.ContentType = message.contentType;
      whole.Encoding = message.encoding;
    }
    result.parts.push_back(std::move(whole));
    MimePart& part = result.parts.back();
    const bool text = !part.ContentType || StartsWithNoCase(*part.ContentType, "text");
    // A text body sent as an attachment is offered as one and still shown.
    if (!raw && (!text || message.disposition)) {
      part.FileName = PartFileName(message.disposition, part.ContentType);
      part.IsAttachment =
          message.disposition && StartsWithNoCase(*message.disposition, "attachment") ? 1 : 0;
    }
    if (raw || text) {
      chosen = &part;
      result.textPart = 0;
    }
  } else {
    for (size_t i = 0; i < result.parts.size(); ++i) {
      if (StartsWithText(result.parts[i].ContentType)) {
        chosen = &result.parts[i];
        result.textPart = static_cast<int>(i);
        break;
      }
    }
  }
  // Raw mode shows the stored bytes as the system code page reads them, whatever they hold.
  result.text = DecodeChosen(body, raw ? nullptr : chosen, !raw);
  if (!raw && message.multipart && IsHtmlNoticeText(result.text)) {
    const int html = FindHtmlPart(result.parts);
    if (html >= 0) {
      std::wstring text = DecodePartText(body, result.parts[html], true);
      if (!text.empty()) {
        result.text = std::move(text);
        result.textPart = html;
        result.fromHtmlPart = true;
      }
    }
  }
  return result;
}

std::wstring DecodePartText(std::string_view text, const MimePart& part, bool convertHtml) {
  // The content is already cut out of the text, so only type and encoding are copied; the offsets
  // of part would be wrong relative to it.
  MimePart single;
  single.ContentType = part.ContentType;
  single.Encoding = part.Encoding;
  const std::string_view content = PartContent(text, part);
  if (single.ContentType && !StartsWithNoCase(*single.ContentType, "text"))
    return DecodeChosen(content, nullptr, convertHtml);
  return DecodeChosen(content, &single, convertHtml);
}

std::string GetPartHtmlUtf8(std::string_view text, const MimePart& part) {
  // The leading bytes are the UTF-8 byte order mark, which tells a reader the encoding even if the
  // markup names another charset.
  return "\xEF\xBB\xBF" + ToUtf8(DecodePartText(text, part, false));
}

int FindHtmlPart(const std::vector<MimePart>& parts) {
  // Parts with a file name are passed over, as they are files and not the message's own text.
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].ContentType && IsHtmlType(*parts[i].ContentType, true) && !parts[i].FileName)
      return static_cast<int>(i);
  return -1;
}

bool IsHtmlNoticeText(std::wstring_view text) {
  static const wchar_t* const kFirst[] = {L"このメールはHTMLメールです",
                                          L"このメールはHTML形式です",
                                          L"このメールはHTML形式のメールです",
                                          L"このメールはHTML形式で送信されています",
                                          L"This is an HTML email",
                                          L"This is an HTML message",
                                          L"This email is in HTML format"};
  static const wchar_t* const kFurther[] = {
      L"HTML形式で表示してください",
      L"HTML形式でご覧ください",
      L"HTMLメールに対応したメールソフトでご覧ください",
      L"HTMLメールが表示できるメールソフトでご覧ください",
      L"Please view this message in an HTML-compatible email client",
      L"Please use an HTML-compatible email client"};
  if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
  bool first = true;
  size_t from = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    // On the last line find returns npos, which min turns into the text size; pos then becomes
    // size + 1 and ends the loop.
    const size_t end = std::min(text.find(L'\n', pos), text.size());
    const std::wstring line = Trimmed(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (first) {
      bool match = false;
      for (const wchar_t* candidate : kFirst) match = match || EqualsNoCase(line, candidate);
      if (!match) return false;
      first = false;
      continue;
    }
    bool match = false;
    for (size_t i = from; i < std::size(kFurther) && !match; ++i) {
      if (EqualsNoCase(line, kFurther[i])) {
        match = true;
        // Later lines may repeat this sentence or use one further down the list, but not go back
        // to an earlier one.
        from = i;
      }
    }
    if (!match) return false;
  }
  // Still true here means that only blank lines were seen, which is no notice.
  return !first;
}

bool IsAttachmentPart(const MimePart& part) {
  if (part.FileName && !part.FileName->empty()) return true;
  if (part.IsAttachment) return true;
  if (!part.ContentType) return false;
  const std::string_view type = *part.ContentType;
  // "text" without a subtype is text/plain to every reader.
  const size_t end = std::min(type.find_first_of("; \t"), type.size());
  if (EqualsNoCase(type.substr(0, end), "text")) return false;
  return !StartsWithNoCase(type, "text/") && !StartsWithNoCase(type, "multipart/");
}

std::string_view EncodingName(const std::optional<std::string>& encoding) {
  if (!encoding) return std::string_view();
  std::string_view name = *encoding;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

std::optional<std::string> TransferEncodingOf(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string(EncodingName(value));
}

bool IsKnownTransferEncoding(const std::optional<std::string>& encoding) {
  const std::string_view name = EncodingName(encoding);
  if (name.empty() || IsUuencodeName(name)) return true;
  for (const char* known : {"base64", "quoted-printable", "7bit", "8bit", "binary"})
    if (EqualsNoCase(name, known)) return true;
  return false;
}

std::optional<std::string> StrictBase64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned value = 0;
  int held = 0, padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding fills the third or fourth place of a group.
      if (held < 2 || ++padding > 2) return std::nullopt;
      if (held + padding > 4) return std::nullopt;
      continue;
    }
    const int v = Base64Value(c);
    // Nothing but blanks and further padding may follow the first '='.
    if (v < 0 || padding > 0) return std::nullopt;
    value = (value << 6) | static_cast<unsigned>(v);
    if (++held == 4) {
      out.push_back(static_cast<char>(value >> 16));
      out.push_back(static_cast<char>(value >> 8));
      out.push_back(static_cast<char>(value));
      value = 0;
      held = 0;
    }
  }
  // Without padding the input must end on a full group; empty input gives an empty result, not a
  // failure.
  if (padding == 0) return held == 0 ? std::optional<std::string>(std::move(out)) : std::nullopt;
  if (held + padding != 4) return std::nullopt;
  // Two characters hold 12 bits, of which the low 4 are dropped: "QQ==" gives 16 * 64 + 16 = 1040,
  // and 1040 >> 4 is 65, 'A'. Three hold 18 bits and drop 2, so "QUI=" gives "AB".
  if (held == 2) {
    out.push_back(static_cast<char>(value >> 4));
  } else {
    out.push_back(static_cast<char>(value >> 10));
    out.push_back(static_cast<char>(value >> 2));
  }
  return out;
}

std::optional<std::string> StrictQpDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    // A soft break on the last line, where the line break itself was not kept.
    if (text.find_first_not_of(" \t", i + 1) == std::string_view::npos) break;
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = Hex(text[i + 1]), low = Hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<std::string> DecodePartData(std::string_view text, const MimePart& part) {
  const std::string_view content = PartContent(text, part);
  if (content.size() > kMaxPartDataBytes) return std::nullopt;
  if (!IsKnownTransferEncoding(part.Encoding)) return std::nullopt;
  try {
    std::string unstuffed;
    unstuffed.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
      const bool lineStart = i == 0 || content[i - 1] == '\n';
      if (lineStart && content[i] == '.' && i + 1 < content.size() && content[i + 1] == '.') ++i;
      unstuffed.push_back(content[i]);
    }
    const std::string_view encoding = EncodingName(part.Encoding);
    if (EqualsNoCase(encoding, "base64")) return StrictBase64Decode(unstuffed);
    if (EqualsNoCase(encoding, "quoted-printable")) return StrictQpDecode(unstuffed);
    if (IsUuencodeName(encoding)) {
      std::string decoded;
      if (!UuDecode(unstuffed, decoded)) return std::nullopt;
      return decoded;
    }
    return unstuffed;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace velmo
