/*
 * Assembles the header and body of an outgoing message from its fields and settings.
 * BuildOutgoingMessage checks the encoding codes, collects header lines as wide text, converts
 * them to the system code page, and then adds the content lines that depend on whether attachments
 * were built. The header ends with the blank line, so the body can follow it directly. Failures
 * come back as a result code with an error text, and the output may then be partly filled.
 */
#include "mime/compose_header.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "mime/codepage.h"
#include "mime/compose_messages.h"
#include "mime/date.h"
#include "mime/encoded_word.h"

namespace velmo {

namespace {

template <typename Char>
void AppendValue(std::basic_string<Char>& line, std::basic_string_view<Char> value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const Char c = value[i];
    // A CR LF followed by a space or tab is a folded line and is kept. Any other CR or LF becomes
    // a space, so a value cannot begin a header field of its own: "a", CR LF, "b" turns into "a",
    // two spaces, "b".
    if (c == '\r' && i + 2 < value.size() && value[i + 1] == '\n' &&
        (value[i + 2] == ' ' || value[i + 2] == '\t')) {
      line.push_back('\r');
      line.push_back('\n');
      // Steps over the LF; the space or tab after it is copied by the next pass.
      ++i;
      continue;
    }
    line.push_back(c == '\r' || c == '\n' ? Char(' ') : c);
  }
}

bool IsEmpty(const std::optional<std::wstring>& text) { return !text || text->empty(); }

}  // namespace

std::wstring WriteHeaderLine(std::wstring_view name, const std::optional<std::wstring>& value) {
  // A missing or empty value drops the whole line, which lets BuildOutgoingMessage append every
  // field without testing it. The name must bring its own colon.
  if (IsEmpty(value)) return std::wstring();
  std::wstring line(name);
  line += L' ';
  AppendValue(line, std::wstring_view(*value));
  line += L"\r\n";
  return line;
}

std::string WriteHeaderLine(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string();
  std::string line(name);
  line += ' ';
  AppendValue(line, value);
  line += "\r\n";
  return line;
}

std::wstring MakeMessageId(const void* mix, std::wstring_view address) {
  // Shared by all callers in the process; being atomic, it gives each call its own count even
  // across threads.
  static std::atomic<std::uint32_t> counter{0};
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Only the number of the address is used; the pointer is never followed, so null works too.
  const auto where = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mix));
  const auto stack = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&now));
  // The counter alone makes ids of one run differ; the rest spreads them between runs.
  std::uint32_t value = (now.wMilliseconds * 0x10001u) ^
                        (static_cast<std::uint32_t>(now.wSecond) << 22) ^ (where >> 4) ^
                        (stack << 7) ^ (GetCurrentProcessId() << 12);
  // The multiplier is odd, so the products differ for all 2^32 values of the counter.
  value += (counter.fetch_add(1) + 1) * 0x9E3779B9u;
  // The formatted part is 25 characters long; the address, whose length is not bounded, is joined
  // on outside the buffer.
  wchar_t buffer[64];
  std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"<%04d%02d%02d%02d%02d%02d.%08X.",
                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, value);
  return buffer + std::wstring(address) + L">";
}

std::string MakeDateHeader() { return FormatRfc822Date(); }

std::optional<std::wstring> MakeFromText(const std::optional<std::wstring>& userName,
                                         const std::optional<std::wstring>& mailAddress) {
  // A user name alone gives no From text, because the address is the part that counts.
  if (IsEmpty(mailAddress)) return std::nullopt;
  std::wstring from;
  if (!IsEmpty(userName)) {
    // Commas and angle brackets would be read as address syntax, so "Sales, West" becomes "Sales_
    // West".
    for (const wchar_t c : *userName) from += (c == L',' || c == L'<' || c == L'>') ? L'_' : c;
    from += L' ';
  }
  return from + L"<" + *mailAddress + L">";
}

// Both codes must lie in 0 to 3; errorText is written only on failure.
bool CheckOutgoingEncodings(int headEncoding, int bodyEncoding, std::wstring& errorText) {
  auto isCode = [](int code) { return code >= 0 && code <= 3; };
  if (isCode(headEncoding) && isCode(bodyEncoding)) return true;
  errorText = compose_text::kBadEncoding;
  return false;
}

int BuildOutgoingMessage(const OutgoingFields& f, const ComposeSettings& settings, const void* mix,
                         OutgoingMessage& out, std::wstring& errorText) {
  try {
    // Clears whatever an earlier message left in a reused object.
    out = OutgoingMessage();
    // A code nobody chose (a damaged file) must not pick an encoding for the message.
    if (!CheckOutgoingEncodings(f.HeadEncoding, f.BodyEncoding, errorText))
      return kComposeBadEncoding;
    const std::wstring& cs = f.HeadCharset;
    const int enc = f.HeadEncoding;
    // Returns null for an empty field so that WriteHeaderLine omits it. Address fields are encoded
    // with mode 1 and the subject with mode 0.
    auto encoded = [&](const std::optional<std::wstring>& value,
                       int mode) -> std::optional<std::wstring> {
      if (IsEmpty(value)) return std::nullopt;
      return EncodeHeaderText(*value, mode, cs, enc);
    };
    std::wstring header;
    // The readable text stays in out.From; only the copy in the header is encoded.
    out.From = MakeFromText(f.UserName, f.MailAddress);
    header += WriteHeaderLine(L"From:", encoded(out.From, 1));
    header += WriteHeaderLine(L"To:", encoded(f.To, 1));
    header += WriteHeaderLine(L"Cc:", encoded(f.Cc, 1));
    // One date string serves both the display date and the header line, so the two agree. The
    // display date is set even when the line is not sent.
    const std::string date = MakeDateHeader();
    out.Date = DisplayDate(date);
    if (settings.SendDate == 1) header += WriteHeaderLine(L"Date:", FromSystem(date));
    header += WriteHeaderLine(L"Subject:", encoded(f.Subject, 0));
    // The message's own Reply-To wins over the account's, which fills in when the former is null
    // or empty.
    header += WriteHeaderLine(L"Reply-To:",
                              encoded(IsEmpty(f.ReplyTo) ? f.AccountReplyTo : f.ReplyTo, 1));
    // Message ids are written as they are, without header encoding.
    header += WriteHeaderLine(L"In-Reply-To:", f.InReplyTo);
    header += WriteHeaderLine(L"References:", f.References);
    if (settings.SendMessageId == 1) {
      out.MessageId = MakeMessageId(mix, f.MailAddress ? *f.MailAddress : std::wstring());
      header += WriteHeaderLine(L"Message-Id:", out.MessageId);
    }
    header += L"MIME-Version: 1.0\r\n";
    out.header = ToSystem(header);

    // Encoded before the attachments are looked at, because its type and encoding are needed
    // either way: in the first part or in the message header.
    EncodedBody body = EncodeBodyForSending(f.Body, f.BodyCharset, f.BodyEncoding);
    Multipart multipart;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const AttachmentNaming naming{settings.EncodeType, f.HeadCharset, f.HeadEncoding};
    // A null list is passed as empty text, which gives kMultipartNoAttachments and leads to the
    // single-part branch below.
    const int built = BuildMultipart(f.Attach ? *f.Attach : std::wstring(), body.contentType,
                                     body.transferEncoding, body.text, naming, now, multipart);
    if (built == kMultipartUnreadable) {
      errorText = compose_text::kAttachmentUnreadable;
      return kComposeUnreadable;
    }
    if (built == kMultipartNoMemory) {
      errorText = compose_text::kOutOfMemory;
      return kComposeNoMemory;
    }
    if (built == kMultipartBuilt) {
      // No transfer encoding is written at this level, since each part states its own.
      out.header += WriteHeaderLine("Content-Type:", multipart.contentType);
      out.body = std::move(multipart.body);
    } else {
      out.header += WriteHeaderLine("Content-Type:", body.contentType);
      out.header += WriteHeaderLine("Content-Transfer-Encoding:", body.transferEncoding);
      out.body = std::move(body.text);
    }
    out.header += ToSystem(WriteHeaderLine(L"X-Mailer:", std::wstring(compose_text::kMailerName)));
    // This blank line ends the header, so nothing may be added to it afterwards.
    out.header += "\r\n";
    return kComposeOk;
  } catch (const std::bad_alloc&) {
    // Covers allocations made here; BuildMultipart catches its own and reports them through its
    // result.
    errorText = compose_text::kOutOfMemory;
    return kComposeNoMemory;
  }
}

}  // namespace velmo
