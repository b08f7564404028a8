// Subcommands over the text codecs: header values, dates and charsets.
#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/date.h"
#include "mime/encoded_word.h"
#include "mime/header_fields.h"
#include "mime/text_settings.h"
#include "tool.h"

namespace velmo::tool {
namespace {

// Parsing for subcommands without flags and with a fixed number of positional words. It writes the
// message itself, so callers just return kUsage. Those that take --each-line call ParseArgs
// directly.
bool ParseOrReport(const std::vector<std::wstring>& words, const std::vector<std::wstring>& valueOptions,
                   size_t positionalCount, Args& args) {
  std::wstring error;
  if (!ParseArgs(words, valueOptions, {}, args, error)) {
    WriteError(error);
    return false;
  }
  if (args.positional.size() != positionalCount) {
    WriteError(L"wrong number of arguments");
    return false;
  }
  return true;
}

// One value, or with --each-line one value per line: a line feed that is not part of a fold
// (CR LF) ends a value.
std::vector<std::string_view> InputValues(std::string_view input, bool eachLine) {
  if (!eachLine) return {StripOneLineEnd(input)};
  std::vector<std::string_view> values;
  size_t start = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    // "a\r\n b\nc\n" gives two values, "a\r\n b" and "c": the first line feed follows a CR and
    // stays inside the value. Separate values therefore need a bare LF between them. A blank line
    // counts as an empty value.
    if (input[i] == '\n' && (i == 0 || input[i - 1] != '\r')) {
      values.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  // Picks up a last value without a line feed. Input that ends in one adds no extra empty value,
  // and empty input gives none at all.
  if (start < input.size()) values.push_back(input.substr(start));
  return values;
}

int DecodeHeader(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--each-line"}, args, error)) {
    WriteError(error);
    return kUsage;
  }
  if (!args.positional.empty()) {
    WriteError(L"wrong number of arguments");
    return kUsage;
  }
  // Held in a named string because the loop works on views into it.
  const std::string input = ReadAllStdin();
  std::string out;
  for (const std::string_view raw : InputValues(input, args.Has(L"--each-line"))) {
    // Unfolded as the header reader does, so folds inside the value are removed.
    const std::string value = CopyHeaderValue(raw, 0, false);
    out += ToUtf8(CleanHeaderText(DecodeHeaderText(value))) + "\n";
  }
  WriteStdout(out);
  return kOk;
}

int EncodeHeader(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--mode", L"--charset", L"--encoding"}, {L"--each-line"}, args, error)) {
    WriteError(error);
    return kUsage;
  }
  // The empty default matches neither 0 nor 1, so leaving out --mode is a usage error, whereas
  // --encoding falls back to 2.
  const std::wstring mode = args.Get(L"--mode", L"");
  const std::wstring encoding = args.Get(L"--encoding", L"2");
  if (!args.positional.empty() || (mode != L"0" && mode != L"1") ||
      (encoding != L"2" && encoding != L"3")) {
    WriteError(L"--mode must be 0 or 1 and --encoding 2 or 3");
    return kUsage;
  }
  const std::string input = ReadAllStdin();
  std::string out;
  for (const std::string_view value : InputValues(input, args.Has(L"--each-line"))) {
    // Other values were refused above, so the else branches here stand for exactly 0 and 2. The
    // value is not unfolded first, unlike in DecodeHeader().
    const std::wstring encoded =
        EncodeHeaderText(FromUtf8(value), mode == L"1" ? 1 : 0, args.Get(L"--charset", L"UTF-8"),
                         encoding == L"3" ? 3 : 2);
    out += ToSystem(encoded) + "\n";
  }
  WriteStdout(out);
  return kOk;
}

int EncodeFileName(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {L"--charset"}, 0, args)) return kUsage;
  // StripOneLineEnd() returns a view into the temporary from ReadAllStdin(), which lasts until the
  // end of this statement. FromUtf8() makes its own string before that; storing the view itself
  // would leave it dangling.
  const std::wstring name = FromUtf8(StripOneLineEnd(ReadAllStdin()));
  WriteStdout(ToSystem(EncodeRfc2231FileName(name, args.Get(L"--charset", L"UTF-8"))) + "\n");
  return kOk;
}

int DecodeRfc2231(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, 0, args)) return kUsage;
  // Copied into a string for the same reason: the input it views is gone after this line.
  const std::string value(StripOneLineEnd(ReadAllStdin()));
  WriteStdout(ToUtf8(DecodeRfc2231Text(value)) + "\n");
  return kOk;
}

int FormatDate(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {L"--date-format", L"--time-format"}, 0, args)) return kUsage;
  // DisplayDate() is given the value alone, so the pictures have to be placed in the shared text
  // settings before it is called. The change lasts for the rest of the process.
  TextSettings& settings = CurrentTextSettings();
  settings.DateFormat = args.Get(L"--date-format", L"yyyy/MM/dd");
  settings.TimeFormat = args.Get(L"--time-format", L"HH:mm");
  const std::string input = ReadAllStdin();
  // Unfolds the value in the same way as DecodeHeader(), so a Date field may be pasted with its
  // folds.
  const std::string value = CopyHeaderValue(StripOneLineEnd(input), 0, false);
  WriteStdout(ToUtf8(DisplayDate(value)) + "\n");
  return kOk;
}

// An unknown name is reported here and makes the callers return kFailed rather than kUsage, as the
// command line itself was well formed.
bool KnownOrReport(const std::wstring& charset) {
  if (IsKnownCharset(charset)) return true;
  WriteError(L"unknown charset: " + charset);
  return false;
}

int CharsetDecode(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, 1, args)) return kUsage;
  const std::wstring& charset = args.positional[0];
  if (!KnownOrReport(charset)) return kFailed;
  // The input is taken whole, without stripping a line end, and nothing is added on output, so the
  // bytes given are the bytes converted.
  const std::string input = ReadAllStdin();
  // Where the bytes can be checked, bytes that are not text in the charset are refused.
  bool valid = true;
  // Only these two charsets get a check of their own; for others the sole sign of bad input is an
  // empty result from DecodeCharsetText(). A byte 0xE9 under US-ASCII makes valid false and ends
  // in the error below.
  if (EqualsNoCase(std::wstring_view(charset), L"US-ASCII")) {
    for (const char c : input)
      if (static_cast<unsigned char>(c) >= 0x80) valid = false;
  } else if (EqualsNoCase(std::wstring_view(charset), L"UTF-8")) {
    valid = IsStrictUtf8(input);
  }
  const std::optional<std::wstring> text = DecodeCharsetText(input, charset);
  // For US-ASCII a missing result alone is no error, since the loop above has already proved each
  // byte to be below 0x80.
  if (!valid || (!text && !EqualsNoCase(std::wstring_view(charset), L"US-ASCII"))) {
    WriteError(L"the input is not valid " + charset);
    return kFailed;
  }
  // The fallback is reached just for US-ASCII input that passed the check but got no text from the
  // decoder.
  WriteStdout(ToUtf8(text ? *text : FromSystem(input)));
  return kOk;
}

int CharsetEncode(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, 1, args)) return kUsage;
  const std::wstring& charset = args.positional[0];
  if (!KnownOrReport(charset)) return kFailed;
  const std::string input = ReadAllStdin();
  // Checked before the conversion, so malformed input is reported as such and not as characters
  // that the charset lacks.
  if (!IsStrictUtf8(input)) {
    WriteError(L"the input is not valid UTF-8");
    return kFailed;
  }
  // The exact form yields nothing when a character has no place in the charset, so no partly
  // converted output is written.
  const std::optional<std::string> bytes = EncodeCharsetTextExact(FromUtf8(input), charset);
  if (!bytes) {
    WriteError(charset + L" cannot carry every character of the input");
    return kFailed;
  }
  WriteStdout(*bytes);
  return kOk;
}

}  // namespace

// The usage texts appear unchanged in the tool's command list, so they have to follow the options
// that each function parses.
const std::vector<Command>& TextCommands() {
  static const std::vector<Command> commands = {
      {L"decode-header", L"decode-header [--each-line]  < raw header value", DecodeHeader},
      {L"encode-header",
       L"encode-header --mode 0|1 [--charset NAME] [--encoding 2|3] [--each-line]  < UTF-8 text",
       EncodeHeader},
      {L"encode-filename", L"encode-filename [--charset NAME]  < UTF-8 file name", EncodeFileName},
      {L"decode-rfc2231", L"decode-rfc2231  < joined filename* value", DecodeRfc2231},
      {L"format-date", L"format-date [--date-format PICTURE] [--time-format PICTURE]  < Date value",
       FormatDate},
      {L"charset-decode", L"charset-decode NAME  < bytes in NAME", CharsetDecode},
      {L"charset-encode", L"charset-encode NAME  < UTF-8 text", CharsetEncode},
  };
  return commands;
}

}  // namespace velmo::tool
