#include "store/mail_export.h"

#include <cstdio>

#include "core/header_access.h"
#include "core/item_parse.h"
#include "mime/codepage.h"
#include "mime/compose_header.h"
#include "mime/date.h"
#include "mime/dot_stuffing.h"
#include "mime/encoded_word.h"
#include "store/attachment_save.h"
#include "store/file_names.h"
#include "store/file_output.h"
#include "store/file_util.h"
#include "store/mail_import.h"
#include "store/messages.h"

namespace velmo {
namespace {

bool HasEightBit(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool IsDecodedTransfer(std::string_view encoding) {
  const size_t start = encoding.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  encoding.remove_prefix(start);
  return StartsWithNoCase(encoding, "base64") || StartsWithNoCase(encoding, "quoted-printable");
}

// The body keeps the message's own header when that header gives the item its identity.
bool KeepsRawHeader(const MailItem& item, std::string_view body) {
  if (!item.MessageId || item.MessageId->empty()) return false;
  if (body.find("\r\n\r\n") == std::string_view::npos) return false;
  return ThreadIdOf(body) == ToSystem(*item.MessageId);
}

// The kept header with the transfer encoding named again where the body was stored decoded.
std::string KeptHeader(std::string_view header) {
  const auto type = HeaderRaw(header, "Content-Type:");
  const auto encoding = HeaderRaw(header, "Content-Transfer-Encoding:");
  const bool decoded =
      encoding && IsDecodedTransfer(*encoding) && type &&
      StartsWithNoCase(
          std::string_view(*type).substr(std::min(type->find_first_not_of(" \t"), type->size())),
          "text");
  if (!decoded) return std::string(header);
  std::string out;
  size_t start = 0;
  bool skipping = false;
  while (start < header.size()) {
    size_t end = header.find("\r\n", start);
    end = end == std::string_view::npos ? header.size() : end + 2;
    const std::string_view line = header.substr(start, end - start);
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) skipping = StartsWithNoCase(line, "Content-Transfer-Encoding:");
    if (!continuation && skipping)
      out += "Content-Transfer-Encoding: 8bit\r\n";
    else if (!skipping)
      out.append(line);
    start = end;
  }
  return out;
}

void AddField(std::string& out, std::string_view name, const OptText& value, int mode) {
  if (!value || value->empty()) return;
  const std::wstring encoded = EncodeHeaderText(*value, mode, L"UTF-8", kEncodingBase64);
  out += ToSystem(WriteHeaderLine(FromSystem(name) + L":", encoded));
}

void AddRawField(std::string& out, std::string_view name, const OptText& value) {
  if (!value || value->empty()) return;
  out += ToSystem(WriteHeaderLine(FromSystem(name) + L":", *value));
}

bool LocalTimeOf(std::uint64_t fileTime, SYSTEMTIME& local) {
  FILETIME time{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME utc{};
  return fileTime != 0 && FileTimeToSystemTime(&time, &utc) &&
         SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

std::string MadeHeader(const MailItem& item, std::string_view body) {
  std::string out;
  AddField(out, "From", item.From, 1);
  AddField(out, "To", item.To, 1);
  AddField(out, "Cc", item.Cc, 1);
  AddField(out, "Reply-To", item.ReplyTo, 1);
  AddField(out, "Subject", item.Subject, 0);
  SYSTEMTIME local{};
  // A message without a date keeps none; the arrival time stands for the one it had.
  if (item.Date && LocalTimeOf(item.ReceivedAt, local)) {
    const DateTime time{local.wYear, local.wMonth,  local.wDay,
                        local.wHour, local.wMinute, local.wSecond};
    out += "Date: " + FormatRfc822Date(time, local.wDayOfWeek) + "\r\n";
  }
  if (item.MessageId && !item.MessageId->empty() && item.MessageId->front() == L'<')
    AddRawField(out, "Message-ID", item.MessageId);
  AddRawField(out, "In-Reply-To", item.InReplyTo);
  if (item.References && item.InReplyTo && *item.References != *item.InReplyTo)
    AddRawField(out, "References", *item.References + L" " + *item.InReplyTo);
  else
    AddRawField(out, "References", item.References ? item.References : item.InReplyTo);
  if (item.ContentType) {
    out += "MIME-Version: 1.0\r\n";
    AddRawField(out, "Content-Type", item.ContentType);
  }
  if (item.Encoding && !item.Encoding->empty())
    AddRawField(out, "Content-Transfer-Encoding", item.Encoding);
  else if (!item.Multipart && HasEightBit(body))
    out += "Content-Transfer-Encoding: 8bit\r\n";
  if (!item.Multipart) AddRawField(out, "Content-Disposition", item.ContentDisposition);
  return out + "\r\n";
}

// Adds ">" to every line that reads as a separator or a quoted one (mboxrd).
void AppendQuoted(std::string& out, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of('>');
    if (first != std::string_view::npos && line.substr(first, 5) == "From ") out.push_back('>');
    out.append(line);
    start = end;
  }
  if (!text.empty() && text.back() != '\n') out += "\r\n";
}

std::wstring Counted(const wchar_t* pattern, int count) {
  return FillNumbers(pattern, {static_cast<std::uint64_t>(count)});
}

std::string EnvelopeSender(const MailItem& item) {
  if (!item.From) return "MAILER-DAEMON";
  std::wstring_view from = *item.From;
  const size_t open = from.rfind(L'<');
  const size_t close = open == std::wstring_view::npos ? open : from.find(L'>', open);
  std::wstring_view address =
      close != std::wstring_view::npos ? from.substr(open + 1, close - open - 1) : from;
  const bool plain = address.find(L'@') != std::wstring_view::npos && !address.empty() &&
                     address.find_first_of(L" \t\r\n") == std::wstring_view::npos;
  if (!plain) return "MAILER-DAEMON";
  for (wchar_t c : address)
    if (c < 33 || c > 126) return "MAILER-DAEMON";
  return ToUtf8(address);
}

}  // namespace

bool IsExportable(const MailItem& item) { return item.Body && !item.ImapHeadersOnly; }

std::string ExportMessageText(const MailItem& item) {
  const std::string body = item.Body ? RemoveDotStuffing(*item.Body) : std::string();
  if (KeepsRawHeader(item, body)) {
    const size_t end = body.find("\r\n\r\n") + 4;
    return KeptHeader(std::string_view(body).substr(0, end)) + body.substr(end);
  }
  return MadeHeader(item, body) + body;
}

std::string MboxFromLine(const MailItem& item) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME utc{};
  FILETIME time{static_cast<DWORD>(item.ReceivedAt), static_cast<DWORD>(item.ReceivedAt >> 32)};
  if (item.ReceivedAt == 0 || !FileTimeToSystemTime(&time, &utc)) GetSystemTime(&utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, " %s %s %2u %02u:%02u:%02u %u", kDays[utc.wDayOfWeek % 7],
                kMonths[(utc.wMonth + 11) % 12], utc.wDay, utc.wHour, utc.wMinute, utc.wSecond,
                utc.wYear);
  return "From " + EnvelopeSender(item) + stamp;
}

bool ExportMbox(const std::vector<const MailItem*>& items, const std::wstring& path,
                const ExportProgress& progress, ExportReport& report) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
  std::optional<TempFile> temp = CreateUniqueTempFile(folder);
  if (!temp) {
    report.error = store_msg::kExportWriteFailed;
    return false;
  }
  bool ok = true;
  {
    BufferedWriter writer(temp->handle.Get());
    std::string block;
    const int total = static_cast<int>(items.size());
    for (int i = 0; i < total && ok; ++i) {
      const MailItem& item = *items[static_cast<size_t>(i)];
      if (!IsExportable(item)) {
        ++report.skipped;
      } else {
        block = MboxFromLine(item) + "\n";
        AppendQuoted(block, ExportMessageText(item));
        block += "\n";
        ok = writer.Write(block);
        if (ok) ++report.written;
      }
      if (ok && progress && !progress(i + 1, total)) {
        report.cancelled = true;
        ok = false;
      }
    }
    ok = ok && writer.Finish();
  }
  ok = temp->handle.Close() && ok;
  if (ok) ok = MoveReplacing(temp->path, path);
  if (!ok) {
    DeleteIfPresent(temp->path);
    if (!report.cancelled) report.error = store_msg::kExportWriteFailed;
    report.written = 0;
  }
  return ok;
}

std::wstring EmlFileName(const MailItem& item) {
  std::wstring name =
      item.Subject && !item.Subject->empty() ? *item.Subject : store_msg::kExportNoSubject;
  name += L".eml";
  LimitFileName(name);
  return name;
}

bool ExportEmlFolder(const std::vector<const MailItem*>& items, const std::wstring& folder,
                     const ExportProgress& progress, ExportReport& report) {
  if (!EnsureDirectory(folder)) {
    report.error = store_msg::kExportWriteFailed;
    return false;
  }
  const int total = static_cast<int>(items.size());
  for (int i = 0; i < total; ++i) {
    const MailItem& item = *items[static_cast<size_t>(i)];
    if (!IsExportable(item)) {
      ++report.skipped;
    } else {
      AttachmentEntry entry;
      entry.name = EmlFileName(item);
      entry.data = ExportMessageText(item);
      const WrittenFile written = WriteUniqueInFolder(folder, entry);
      if (written.ok) {
        ++report.written;
        report.paths.push_back(written.path);
        MarkFromInternet(written.path);
      } else {
        ++report.failed;
        report.error = store_msg::kExportWriteFailed;
      }
    }
    if (progress && !progress(i + 1, total)) {
      report.cancelled = true;
      break;
    }
  }
  return report.failed == 0;
}

std::wstring ExportSummary(const ExportReport& report) {
  std::wstring text = Counted(store_msg::kExportedCount, report.written);
  if (report.skipped > 0) text += L"\n" + Counted(store_msg::kExportSkipped, report.skipped);
  if (report.failed > 0) text += L"\n" + Counted(store_msg::kExportFailed, report.failed);
  if (report.cancelled) text += std::wstring(L"\n") + store_msg::kExportCancelled;
  if (!report.error.empty()) text += L"\n" + report.error;
  return text;
}

}  // namespace velmo
