// Parsing received messages into items, and building the thread order of a large box.
//
// 1. Writes 100,000 generated messages (4-8 KB; encoded-word subjects in UTF-8 and
//    ISO-2022-JP; ISO-2022-JP, base64 and quoted-printable bodies; some multipart) to a
//    temporary folder, in the form a POP3 server delivers them.
// 2. Times reading every file's bytes, then reading and parsing them (ParseItemHeader),
//    and reports messages per second and the ratio between the two.
// 3. Times the thread order of the parsed box, and of boxes of unrelated replies (parents
//    not in the box: the backward scan's worst case) with the indexed and the scanning
//    parent lookup, checking that both give the same order.
//
// Usage: bench_parse_thread [message count]   (run under Wine: scripts/wine-run)
#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "mime/dot_stuffing.h"
#include "core/item_parse.h"
#include "core/mail_box.h"
#include "core/thread_order.h"
#include "mime/codepage.h"
#include "mime/encoded_word.h"
#include "mime/jis.h"
#include "mime/transfer.h"

using namespace velmo;

namespace {

// Owns a file handle and closes it on scope exit. INVALID_HANDLE_VALUE, which CreateFileW returns
// on failure, marks the empty state. Copying is disabled because two owners would close the same
// handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Replaces an existing file. Returns true only if the file opened and all bytes were written in
// the one call.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.ok() &&
         WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Reuses the caller's string: resize keeps its capacity, so reading many files in a row rarely
// allocates. Fails if fewer bytes arrive than the file size promised.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  // The handle is tested before its size is asked for. Files above 1 GiB are refused, which also
  // keeps the size within the DWORD that ReadFile takes.
  if (!file.ok() || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (1 << 30)) return false;
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  return ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &read, nullptr) &&
         read == out.size();
}

// Indexed with n % 10, as kNames is with n % 5 and kLines with random() % 7; these numbers must
// change together with the arrays.
const wchar_t* const kSubjects[] = {
    L"会議の議事録について",           L"来週の打ち合わせ日程のご相談",   L"見積書送付のお知らせ",
    L"システム障害のご報告（第二報）", L"新製品発表会のご案内",           L"Re: 請求書の件",
    L"出張報告書を提出します",         L"【重要】パスワード変更のお願い", L"週報 2024年第12週",
    L"Meeting notes / 議事メモ",
};
const wchar_t* const kNames[] = {L"山田 太郎", L"佐藤 花子", L"鈴木 一郎", L"高橋 美咲",
                                 L"田中 健"};
const wchar_t* const kLines[] = {
    L"いつもお世話になっております。",
    L"先日の件につきまして、以下の通りご報告いたします。",
    L"ご確認のほど、よろしくお願いいたします。",
    L"資料は添付ファイルをご参照ください。不明な点があればご連絡ください。",
    L"The quick brown fox jumps over the lazy dog.",
    L".で始まる行も含まれます。",
    L"以上、取り急ぎご連絡まで。",
};

// Ends the last line with CR LF too, so a boundary can be appended directly.
std::string Wrap76(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
  return out;
}

// Draws whole lines at random until the target is reached, so the text may run over it by part of
// a line.
std::wstring BodyText(std::mt19937& random, size_t targetChars) {
  std::wstring text;
  while (text.size() < targetChars) text += std::wstring(kLines[random() % 7]) + L"\r\n";
  return text;
}

// What later messages need in order to answer this one. The id keeps its angle brackets;
// references is a list of ids separated by spaces, and stays empty for a message that starts a
// thread.
struct ThreadInfo {
  std::string id;
  std::string references;
};

// One message in transmission form (CR LF lines, dot-stuffed).
std::string MakeMessage(std::mt19937& random, int n, std::vector<ThreadInfo>& sent) {
  // Odd messages encode their headers in ISO-2022-JP, even ones in UTF-8. The body's charset is
  // chosen separately by n % 10 and may differ.
  const bool jis = n % 2 == 1;
  const std::wstring charset = jis ? L"ISO-2022-JP" : L"UTF-8";
  std::string header;
  header += "Return-Path: <sender" + std::to_string(n % 97) + "@example.jp>\r\n";
  header +=
      "Received: from mail.example.jp (mail.example.jp [192.0.2.1])\r\n"
      "\tby mx.example.com with ESMTPS id " +
      std::to_string(random()) +
      "\r\n"
      "\tfor <me@example.com>; Mon, 11 Mar 2024 09:15:42 +0900\r\n";
  header += "From: " +
            ToSystem(EncodeHeaderText(
                std::wstring(kNames[n % 5]) + L" <user" + std::to_wstring(n % 97) + L"@example.jp>",
                1, charset, 2)) +
            "\r\n";
  header += "To: me@example.com\r\n";
  if (n % 4 == 0) header += "Cc: team@example.com, boss@example.com\r\n";
  header += "Subject: " + ToSystem(EncodeHeaderText(kSubjects[n % 10], 0, charset, 2)) + "\r\n";
  header += "Date: Mon, " + std::to_string(1 + n % 28) + " Mar 2024 " +
            std::to_string(10 + n % 12) + ":" + std::to_string(10 + n % 50) + ":00 +0900\r\n";
  ThreadInfo self{"<bench-" + std::to_string(n) + "." + std::to_string(random()) + "@example.jp>",
                  ""};
  header += "Message-ID: " + self.id + "\r\n";
  // Half start a thread; the others answer a recent message, some a message not in the box.
  if (n > 0 && random() % 2 == 0) {
    // One reply in ten gets a parent that does not exist, which is about one message in twenty
    // overall.
    const bool missing = random() % 10 == 0;
    // Picks among the last 300 messages: with 1,000 sent, an index from 700 to 999; with 5 sent,
    // from 0 to 4. The parent is a copy, so it does not depend on the vector, which grows further
    // down.
    const ThreadInfo parent =
        missing ? ThreadInfo{"<gone-" + std::to_string(n) + "@example.jp>", ""}
                : sent[sent.size() - 1 - random() % std::min<size_t>(sent.size(), 300)];
    // The chain is the parent's references followed by the parent's own id. If b answers a and c
    // answers b, then b carries "<a>" and c carries "<a> <b>", so headers get longer with depth.
    self.references = parent.references.empty() ? parent.id : parent.references + " " + parent.id;
    header += "In-Reply-To: " + parent.id + "\r\n";
    header += "References: " + self.references + "\r\n";
  }
  // Replies and thread starters are both recorded, once per call, so entry n belongs to message n
  // and any message can become a parent.
  sent.push_back(self);
  header += "MIME-Version: 1.0\r\n";

  const size_t target = 4096 + random() % 4096;
  // Allows 400 bytes for the remaining headers and about 3 bytes per character: a target of 6,000
  // with a header of 900 gives 1,566 characters. The comparison keeps the unsigned subtraction
  // from wrapping when a long References chain fills the target; the body then gets 200
  // characters.
  const size_t bodyChars = target > header.size() + 400 ? (target - header.size() - 400) / 3 : 200;
  const std::wstring text = BodyText(random, bodyChars);
  std::string body;
  // Of every ten messages two are multipart, three base64, one quoted-printable and four 7-bit
  // ISO-2022-JP.
  switch (n % 10) {
    case 0:
    case 1: {  // multipart with an attachment
      header += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(n) + "\"\r\n";
      const std::string b = "--b" + std::to_string(n);
      body += "This is a multi-part message in MIME format.\r\n\r\n" + b + "\r\n";
      body +=
          "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: "
          "7bit\r\n\r\n";
      body += SjisToJis(ToSystem(text.substr(0, text.size() / 2))) + "\r\n" + b + "\r\n";
      body +=
          "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
      // One random byte per character of the text, while the text part carries only the first half
      // of it, so the message stays near its target size.
      std::string binary(text.size(), '\0');
      for (char& c : binary) c = static_cast<char>(random());
      body += Wrap76(Base64Encode(binary)) + b + "--\r\n";
      break;
    }
    case 2:
    case 3:
    case 4:
      header += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";
      body = Wrap76(Base64Encode(ToUtf8(text)));
      break;
    case 5:
      header +=
          "Content-Type: text/plain; charset=UTF-8\r\n"
          "Content-Transfer-Encoding: quoted-printable\r\n";
      body = QpEncode(ToUtf8(text), 76, true);
      break;
    default:
      header +=
          "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n";
      body = SjisToJis(ToSystem(text));
      break;
  }
  return ApplyDotStuffing(header + "\r\n" + body);
}

// Fills files and totalBytes as it goes and returns false at the first failure. What was written
// up to then stays on disk, and the caller removes it using files.
bool CreateCorpus(const std::wstring& folder, int count, std::vector<std::wstring>& files,
                  size_t& totalBytes) {
  // The fixed seed makes the corpus the same in each run with the same count.
  std::mt19937 random(20240311);
  std::vector<ThreadInfo> sent;
  sent.reserve(static_cast<size_t>(count));
  totalBytes = 0;
  std::wstring sub;
  for (int n = 0; n < count; ++n) {
    // A thousand files per folder: creating a file in a huge folder is slow under Wine.
    if (n % 1000 == 0) {
      // Message 2345 ends up as d2\m2345.eml. RemoveCorpus rebuilds the folder names with the same
      // division.
      sub = folder + L"\\d" + std::to_wstring(n / 1000);
      if (!CreateDirectoryW(sub.c_str(), nullptr)) return false;
    }
    const std::string message = MakeMessage(random, n, sent);
    // The path is recorded before the write, so that cleanup also deletes a file that was only
    // partly written.
    files.push_back(sub + L"\\m" + std::to_wstring(n) + L".eml");
    if (!WriteWholeFile(files.back(), message)) return false;
    totalBytes += message.size();
  }
  return true;
}

// Reads every file; with parse, also parses it into an item of the box.
double ReadAll(const std::vector<std::wstring>& files, MailBox* box, size_t& checksum) {
  // One buffer serves all files, so allocation hardly shows in the read time.
  std::string bytes;
  const double start = Now();
  for (const std::wstring& path : files) {
    if (!ReadWholeFile(path, bytes)) {
      std::fprintf(stderr, "read failed\n");
      std::exit(1);
    }
    // Using the size and the middle byte gives the data a visible use. The index needs a file that
    // is not empty, which holds here because each message has headers.
    checksum += bytes.size() + static_cast<unsigned char>(bytes[bytes.size() / 2]);
    // Both modes share this loop, so the difference between their times is the cost of parsing and
    // appending.
    if (box) {
      auto item = std::make_unique<MailItem>();
      ParseItemHeader(*item, bytes, static_cast<std::int64_t>(bytes.size()), false);
      checksum += item->Subject ? item->Subject->size() : 0;
      AppendItem(*box, std::move(item));
    }
  }
  return Now() - start;
}

// Replies whose parents are not in the box: each backward scan runs to the start.
std::vector<ItemPtr> UnrelatedBox(int count) {
  // Ids and parents are numbered but use different prefixes, so neither In-Reply-To nor References
  // can match any item.
  std::vector<ItemPtr> items;
  items.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto item = std::make_unique<MailItem>();
    item->MessageId = L"<unrelated-" + std::to_wstring(i) + L"@example.jp>";
    item->InReplyTo = L"<missing-" + std::to_wstring(i) + L"@example.jp>";
    item->References = L"<missing-root-" + std::to_wstring(i) + L"@example.jp>";
    items.push_back(std::move(item));
  }
  return items;
}

double TimeThreadOrder(std::vector<ItemPtr>& items, ParentLookup lookup) {
  // The same items are timed with both lookups, so the earlier order is dropped first, and this
  // happens before the clock starts.
  InvalidateThreadOrder(items);
  const double start = Now();
  BuildThreadOrder(items, lookup);
  return Now() - start;
}

// Records two numbers per item, in box order, so comparing two vectors compares two complete
// thread orders. It must be taken before the next build on the same items.
std::vector<int> Snapshot(const std::vector<ItemPtr>& items) {
  std::vector<int> v;
  for (const ItemPtr& item : items) {
    v.push_back(item->PrevNo);
    v.push_back(item->Indent);
  }
  return v;
}

// Files go first because RemoveDirectoryW needs an empty folder. The step of 1000 visits each
// subfolder once: 2,500 files give d0, d1 and d2. Failures are ignored, so it can also run on an
// incomplete corpus.
void RemoveCorpus(const std::wstring& folder, const std::vector<std::wstring>& files) {
  for (const std::wstring& f : files) DeleteFileW(f.c_str());
  for (size_t n = 0; n < files.size(); n += 1000)
    RemoveDirectoryW((folder + L"\\d" + std::to_wstring(n / 1000)).c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  // Text that is not a number becomes 0 and ends here as well, before anything is created on disk.
  if (count < 1 || count > kMaxBoxItems) {
    std::fprintf(stderr, "usage: bench_parse_thread [count 1..1000000]\n");
    return 2;
  }
  // Without buffering, each result appears as soon as its stage is done.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as on the program's main thread

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps runs at the same time apart. Creation also fails if the folder already
  // exists, so the cleanup works only in a folder made by this run.
  const std::wstring folder =
      std::wstring(temp) + L"velmo-bench-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    std::fprintf(stderr, "cannot create the temporary folder\n");
    return 1;
  }
  std::vector<std::wstring> files;
  size_t totalBytes = 0;
  const double genStart = Now();
  if (!CreateCorpus(folder, count, files, totalBytes)) {
    std::fprintf(stderr, "cannot write the messages\n");
    RemoveCorpus(folder, files);
    return 1;
  }
  std::printf("corpus: %d messages, %.1f MB, average %.0f bytes (written in %.1f s)\n", count,
              totalBytes / 1e6, static_cast<double>(totalBytes) / count, Now() - genStart);

  size_t checksum = 0;
  ReadAll(files, nullptr, checksum);  // warm the file cache
  // Starts above any real time, so the first round always replaces it; the better of two rounds is
  // reported.
  double readOnly = 1e30, readParse = 1e30;
  MailBox box;
  for (int round = 0; round < 2; ++round) {
    readOnly = std::min(readOnly, ReadAll(files, nullptr, checksum));
    // A fresh box each round, with its space reserved before the clock starts. The one from the
    // last round is kept for the thread tests.
    MailBox parsed;
    ReserveItems(parsed, count);
    readParse = std::min(readParse, ReadAll(files, &parsed, checksum));
    box = std::move(parsed);
  }
  std::printf("read only:    %.3f s  (%.0f files/s, %.1f MB/s)\n", readOnly, count / readOnly,
              totalBytes / 1e6 / readOnly);
  std::printf("read + parse: %.3f s  (%.0f messages/s)\n", readParse, count / readParse);
  // Parsing alone is estimated by subtraction: 100,000 messages at 2 s read and 5 s in total give
  // about 33,333 per second. The lower bound avoids dividing by zero or by a negative time when
  // the two are nearly equal.
  std::printf("ratio read+parse / read only: %.2f  (parse alone about %.0f messages/s)\n",
              readParse / readOnly, count / std::max(readParse - readOnly, 1e-9));

  const double parsedIndexed = TimeThreadOrder(box.Items, ParentLookup::kIndexed);
  // Saved now because the scan below rebuilds the order in the same items.
  const std::vector<int> indexedOrder = Snapshot(box.Items);
  int replies = 0, maxIndent = 0;
  for (const ItemPtr& item : box.Items) {
    // Counts items that the thread order has indented, not those that merely carry an In-Reply-To
    // header.
    replies += item->Indent > 0;
    maxIndent = std::max(maxIndent, item->Indent);
  }
  std::printf("thread order, parsed box of %d (%d replies, depth up to %d): indexed %.1f ms\n",
              count, replies, maxIndent, parsedIndexed * 1e3);
  const double parsedScan = TimeThreadOrder(box.Items, ParentLookup::kScan);
  std::printf("  same box with the backward scan: %.1f ms, same order: %s\n", parsedScan * 1e3,
              Snapshot(box.Items) == indexedOrder ? "yes" : "NO");

  std::printf("thread order, unrelated replies (no parent in the box):\n");
  for (int n : {10000, 20000, 40000, 100000}) {
    // The size of 10,000 runs even for a smaller corpus, as these boxes are built separately. A
    // count of 30,000 runs 10,000 and 20,000, then stops.
    if (n > count && n != 10000) break;
    std::vector<ItemPtr> items = UnrelatedBox(n);
    const double indexed = TimeThreadOrder(items, ParentLookup::kIndexed);
    const std::vector<int> order = Snapshot(items);
    // When no parent is found, item i looks at all i items before it, about n * n / 2 visits in
    // total: 800 million for 40,000 items and 5 billion for 100,000.
    if (n <= 40000) {
      const double scan = TimeThreadOrder(items, ParentLookup::kScan);
      std::printf("  %6d items: indexed %8.1f ms   scan %9.1f ms   same order: %s\n", n,
                  indexed * 1e3, scan * 1e3, Snapshot(items) == order ? "yes" : "NO");
    } else {
      std::printf("  %6d items: indexed %8.1f ms   (scan not run: quadratic)\n", n, indexed * 1e3);
    }
  }
  std::printf("(checksum %zu)\n", checksum);
  RemoveCorpus(folder, files);
  CoUninitialize();
  return 0;
}
