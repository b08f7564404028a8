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

int DecodeHeader(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, 0, args)) return kUsage;
  const std::string input = ReadAllStdin();
  // Unfolded as the header reader does, so folds inside the value are removed.
  const std::string value = CopyHeaderValue(StripOneLineEnd(input), 0, false);
  const std::wstring display = CleanHeaderText(DecodeHeaderText(value));
  WriteStdout(ToUtf8(display) + "\n");
  return kOk;
}

int EncodeHeader(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {L"--mode", L"--charset", L"--encoding"}, 0, args)) return kUsage;
  const std::wstring mode = args.Get(L"--mode", L"");
  const std::wstring encoding = args.Get(L"--encoding", L"2");
  if ((mode != L"0" && mode != L"1") || (encoding != L"2" && encoding != L"3")) {
    WriteError(L"--mode must be 0 or 1 and --encoding 2 or 3");
    return kUsage;
  }
  const std::wstring text = FromUtf8(StripOneLineEnd(ReadAllStdin()));
  const std::wstring encoded = EncodeHeaderText(text, mode == L"1" ? 1 : 0,
                                                args.Get(L"--charset", L"UTF-8"),
                                                encoding == L"3" ? 3 : 2);
  WriteStdout(ToSystem(encoded) + "\n");
  return kOk;
}

int FormatDate(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {L"--date-format", L"--time-format"}, 0, args)) return kUsage;
  TextSettings& settings = CurrentTextSettings();
  settings.DateFormat = args.Get(L"--date-format", L"yyyy/MM/dd");
  settings.TimeFormat = args.Get(L"--time-format", L"HH:mm");
  const std::string input = ReadAllStdin();
  const std::string value = CopyHeaderValue(StripOneLineEnd(input), 0, false);
  WriteStdout(ToUtf8(DisplayDate(value)) + "\n");
  return kOk;
}

int CharsetDecode(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, 1, args)) return kUsage;
  const std::string input = ReadAllStdin();
  auto text = DecodeCharsetText(input, args.positional[0]);
  WriteStdout(ToUtf8(text ? *text : FromSystem(input)));
  return kOk;
}

int CharsetEncode(const std::vector<std::wstring>& words) {
  Args args;
  if (!ParseOrReport(words, {}, 1, args)) return kUsage;
  const std::wstring text = FromUtf8(ReadAllStdin());
  auto bytes = EncodeCharsetText(text, args.positional[0]);
  WriteStdout(bytes ? *bytes : ToSystem(text));
  return kOk;
}

}  // namespace

const std::vector<Command>& TextCommands() {
  static const std::vector<Command> commands = {
      {L"decode-header", L"decode-header  < raw header value", DecodeHeader},
      {L"encode-header", L"encode-header --mode 0|1 [--charset NAME] [--encoding 2|3]  < UTF-8 text",
       EncodeHeader},
      {L"format-date", L"format-date [--date-format PICTURE] [--time-format PICTURE]  < Date value",
       FormatDate},
      {L"charset-decode", L"charset-decode NAME  < bytes in NAME", CharsetDecode},
      {L"charset-encode", L"charset-encode NAME  < UTF-8 text", CharsetEncode},
  };
  return commands;
}

}  // namespace velmo::tool
