// The IMAP session alone on a scripted server: a folder of COUNT messages of about 10 KB
// received whole (headers then bodies, in the session's batches), the server's bytes handed
// over in blocks of 32 KiB as the socket layer does. Reports the time of each fifth of the
// messages (a cost that grows with the box shows as later fifths taking longer) against
// only copying the same bytes.
//
// Usage: bench_imap_session [COUNT]   (default 10000; run under Wine: scripts/wine-run)
#include "imap/imap_session.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "core/mail_box.h"

using namespace velmo;

namespace {

// Builds message n from n alone, so each run serves the same bytes. The body is 130 copies of a
// 73-byte line, 9,490 bytes, and the headers add a little more.
std::string Message(int n) {
  std::string line = "The quick brown fox jumps over the lazy dog; the quick brown fox jumps.\r\n";
  std::string text = "From: sender" + std::to_string(n % 50) +
                     "@velmo.test\r\nTo: bench@velmo.test\r\nSubject: bench " + std::to_string(n) +
                     "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0900\r\nMessage-ID: <bench-" +
                     std::to_string(n) +
                     "@velmo.test>\r\nContent-Type: text/plain; charset=US-ASCII\r\n\r\n";
  for (int i = 0; i < 130; ++i) text += line;
  return text;
}

// Answers each command with what a server would send.
class Server : public ImapHost {
 public:
  explicit Server(int count) : count_(count) {
    // Message n has UID n and sequence number n, and is stored at index n - 1. The SELECT, SEARCH
    // and FETCH answers all rely on this numbering.
    for (int n = 1; n <= count; ++n) messages_.push_back(Message(n));
  }
  // Called by the session while it handles input. The answer is only appended to out_, and main
  // hands it over later, so the session is not re-entered from its own send. The bytes must be one
  // complete command with its CR LF, which is cut off here, and must hold a space after the tag.
  // Commands without a branch of their own get just the tagged OK.
  bool Send(std::string_view bytes) override {
    const std::string line(bytes.substr(0, bytes.size() - 2));
    const std::string tag = line.substr(0, line.find(' '));
    const std::string command = line.substr(tag.size() + 1);
    if (command.rfind("CAPABILITY", 0) == 0) {
      out_ += "* CAPABILITY IMAP4rev1 UIDPLUS\r\n";
    } else if (command.rfind("SELECT", 0) == 0) {
      out_ += "* " + std::to_string(count_) + " EXISTS\r\n* OK [UIDVALIDITY 7] x\r\n";
      // UIDs run from 1 to count_ without gaps, so the next one is count_ + 1.
      out_ += "* OK [UIDNEXT " + std::to_string(count_ + 1) + "] x\r\n";
    } else if (command.rfind("UID SEARCH", 0) == 0) {
      out_ += "* SEARCH";
      for (int n = 1; n <= count_; ++n) {
        out_ += ' ';
        out_ += std::to_string(n);
      }
      out_ += "\r\n";
    } else if (command.rfind("UID FETCH", 0) == 0) {
      Fetch(command);
    }
    // The tagged line goes last, after the untagged data, because it tells the client that the
    // command is complete.
    out_ += tag + " OK done\r\n";
    return true;
  }
  void OnEvent(const ImapEvent&) override {}
  std::string TakeOutput() {
    std::string out;
    // The swap leaves out_ empty, so what the session sends while main walks through the returned
    // string collects in a separate buffer.
    out.swap(out_);
    return out;
  }
  size_t bytesServed = 0;

 private:
  void Fetch(const std::string& command) {
    const size_t open = command.find(" (");
    // "UID FETCH " is 10 characters long, so the set starts at index 10 and ends before " (". In
    // "UID FETCH 3,5 (FLAGS)" the parenthesis is found at 13, which gives "3,5".
    const std::string set = command.substr(10, open - 10);
    const bool body = command.find("BODY.PEEK[]") != std::string::npos;
    size_t pos = 0;
    while (pos < set.size()) {
      // atoi stops at the comma, then pos moves just past it, or to the end after the last UID.
      // The set has to be a comma-separated list of UIDs between 1 and count_.
      const int uid = std::atoi(set.c_str() + pos);
      pos = set.find(',', pos);
      pos = pos == std::string::npos ? set.size() : pos + 1;
      const std::string& text = messages_[static_cast<size_t>(uid - 1)];
      const std::string head = "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                               " RFC822.SIZE " + std::to_string(text.size()) + " FLAGS ()";
      if (body) {
        // The number in braces announces an IMAP literal and must be the exact byte count of the
        // text; the closing parenthesis is expected right after that many bytes.
        out_ += head + " BODY[] {" + std::to_string(text.size()) + "}\r\n" + text + ")\r\n";
      } else {
        out_ += head + ")\r\n";
      }
    }
  }
  int count_;
  std::vector<std::string> messages_;
  std::string out_;
};

// Out of line: GCC 12 takes the optional inside a moved SecretText for maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void SetPassword(MailBox& box) { box.Pass = SecretText(L"pass"); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  Server server(count);
  MailBox box;
  box.Name = std::wstring(L"bench");
  box.Server = std::wstring(L"localhost");
  box.User = std::wstring(L"bench");
  box.Port = 993;
  box.ReceiveProtocol = 1;
  box.ImapDays = 0;
  SetPassword(box);
  ImapSessionSetup setup;
  setup.options.ImapLazyBody = 0;
  setup.options.ImapPartialKB = 0;
  ImapSession session;
  session.Begin(ImapMode::kReceive, setup);
  // An IMAP server speaks first, so the greeting is the input that starts the exchange.
  std::string pending = "* OK ready\r\n";
  std::wstring error;
  const double start = Now();
  double copyTime = 0;
  std::vector<double> marks;
  // With 10000 messages the marks fall at 2000, 4000 and so on up to 10000. With 12 they fall at
  // 2, 4, 6, 8 and 10, and the last two messages count only in the total. Below 5 the step is 0
  // and no marks are taken.
  int nextMark = count / 5;
  std::vector<char> sink(32768);
  // Each pass feeds everything the server has answered so far. The loop ends when the session has
  // sent no new command in response.
  while (!pending.empty()) {
    for (size_t at = 0; at < pending.size(); at += 32768) {
      const size_t n = std::min<size_t>(32768, pending.size() - at);
      const double c = Now();
      std::memcpy(sink.data(), pending.data() + at, n);
      // The copy runs inside the measured session, so its time is part of the total as well as
      // being summed here.
      copyTime += Now() - c;
      if (!ImapReceiveData(session, server, pending.data() + at, n, error, box, false)) {
        std::fprintf(stderr, "failed: %ls\n", error.c_str());
        return 1;
      }
      // A loop, not a single test, because with a small count one block can complete several
      // fifths at once.
      while (nextMark > 0 && box.ItemCount() >= nextMark && marks.size() < 5) {
        marks.push_back(Now());
        nextMark += count / 5;
      }
    }
    pending = server.TakeOutput();
  }
  const double total = Now() - start;
  std::printf("messages: %d, stored %d\n", count, box.ItemCount());
  double previous = start;
  for (size_t i = 0; i < marks.size(); ++i) {
    // Marks are absolute times, so each fifth is the distance from the mark before it, and the
    // first is measured from the start.
    std::printf("fifth %zu: %.0f ms\n", i + 1, (marks[i] - previous) * 1000);
    previous = marks[i];
  }
  std::printf("session total: %.0f ms (copying the bytes alone: %.1f ms)\n", total * 1000,
              copyTime * 1000);
  return 0;
}
