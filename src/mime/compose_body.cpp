#include "mime/compose_body.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "base/unique_handle.h"
#include "mime/codepage.h"
#include "mime/dot_stuffing.h"
#include "mime/encoded_word.h"
#include "mime/hmac_md5.h"
#include "mime/mime_types.h"
#include "mime/transfer.h"

namespace velmo {

namespace {

constexpr size_t kMaxHeaderValue = 255;
constexpr size_t kBase64LineLength = 76;
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool HasHighBit(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) & 0x80) return true;
  return false;
}

// The whole file, or false when it is missing, a folder, too large or short on reading.
// Throws std::bad_alloc.
bool ReadAttachment(const std::wstring& path, std::string& out) {
  const KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION info;
  // A nonzero high half means 4 GiB or more, so the low half alone is the size once this passes.
  // The limit is checked before memory is reserved.
  if (!GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nFileSizeHigh != 0 ||
      info.nFileSizeLow > kMaxAttachmentBytes)
    return false;
  out.resize(info.nFileSizeLow);
  size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    // Reads at most 16 MiB at a time. Getting no bytes means the file has shrunk since it was
    // measured, which counts as a failure and keeps the loop from running forever. An empty file
    // skips the loop and succeeds.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1 << 24));
    if (!ReadFile(file.Get(), out.data() + done, want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

std::wstring_view FileNameOf(std::wstring_view path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

// Builds the header of one attachment part, including the blank line that ends it, so the base64
// data must follow directly. With encodeType 1 both name parameters start from the same encoded
// words; any other value leaves out name= and hands over the plain name.
std::string PartHeader(std::wstring_view name, const AttachmentNaming& naming) {
  const std::wstring type = MimeTypeOf(name);
  std::wstring header = L"Content-Type: " + type;
  if (naming.encodeType == 1) {
    const std::wstring encoded = EncodeHeaderText(name, 0, naming.headCharset, naming.headEncoding);
    header += L";\r\n name=\"" + encoded + L"\"\r\n";
    header +=
        L"Content-Disposition: attachment;" + EncodeRfc2231FileName(encoded, naming.headCharset);
  } else {
    header +=
        L"\r\nContent-Disposition: attachment;" + EncodeRfc2231FileName(name, naming.headCharset);
  }
  header += L"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  return ToSystem(header);
}

}  // namespace

void AppendBase64Lines(std::string& out, std::string_view bytes) {
  // Four characters for every three bytes begun, plus room for line breaks: 100 bytes give 136
  // characters and one break, and 140 are reserved.
  const size_t encoded = (bytes.size() + 2) / 3 * 4;
  out.reserve(out.size() + encoded + encoded / kBase64LineLength * 2 + 2);
  size_t column = 0;
  auto put = [&](char c) {
    // The break is written only when another character follows, so 57 bytes fill exactly one line
    // of 76 with no line end. The caller adds the last one.
    if (column == kBase64LineLength) {
      out += "\r\n";
      column = 0;
    }
    out.push_back(c);
    ++column;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(kBase64Alphabet[(v >> 6) & 63]);
    put(kBase64Alphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left; the missing ones count as zero bits and are marked with "=". A
    // lone 0x4D gives "TQ==".
    const unsigned v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    put('=');
  }
}

EncodedBody EncodeBodyForSending(std::string_view body, std::wstring_view charset, int encoding) {
  EncodedBody out;
  constexpr size_t kTypeFrame = sizeof("text/plain; charset=\"\"") - 1;
  const std::string name = ToSystem(charset).substr(0, kMaxHeaderValue - kTypeFrame);
  out.contentType = "text/plain; charset=\"" + name + "\"";
  if (!HasHighBit(body) || encoding == 0 || encoding == 1) {
    // 8-bit bytes declared 7bit would be mangled by any relay that believes the label.
    out.transferEncoding = HasHighBit(body) ? "8bit" : "7bit";
    out.text.assign(body);
  } else if (encoding == 2) {
    out.transferEncoding = "base64";
    AppendBase64Lines(out.text, RemoveDotStuffing(body));
  } else {
    // Over the stuffed text: the encoder stuffs a dot that a soft break brings to a line start.
    out.transferEncoding = "quoted-printable";
    out.text = QpEncode(body, 76, true);
  }
  return out;
}

std::string MultipartBoundary(std::string_view attachmentList, const SYSTEMTIME& now) {
  char key[32];
  std::snprintf(key, sizeof(key), "%04d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  // The key is the time to the second as 14 digits, so the same list within one second gives the
  // same boundary.
  const std::optional<Md5Bytes> digest = HmacMd5(key, attachmentList);
  std::string boundary = "-----_MULTIPART_";
  char hex[3];
  for (size_t i = 0; i < 16; ++i) {
    // Without a digest the digits are all zero, which keeps the boundary at its fixed 49
    // characters, within the MIME limit of 70.
    std::snprintf(hex, sizeof(hex), "%02X", digest ? (*digest)[i] : 0);
    boundary += hex;
  }
  return boundary + "_";
}

int BuildMultipart(std::wstring_view attachments, std::string_view bodyContentType,
                   std::string_view bodyTransferEncoding, std::string_view encodedBody,
                   const AttachmentNaming& naming, const SYSTEMTIME& now, Multipart& out) {
  try {
    std::vector<std::wstring> paths;
    // Empty entries are dropped, so "a||b|" gives a and b. A separator at the end makes start
    // equal to the size, and that last pass adds nothing.
    for (size_t start = 0; start <= attachments.size();) {
      size_t end = attachments.find(L'|', start);
      if (end == std::wstring_view::npos) end = attachments.size();
      if (end > start) paths.emplace_back(attachments.substr(start, end - start));
      start = end + 1;
    }
    // Not an error: the caller sends the body as a single part.
    if (paths.empty()) return kMultipartNoAttachments;

    const std::string boundary = MultipartBoundary(ToSystem(attachments), now);
    std::string body;
    body.reserve(encodedBody.size() + 512);
    body += "--" + boundary + "\r\nContent-Type: ";
    body.append(bodyContentType);
    body += "\r\nContent-Transfer-Encoding: ";
    body.append(bodyTransferEncoding);
    body += "\r\n\r\n";
    body.append(encodedBody);
    body += "\r\n\r\n";

    std::string content;
    for (const std::wstring& path : paths) {
      if (!ReadAttachment(path, content)) return kMultipartUnreadable;
      body += "--" + boundary + "\r\n";
      body += PartHeader(FileNameOf(path), naming);
      AppendBase64Lines(body, content);
      // Base64 data has no final line end, so the first CR LF supplies it; the second belongs to
      // the boundary line that follows.
      body += "\r\n\r\n";
      // The swap frees the buffer, which clear() need not do, so a large file is not held in
      // memory alongside the growing body.
      std::string().swap(content);
    }
    body += "--" + boundary + "--\r\n";
    // Assigned only after the last file was read.
    out.body = std::move(body);
    out.contentType = "multipart/mixed;\r\n boundary=\"" + boundary + "\"";
    return kMultipartBuilt;
  } catch (const std::bad_alloc&) {
    return kMultipartNoMemory;
  }
}

}  // namespace velmo
