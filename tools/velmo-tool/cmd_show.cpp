// Subcommands over message decoding: the displayed text and parts of a message file, saving
// its attachments, and HTML reduced to text.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "base/unique_handle.h"
#include "mime/dot_stuffing.h"
#include "core/item_parse.h"
#include "mime/codepage.h"
#include "mime/html_to_text.h"
#include "mime/large_mail_reader.h"
#include "mime/mime_decode.h"
#include "store/attachment_save.h"
#include "store/file_output.h"
#include "store/sha256.h"
#include "tool.h"
#include "ui/html_page.h"

namespace velmo::tool {
namespace {

// Reports the error itself, so callers only return kUsage. On success exactly one positional
// argument exists, which is why they may read positional[0] without a test.
bool ParseOrReport(const std::vector<std::wstring>& words,
                   const std::vector<std::wstring>& valueOptions,
                   const std::vector<std::wstring>& flagOptions, Args& args) {
  std::wstring error;
  if (!ParseArgs(words, valueOptions, flagOptions, args, error)) {
    WriteError(error);
    return false;
  }
  if (args.positional.size() != 1) {
    WriteError(L"wrong number of arguments");
    return false;
  }
  return true;
}

std::optional<std::uint64_t> FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // Windows returns the size in two 32-bit halves. A high part of 1 and a low part of 0 give
  // 4294967296; the cast before the shift is needed because shifting a 32-bit value by 32 is
  // undefined.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Accepts files up to 2147483647 bytes, which keeps each request within a DWORD. An empty file
// succeeds with an empty string.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
  KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7fffffff) return false;
  out.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  // ReadFile may return fewer bytes than requested, so reading continues at done. Zero bytes
  // before the expected end means that the file became shorter, and counts as a failure instead of
  // looping forever.
  while (done < out.size()) {
    DWORD n = 0;
    if (!ReadFile(file.Get(), out.data() + done, static_cast<DWORD>(out.size() - done), &n,
                  nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

// A message file becomes an item as a POP3 download would make it: CR LF lines, dot-stuffed.
bool LoadMessage(const std::wstring& path, MailItem& item) {
  std::string saved;
  if (!ReadWholeFile(path, saved)) {
    WriteError(L"cannot read " + path);
    return false;
  }
  std::string crlf;
  // Leaves room for one added byte per 32, enough when lines average at least 32 bytes: 3200 bytes
  // reserve 3300. Shorter lines only cause the string to grow.
  crlf.reserve(saved.size() + saved.size() / 32);
  for (size_t i = 0; i < saved.size(); ++i) {
    // A CR is inserted only before an LF that has none, so "a\nb\r\n" becomes "a\r\nb\r\n" and
    // existing CR LF pairs are not doubled. The test for i == 0 protects the look back at the
    // previous byte.
    if (saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r')) crlf.push_back('\r');
    crlf.push_back(saved[i]);
  }
  // The size passed on is that of the file as saved, without the CRs and dots added here.
  ParseItemHeader(item, ApplyDotStuffing(crlf), static_cast<std::int64_t>(saved.size()), false);
  item.Download = 1;
  return true;
}

// Files of the size the program keeps outside memory go through the streaming parser.
bool UseStreaming(const std::wstring& path, const Args& args) {
  if (args.Has(L"--large")) return true;
  const std::optional<std::uint64_t> size = FileSize(path);
  // When the size cannot be read the answer is false, and the in-memory path then tries the file
  // and reports if it cannot be read.
  return size && *size > kLargeMessageBytes;
}

// Returns the text as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so the output
// is valid UTF-8 only if the input is.
std::string Json(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; the conversion prevents that.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A missing value becomes the JSON word null, while an empty one becomes an empty string, so
// readers of the output can tell them apart.
std::string JsonSystem(const std::optional<std::string>& text) {
  return text ? Json(ToUtf8(FromSystem(*text))) : "null";
}

std::string Quoted(const Sha256Digest& digest) {
  std::string out(1, '"');
  out += DigestHex(digest);
  out += '"';
  return out;
}

// Returns a finished JSON value, either the quoted SHA-256 digest or a bare null if hashing
// failed, so PartJson inserts it without adding quotes.
std::string Hex(std::string_view bytes) {
  Sha256Digest digest{};
  return Sha256Of(bytes, digest) ? Quoted(digest) : std::string("null");
}

struct PartSummary {
  const std::optional<std::string>* contentType;
  const std::optional<std::wstring>* fileName;
  const std::optional<std::string>* encoding;
  int isAttachment;
  bool attachmentLike;
  std::optional<std::uint64_t> size;
  std::string sha256;  // JSON value
};

std::string PartJson(size_t index, const PartSummary& p) {
  return "    {\"index\": " + std::to_string(index) +
         ", \"ContentType\": " + JsonSystem(*p.contentType) +
         ", \"FileName\": " + (*p.fileName ? Json(ToUtf8(**p.fileName)) : "null") +
         ", \"Encoding\": " + JsonSystem(*p.encoding) +
         ", \"IsAttachment\": " + std::to_string(p.isAttachment) +
         ", \"attachment\": " + (p.attachmentLike ? "true" : "false") +
         ", \"size\": " + (p.size ? std::to_string(*p.size) : "null") +
         ", \"sha256\": " + p.sha256 + "}";
}

std::string PartsJson(const std::vector<std::string>& parts) {
  std::string out = "[";
  // The separator goes before each entry except the first, so no comma trails the last one. An
  // empty list gives "[]" on a single line.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ",\n" : "\n") + parts[i];
  return out + (parts.empty() ? "]" : "\n  ]");
}

int ShowInMemory(const std::wstring& path, bool html) {
  MailItem item;
  if (!LoadMessage(path, item)) return kFailed;
  // A view into the item's body, not a copy. The parts are decoded from it below, so item must
  // stay alive and unchanged until the output is built.
  const std::string_view body = item.Body ? std::string_view(*item.Body) : std::string_view();
  const DisplayText shown = GetItemDisplayText(item, false);
  std::vector<std::string> parts;
  for (size_t i = 0; i < shown.parts.size(); ++i) {
    const MimePart& part = shown.parts[i];
    // A part that cannot be decoded stays in the list with null for size and digest, which keeps
    // the printed indexes equal to the positions in shown.parts.
    const std::optional<std::string> data = DecodePartData(body, part);
    parts.push_back(PartJson(i, {&part.ContentType, &part.FileName, &part.Encoding,
                                 part.IsAttachment, IsAttachmentPart(part),
                                 data ? std::optional<std::uint64_t>(data->size()) : std::nullopt,
                                 data ? Hex(*data) : "null"}));
  }
  std::string out =
      "{\n  \"large\": false,\n  \"text\": " + Json(ToUtf8(shown.text)) +
      ",\n  \"textPart\": " + (shown.textPart >= 0 ? std::to_string(shown.textPart) : "null") +
      ",\n  \"fromHtmlPart\": " + (shown.fromHtmlPart ? "true" : "false");
  if (html) {
    const int index = FindHtmlPart(shown.parts);
    out += ",\n  \"htmlPart\": " + (index >= 0 ? std::to_string(index) : "null") +
           ",\n  \"html\": " +
           (index >= 0 ? Json(GetPartHtmlUtf8(body, shown.parts[index]).substr(3)) : "null");
  }
  out += ",\n  \"parts\": " + PartsJson(parts) + "\n}\n";
  WriteStdout(out);
  return kOk;
}

// Decodes a large part through a temporary file so that its digest needs no memory.
bool LargePartDigest(LargeMailReader& reader, const LargeMailPart& part, std::uint64_t& size,
                     std::string& sha) {
  wchar_t folder[MAX_PATH + 1], temp[MAX_PATH + 1];
  // GetTempFileNameW with 0 as its number picks a free name and creates the file, which reserves
  // the name until it is opened below.
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"vlt", 0, temp)) return false;
  bool ok = false;
  {
    // Opened for reading too, because the decoded data is read back through the same handle. The
    // inner block closes that handle before DeleteFileW runs.
    KernelHandle out(CreateFileW(temp, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (out && DecodeLargePart(reader, part, {out.Get(), nullptr, 0})) {
      LARGE_INTEGER zero{};
      // Decoding leaves the file position after the last byte written. Without going back to the
      // start, the loop would read nothing and give the digest of empty data.
      SetFilePointerEx(out.Get(), zero, nullptr, FILE_BEGIN);
      Sha256 hash;
      std::string block(kLargeMailBufferSize, '\0');
      size = 0;
      DWORD got = 0;
      while (ReadFile(out.Get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr) &&
             got > 0) {
        hash.Update(std::string_view(block.data(), got));
        size += got;
      }
      Sha256Digest digest{};
      ok = hash.Finish(digest);
      sha = Quoted(digest);
    }
  }
  // Closing the handle normally removes the file already. This call covers the case where
  // CreateFileW failed and the file made by GetTempFileNameW is still there.
  DeleteFileW(temp);
  return ok;
}

// The text and the part list come from two separate passes over the file, and both must succeed
// before anything is printed. The output has truncated and hasAttachments in place of the text
// part fields of the in-memory form.
int ShowLarge(const std::wstring& path) {
  const LargeMailText text = GetLargeMailText(path, 0);
  std::unique_ptr<LargeMailReader> reader = OpenLargeMail(path);
  if (!text.ok || !reader) {
    WriteError(kLargeMailUnreadable);
    return kFailed;
  }
  std::vector<std::string> parts;
  for (size_t i = 0; i < reader->Parts().size(); ++i) {
    const LargeMailPart& part = reader->Parts()[i];
    std::uint64_t size = 0;
    std::string sha = "null";
    // The values in size and sha count only if this returns true; otherwise both are printed as
    // null and the remaining parts are still processed.
    const bool decoded = LargePartDigest(*reader, part, size, sha);
    parts.push_back(PartJson(
        i, {&part.ContentType, &part.FileName, &part.Encoding, part.IsAttachment,
            IsAttachmentLike(part), decoded ? std::optional<std::uint64_t>(size) : std::nullopt,
            decoded ? sha : "null"}));
  }
  WriteStdout("{\n  \"large\": true,\n  \"text\": " + Json(ToUtf8(text.text)) +
              ",\n  \"truncated\": " + (text.truncated ? "true" : "false") +
              ",\n  \"hasAttachments\": " + (text.hasAttachments ? "true" : "false") +
              ",\n  \"parts\": " + PartsJson(parts) + "\n}\n");
  return kOk;
}

int Show(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, {L"--html", L"--large"}, args)) return kUsage;
  const std::wstring& path = args.positional[0];
  if (UseStreaming(path, args)) return ShowLarge(path);
  // --html has an effect only here, since the streaming output has no HTML fields.
  return ShowInMemory(path, args.Has(L"--html"));
}

// Prints the paths that were written even when others failed, so the output lists what is really
// on disk. A missing zone mark is reported separately from a failed save.
int ReportSaved(const SaveAllResult& result) {
  for (const std::wstring& path : result.paths) WriteStdout(ToUtf8(path) + "\n");
  if (result.failed) WriteError(SaveAllSummary(result));
  if (result.markFailed) WriteError(attach_msg::kZoneMarkFailed);
  return result.ok() ? kOk : kFailed;
}

// Has three outcomes: no option gives nullopt with bad false, an unusable one gives nullopt with
// bad true, and otherwise the zero-based index is returned. Callers must test bad first, because a
// bare nullopt means "save all".
std::optional<size_t> IndexOption(const Args& args, size_t count, bool& bad) {
  bad = false;
  if (!args.Has(L"--index")) return std::nullopt;
  const std::wstring text = args.Get(L"--index", L"");
  wchar_t* end = nullptr;
  const unsigned long value = std::wcstoul(text.c_str(), &end, 10);
  // With a count of 3 only 0, 1 and 2 pass. "2x" fails because parsing stops at the x, and "-1"
  // wraps around to the largest unsigned long and fails the range test. With a count of 0 every
  // index is refused.
  if (text.empty() || *end != L'\0' || value >= count) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<size_t>(value);
}

// The message is opened before --index is checked, because the number of attachments is known only
// then. The index counts attachments and not the parts listed by show.
int Attachments(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {L"--save", L"--index"}, {L"--large"}, args)) return kUsage;
  if (!args.Has(L"--save")) {
    WriteError(L"--save DIR is required");
    return kUsage;
  }
  const std::wstring& path = args.positional[0];
  const std::wstring folder = args.Get(L"--save", L"");
  bool bad = false;
  if (UseStreaming(path, args)) {
    std::unique_ptr<LargeMailReader> reader = OpenLargeMail(path);
    if (!reader) {
      WriteError(kLargeMailUnreadable);
      return kFailed;
    }
    const std::vector<LargeAttachment> list = LargeAttachments(*reader);
    const std::optional<size_t> index = IndexOption(args, list.size(), bad);
    if (bad) {
      WriteError(L"--index is out of range");
      return kUsage;
    }
    if (!index) return ReportSaved(SaveLargePartsInFolder(*reader, folder));
    SaveAllResult result;
    // The index selects an entry of the attachment list, and its partIndex leads to the part in
    // the reader. With the single attachment at part 2, --index 0 therefore writes part 2.
    const WrittenFile written = WriteLargePartUnique(
        *reader, reader->Parts()[list[*index].partIndex], folder, list[*index].name);
    result.failed = written.ok ? 0 : 1;
    result.saved = written.ok ? 1 : 0;
    if (written.ok) {
      result.paths.push_back(written.path);
      // A file that could not be marked stays saved and listed; only markFailed is counted.
      result.markFailed = MarkFromInternet(written.path) ? 0 : 1;
    }
    if (!written.ok) WriteError(attach_msg::kSaveFailed);
    return ReportSaved(result);
  }
  MailItem item;
  if (!LoadMessage(path, item)) return kFailed;
  AttachmentList list = CollectAttachments(item);
  if (!list.ok) {
    WriteError(list.error);
    return kFailed;
  }
  const std::optional<size_t> index = IndexOption(args, list.entries.size(), bad);
  if (bad) {
    WriteError(L"--index is out of range");
    return kUsage;
  }
  // Narrowing the list to one entry lets a single save use the same code as saving all. The braces
  // copy the entry before the old list is replaced.
  if (index) list.entries = {list.entries[*index]};
  const SaveAllResult result = SaveEntriesInFolder(folder, list.entries);
  if (index && result.failed) WriteError(attach_msg::kSaveFailed);
  return ReportSaved(result);
}

int Html2Text(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || !args.positional.empty()) {
    WriteError(error.empty() ? L"wrong number of arguments" : error);
    return kUsage;
  }
  // Standard input is decoded from UTF-8 before the reduction and the result is encoded again for
  // output. An empty result is still a success; only a missing one means that the input was too
  // long.
  const std::optional<std::wstring> text = HtmlToText(FromUtf8(ReadAllStdin()));
  if (!text) {
    WriteError(L"the input is too long");
    return kFailed;
  }
  WriteStdout(ToUtf8(*text) + "\n");
  return kOk;
}

int HtmlPage(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--remote-images", L"--links", L"--no-confirm"}, args, error) ||
      !args.positional.empty()) {
    WriteError(error.empty() ? L"wrong number of arguments" : error);
    return kUsage;
  }
  HtmlPageOptions options;
  options.remoteImages = args.Has(L"--remote-images");
  options.interactiveLinks = args.Has(L"--links");
  // Confirmation is on unless it is switched off, whereas remote images and links are off unless
  // asked for.
  options.confirmLinks = !args.Has(L"--no-confirm");
  // The input bytes are passed on without conversion, unlike in Html2Text, and the finished page
  // is written without an added line break.
  const std::optional<std::string> page = BuildHtmlPage(ReadAllStdin(), options);
  if (!page) {
    WriteError(L"no page: the HTML is larger than 4 MiB");
    return kFailed;
  }
  WriteStdout(*page);
  return kOk;
}

}  // namespace

const std::vector<Command>& ShowCommands() {
  // Each handler returns the exit code of its command. The static table is created on the first
  // call and then shared by all callers.
  static const std::vector<Command> commands = {
      {L"show", L"show FILE [--html] [--large]  (message as saved, .eml)", Show},
      {L"attachments", L"attachments FILE --save DIR [--index N] [--large]", Attachments},
      {L"html2text", L"html2text  (HTML as UTF-8 on stdin)", Html2Text},
      {L"html-page", L"html-page [--remote-images] [--links] [--no-confirm]  (HTML on stdin)",
       HtmlPage},
  };
  return commands;
}

}  // namespace velmo::tool
