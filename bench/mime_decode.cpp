// Decoding received messages for display, and the streaming parser on one huge message.
//
// 1. Builds 10,000 real-shaped messages in memory (encoded-word headers; ISO-2022-JP,
//    base64 and quoted-printable bodies; multipart/mixed with an attachment, and
//    multipart/alternative with an HTML part) in the form a POP3 server delivers them.
// 2. Times parsing alone (ParseItemHeader), then parsing plus the displayed text and the
//    attachment list (GetItemDisplayText, AttachmentName of each attachment-like part),
//    and reports messages per second for both and their ratio.
// 3. Writes one message of about SIZE MB (a short text part and one base64 attachment),
//    times reading its bytes in 32 KiB blocks, then OpenLargeMail alone, then OpenLargeMail
//    plus decoding the attachment to the NUL device, and reports MB/s and the ratios.
//
// Usage: bench_mime_decode [SIZE_MB]   (default 500; run under Wine: scripts/wine-run)
#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "mime/dot_stuffing.h"
#include "core/item_parse.h"
#include "mime/codepage.h"
#include "mime/encoded_word.h"
#include "mime/jis.h"
#include "mime/large_mail_reader.h"
#include "mime/transfer.h"
#include "store/attachment_save.h"

using namespace velmo;

namespace {

// Mixes Japanese, plain ASCII and a line that starts with a dot, which gives the dot-stuffing
// something to do. BodyText draws with random() % 6, so that number has to follow the length of
// this array.
const wchar_t* const kLines[] = {
    L"いつもお世話になっております。",
    L"先日の件につきまして、以下の通りご報告いたします。",
    L"資料は添付ファイルをご参照ください。不明な点があればご連絡ください。",
    L"The quick brown fox jumps over the lazy dog.",
    L".で始まる行も含まれます。",
    L"以上、取り急ぎご連絡まで。",
};

// Every line, the last one included, ends in CR LF: 100 characters become lines of 76 and 24.
// Callers rely on this to append a boundary directly. Empty text stays empty.
std::string Wrap76(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
  return out;
}

// Adds randomly chosen whole lines until the length is reached, so the result can exceed chars by
// part of a line. The CR LF pairs count towards the length.
std::wstring BodyText(std::mt19937& random, size_t chars) {
  std::wstring text;
  while (text.size() < chars) text += std::wstring(kLines[random() % 6]) + L"\r\n";
  return text;
}

// The last digit of n picks the shape. Of every ten messages two are multipart/mixed, two
// multipart/alternative, two plain base64, one quoted-printable and three 7-bit ISO-2022-JP. Sizes
// and contents come from the shared generator, so the messages must be made in the same order to
// come out the same.
std::string MakeMessage(std::mt19937& random, int n) {
  std::string header =
      "Received: from mail.example.jp (mail.example.jp [192.0.2.1])\r\n"
      "\tby mx.example.com; Mon, 11 Mar 2024 09:15:42 +0900\r\n"
      "From: " +
      ToSystem(EncodeHeaderText(L"山田 太郎 <user@example.jp>", 1, L"ISO-2022-JP", 2)) +
      "\r\nTo: me@example.com\r\nSubject: " +
      ToSystem(EncodeHeaderText(L"会議の議事録について " + std::to_wstring(n), 0, L"UTF-8", 2)) +
      "\r\nDate: Mon, 11 Mar 2024 10:00:00 +0900\r\nMessage-ID: <bench-" + std::to_string(n) +
      "@example.jp>\r\nMIME-Version: 1.0\r\n";
  // Asks for 1200 to 2399 characters.
  const std::wstring text = BodyText(random, 1200 + random() % 1200);
  std::string body;
  // This is the delimiter line, not the boundary value: for n = 10 the header declares "b10", the
  // parts are separated by "--b10", and the end is marked by "--b10--".
  const std::string b = "--b" + std::to_string(n);
  switch (n % 10) {
    case 0:
    case 1: {  // text and an attachment
      header += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(n) + "\"\r\n";
      // The attachment name is given twice, as an encoded word in name= and percent-encoded in
      // filename*= on a folded header line, so the name handling meets both notations.
      body = "This is a multi-part message in MIME format.\r\n\r\n" + b +
             "\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\n" +
             SjisToJis(ToSystem(text)) + "\r\n" + b + "\r\nContent-Type: application/pdf; name=\"" +
             ToSystem(EncodeHeaderText(L"報告書.pdf", 0, L"ISO-2022-JP", 2)) +
             "\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment;\r\n filename*=UTF-8''%E5%A0%B1%E5%91%8A.pdf\r\n\r\n";
      // 2,048 bytes become 2,732 base64 characters, which Wrap76 splits into 36 lines.
      std::string binary(2048, '\0');
      for (char& c : binary) c = static_cast<char>(random());
      body += Wrap76(Base64Encode(binary)) + b + "--\r\n";
      break;
    }
    case 2:
    case 3: {  // plain and HTML alternatives
      header += "Content-Type: multipart/alternative; boundary=\"b" + std::to_string(n) + "\"\r\n";
      // The plain part comes before the HTML part because multipart/alternative lists its versions
      // from simplest to richest. The quoted-printable part needs an added CR LF before its
      // delimiter; the base64 part already ends with one from Wrap76.
      body = b +
             "\r\nContent-Type: text/plain; charset=UTF-8\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" +
             Wrap76(Base64Encode(ToUtf8(text))) + b +
             "\r\nContent-Type: text/html; charset=UTF-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
             QpEncode(ToUtf8(L"<html><body><p>" + text +
                             L"</p><a href=\"https://example.jp/\">"
                             L"リンク</a>&nbsp;&copy;</body></html>"),
                      76, true) +
             "\r\n" + b + "--\r\n";
      break;
    }
    case 4:
    case 5:
      header += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";
      body = Wrap76(Base64Encode(ToUtf8(text)));
      break;
    case 6:
      header +=
          "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
          "quoted-printable\r\n";
      body = QpEncode(ToUtf8(text), 76, true);
      break;
    default:
      header +=
          "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n";
      body = SjisToJis(ToSystem(text));
      break;
  }
  // Stuffing comes last and covers the whole message, so lines of any body that start with a dot
  // are doubled as on the wire.
  return ApplyDotStuffing(header + "\r\n" + body);
}

void DisplayBenchmark() {
  constexpr int kCount = 10000;
  // A fixed seed gives the same corpus in every run, which keeps results and the check value
  // comparable.
  std::mt19937 random(42);
  std::vector<std::string> messages;
  size_t bytes = 0;
  for (int n = 0; n < kCount; ++n) {
    messages.push_back(MakeMessage(random, n));
    bytes += messages.back().size();
  }
  std::printf("%d messages, %.1f MB\n", kCount, bytes / 1e6);

  // Sums the sizes of the results and is printed at the end, so the work has a visible use and
  // cannot be optimised away. A changed value between two builds hints at changed decoding.
  size_t check = 0;
  double start = Now();
  for (const std::string& text : messages) {
    MailItem item;
    ParseItemHeader(item, text, static_cast<std::int64_t>(text.size()), false);
    check += item.Body ? item.Body->size() : 0;
  }
  const double parseOnly = Now() - start;

  start = Now();
  size_t attachments = 0;
  for (const std::string& text : messages) {
    // Parses into a fresh item again instead of reusing the first loop's, so this time contains
    // the parse and the ratio reads directly: 2.00 means that display costs as much as parsing.
    MailItem item;
    ParseItemHeader(item, text, static_cast<std::int64_t>(text.size()), false);
    const DisplayText shown = GetItemDisplayText(item, false);
    check += shown.text.size();
    // Counts only the parts that pass the attachment test, and starts again at 0 for each message.
    int position = 0;
    for (const MimePart& part : shown.parts) {
      if (!IsAttachmentPart(part)) continue;
      check += AttachmentName(part.FileName, position++).size();
      ++attachments;
    }
  }
  const double withDisplay = Now() - start;
  std::printf("parse only:                 %8.0f messages/s\n", kCount / parseOnly);
  std::printf("parse + display + names:    %8.0f messages/s  (%zu attachments)\n",
              kCount / withDisplay, attachments);
  std::printf("ratio (with display / parse only): %.2f   [check %zu]\n", withDisplay / parseOnly,
              check);
}

// Writes the message block by block, so memory use does not depend on its size. Returns false if
// the file cannot be opened or any write falls short; after the first failure no more blocks are
// produced.
bool WriteLargeMessage(const std::wstring& path, size_t megabytes) {
  KernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // A write that succeeds but stores fewer bytes than asked counts as a failure too.
  auto put = [&](const std::string& s) {
    DWORD written = 0;
    return WriteFile(file.Get(), s.data(), static_cast<DWORD>(s.size()), &written, nullptr) &&
           written == s.size();
  };
  bool ok =
      put("From: a@example.jp\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n--big\r\n"
          "Content-Type: text/plain; charset=UTF-8\r\n\r\n" +
          ToUtf8(L"大きな添付ファイルを送ります。\r\n") +
          "--big\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
          "filename=\"big.bin\"\r\n\r\n");
  std::mt19937 random(7);
  // 57 bytes encode to exactly 76 characters, and since the block length is a multiple of 3 there
  // is no padding at its end. The separately encoded blocks therefore join into one continuous
  // base64 body; another size must keep that property.
  std::string binary(57 * 1024, '\0');  // 1024 lines of 76 characters per block
  // A block takes 78 * 1024 = 79,872 bytes in the file because each line carries CR LF. For 500 MB
  // this gives 6,260 blocks, rounded down.
  const size_t blocks = megabytes * 1000000 / (78 * 1024);
  for (size_t i = 0; i < blocks && ok; ++i) {
    for (char& c : binary) c = static_cast<char>(random());
    ok = put(Wrap76(Base64Encode(binary)));
  }
  return ok && put("--big--\r\n");
}

void LargeBenchmark(size_t megabytes) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"velmo-bench-large.eml";
  if (!WriteLargeMessage(path, megabytes)) {
    std::printf("cannot write the large message\n");
    return;
  }
  // The rates use the real file size, in units of 1,000,000 bytes, since the rounding to blocks
  // and the headers make it differ from the size asked for.
  WIN32_FILE_ATTRIBUTE_DATA data;
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  const double mb =
      ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) / 1e6;

  // Baseline for the ratios below: the bytes are read and dropped. The file was written just
  // before, so the system cache may serve part of it.
  double start = Now();
  {
    KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    std::vector<char> buffer(kLargeMailBufferSize);
    DWORD got = 0;
    while (ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
    }
  }
  const double read = Now() - start;

  start = Now();
  std::unique_ptr<LargeMailReader> reader = OpenLargeMail(path);
  const double parse = Now() - start;
  bool decoded = false;
  start = Now();
  // The message was written with exactly two parts, and the second is the attachment. Any other
  // count leaves decoded false, which the final line shows as DECODE FAILED.
  if (reader && reader->Parts().size() == 2) {
    // NUL discards what is written, so the decode time includes the write calls but no disk
    // output.
    KernelHandle sink(CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    decoded = DecodeLargePart(*reader, reader->Parts()[1], {sink.Get(), nullptr, 0});
  }
  const double decode = Now() - start;
  start = Now();
  std::string memory;
  if (reader) DecodeLargePart(*reader, reader->Parts()[1], {nullptr, &memory, size_t(1) << 31});
  std::printf("decode to memory: %.0f MB/s\n", mb / (Now() - start));
  // The reader goes first, so that a handle it may hold on the file cannot block the delete.
  reader.reset();
  DeleteFileW(path.c_str());
  // Ratios are times divided by the read time: a read of 0.25 s and a parse of 0.5 s print 2.00x.
  // Parsing and decoding are separate passes, and the last pair adds them up.
  std::printf(
      "%.0f MB message: read %.0f MB/s; parse %.0f MB/s (%.2fx the read); "
      "decode pass %.0f MB/s (%.2fx the read); parse + decode %.0f MB/s (%.2fx the read)%s\n",
      mb, mb / read, mb / parse, parse / read, mb / decode, decode / read, mb / (parse + decode),
      (parse + decode) / read, decoded ? "" : "  DECODE FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, and the large message is then written without attachment
  // data.
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  // The charset converter is a COM object, as in the program.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  DisplayBenchmark();
  LargeBenchmark(megabytes);
  CoUninitialize();
  return 0;
}
