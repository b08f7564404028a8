// Subcommands over the core records: parsing a message into an item, thread order.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/core_settings.h"
#include "mime/dot_stuffing.h"
#include "core/item_parse.h"
#include "core/mail_box.h"
#include "core/thread_order.h"
#include "mime/codepage.h"
#include "mime/transfer.h"
#include "tool.h"

namespace velmo::tool {
namespace {

// Returns true only if the whole file was read; an empty file counts as success and gives an empty
// string. After a failed read, out may hold partial data.
bool ReadFileBytes(const std::wstring& path, std::string& out) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Created only once the handle is known to be valid; it closes the file on each return below.
  std::unique_ptr<void, decltype(&CloseHandle)> guard(file, &CloseHandle);
  LARGE_INTEGER size{};
  // Messages kept in memory stay below 2 GiB.
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7fffffff) return false;
  out.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  // ReadFile may deliver less than asked for, so the loop continues from what is done. Zero bytes
  // before the expected size means the file got shorter meanwhile; that is a failure, as the rest
  // of the buffer would be NUL filler. The size limit above keeps the DWORD cast exact.
  while (done < out.size()) {
    DWORD n = 0;
    if (!ReadFile(file, out.data() + done, static_cast<DWORD>(out.size() - done), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

// The message as a POP3 server delivers it: CR LF line ends, lines starting with "." doubled.
std::string AsTransmitted(std::string_view saved) {
  std::string crlf;
  // Room for one added byte in 32: 3200 bytes reserve 3300. Shorter lines only cost a
  // reallocation.
  crlf.reserve(saved.size() + saved.size() / 32);
  for (size_t i = 0; i < saved.size(); ++i) {
    // Only a bare LF gets a CR, so files with either line end, or a mix, come out alike:
    // "a\nb\r\n" becomes "a\r\nb\r\n". The test for i == 0 keeps the look-back inside the string.
    // A CR without LF is passed on as it is.
    if (saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r')) crlf.push_back('\r');
    crlf.push_back(saved[i]);
  }
  // Dots are doubled last, when the line ends are already uniform.
  return ApplyDotStuffing(crlf);
}

bool LoadItem(const std::wstring& path, MailItem& item) {
  std::string saved;
  if (!ReadFileBytes(path, saved)) {
    WriteError(L"cannot read " + path);
    return false;
  }
  // The size passed is that of the file, not of the expanded text: "a\nb\n" is transmitted as 6
  // bytes but counted as 4.
  ParseItemHeader(item, AsTransmitted(saved), static_cast<std::int64_t>(saved.size()), false);
  return true;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    // Plain char is signed on this platform by default. Without the cast, the UTF-8 bytes from
    // 0x80 up would be negative, pass the test for control characters and be escaped.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // The escape takes six characters and the terminating NUL, so eight are enough.
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

std::string ItemJson(const MailItem& item) {
  std::string out = "{";
  // Any text field may be absent, so the first member is not known beforehand; key() uses this
  // flag to decide on the comma.
  bool first = true;
  auto key = [&](const char* name) {
    if (!first) out += ",";
    first = false;
    out += JsonString(name) + ":";
  };
  // An absent field is left out altogether, not written as null. A field that is present but empty
  // is written as "".
  auto text = [&](const char* name, const OptText& value) {
    if (!value) return;
    key(name);
    out += JsonString(ToUtf8(*value));
  };
  auto number = [&](const char* name, long long value) {
    key(name);
    out += std::to_string(value);
  };
  text("From", item.From);
  text("To", item.To);
  text("Cc", item.Cc);
  text("Bcc", item.Bcc);
  text("Subject", item.Subject);
  text("Date", item.Date);
  text("Size", item.Size);
  text("ReplyTo", item.ReplyTo);
  text("ContentType", item.ContentType);
  text("Encoding", item.Encoding);
  text("MessageId", item.MessageId);
  text("Uidl", item.Uidl);
  text("InReplyTo", item.InReplyTo);
  text("References", item.References);
  text("BoxName", item.BoxName);
  text("Attach", item.Attach);
  text("HeadCharset", item.HeadCharset);
  text("BodyCharset", item.BodyCharset);
  number("No", item.No);
  number("Status", item.Status);
  number("Mark", item.Mark);
  number("New", item.New);
  number("Download", item.Download);
  number("Multipart", item.Multipart);
  number("ImapNew", item.ImapNew);
  number("ImapHeadersOnly", item.ImapHeadersOnly);
  number("HeadEncoding", item.HeadEncoding);
  number("BodyEncoding", item.BodyEncoding);
  number("ReceivedAt", static_cast<long long>(item.ReceivedAt));
  if (item.Body) {
    key("Body");
    // The body is raw bytes in whatever charset the message uses. Base64 keeps the JSON valid for
    // any content.
    out += JsonString(Base64Encode(*item.Body));
  }
  return out + "}";
}

int Parse(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--keep-header"}, args, error)) {
    WriteError(error);
    return kUsage;
  }
  if (args.positional.size() != 1) {
    WriteError(L"parse needs exactly one FILE");
    return kUsage;
  }
  // A setting shared by the process, so it must be written before LoadItem parses. It is set in
  // both cases and does not depend on its earlier value.
  CurrentCoreSettings().KeepHeaderThisRun = args.Has(L"--keep-header") ? 1 : 0;
  MailItem item;
  if (!LoadItem(args.positional[0], item)) return kFailed;
  WriteStdout(ItemJson(item) + "\n");
  return kOk;
}

int Thread(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error)) {
    WriteError(error);
    return kUsage;
  }
  if (args.positional.empty()) {
    WriteError(L"thread needs at least one FILE");
    return kUsage;
  }
  MailBox box;
  // The count is capped at one above the limit before the cast to int. A huge count thus cannot
  // overflow, yet still exceeds the limit and can be refused.
  if (!ReserveItems(box, static_cast<int>(
                             std::min<size_t>(args.positional.size(), kMaxBoxItems + size_t{1})))) {
    WriteError(L"too many files");
    return kFailed;
  }
  for (const std::wstring& path : args.positional) {
    auto item = std::make_unique<MailItem>();
    // One unreadable file ends the command; nothing has been printed by then.
    if (!LoadItem(path, *item)) return kFailed;
    if (!AppendItem(box, std::move(item))) {
      WriteError(L"too many files");
      return kFailed;
    }
  }
  BuildThreadOrder(box.Items);
  // Sorts indexes, not items, because an item's position is also that of its path in
  // args.positional. PrevNo values 2, 0, 1 give the order 1, 2, 0. Equal values keep the order of
  // the command line.
  std::vector<int> order(box.Items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return box.Items[a]->PrevNo < box.Items[b]->PrevNo; });
  std::string out;
  for (int i : order) {
    const MailItem& item = *box.Items[i];
    // One line per message: position in thread order, indent and path, separated by tabs.
    out += std::to_string(item.PrevNo) + "\t" + std::to_string(item.Indent) + "\t" +
           ToUtf8(args.positional[i]) + "\n";
  }
  WriteStdout(out);
  return kOk;
}

}  // namespace

const std::vector<Command>& CoreCommands() {
  static const std::vector<Command> commands = {
      {L"parse", L"parse [--keep-header] FILE  (message as saved, .eml)", Parse},
      {L"thread", L"thread FILE...  (messages of one box, in box order)", Thread},
  };
  return commands;
}

}  // namespace velmo::tool
