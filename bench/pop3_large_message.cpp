// One POP3 message far larger than the size kept whole, fed line by line to the check: with a
// blank line after a short header (the rest is dropped as it comes), and with none at all
// (the whole text is kept as header). The second costs more, as it copies every line, but
// must grow linearly with the message: a search for the header's end repeated at every line
// past the limit made it grow with the square. Compare the time per MB of two sizes.
//
// Usage: bench_pop3_large_message [MB]   (default 64; run under Wine: scripts/wine-run)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_clock.h"
#include "core/mail_box.h"
#include "pop3smtp/pop3_session.h"

using namespace velmo;

namespace {

class QuietHost : public Pop3Host {
 public:
  bool Send(std::string_view) override { return true; }
  bool StartTls(std::wstring&) override { return true; }
  void OnEvent(const Pop3Event&) override {}
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void SetPassword(MailBox& box) { box.Pass = SecretText(L"pass"); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Seconds for the data lines of one RETR reply of `lines` lines (LIST gave no size, so the
// whole message is asked for).
double FetchOnce(long lines, bool blankLine) {
  MailBox box;
  box.User = std::wstring(L"bench");
  SetPassword(box);
  Pop3SessionSetup setup;
  setup.options.ListDownload = 1;
  setup.maxWholeMessage = 1u << 20;
  Pop3Session session;
  session.Begin(Pop3Mode::kCheck, setup);
  QuietHost host;
  std::wstring error;
  const std::string size = std::to_string(lines * 80);
  for (const std::string& line :
       {std::string("+OK ready"), std::string("+OK"), std::string("+OK"), "+OK 1 " + size,
        std::string("+OK"), std::string("1 u1"), std::string("."), std::string("-ERR no size"),
        std::string("+OK"), std::string("Subject: big"),
        std::string("Message-ID: <big@velmo.test>")})
    Pop3CheckLine(session, host, line, error, box, false);
  if (blankLine) Pop3CheckLine(session, host, "", error, box, false);
  const std::string filler(78, 'z');
  const double start = Now();
  for (long i = 0; i < lines; ++i) Pop3CheckLine(session, host, filler, error, box, false);
  const double took = Now() - start;
  Pop3CheckLine(session, host, ".", error, box, false);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 64;
  const long lines = mb * 1024 * 1024 / 80;
  const double withBlank = FetchOnce(lines, true);
  const double without = FetchOnce(lines, false);
  std::printf("%ld MB message: header ended %.3f s, never ended %.3f s (%.2f ms per MB)\n", mb,
              withBlank, without, 1000 * without / static_cast<double>(mb));
  return 0;
}
