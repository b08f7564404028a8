// The SMTP runner over real sockets: a scripted server on 127.0.0.1 in a thread of its own,
// the runner driven as the main window drives it.
#include "pop3smtp/smtp_runner.h"

#include <string>

#include "mime/codepage.h"
#include "net/messages.h"
#include "oauth/messages.h"
#include "pop3smtp/smtp_messages.h"
#include "runner_test_support.h"
#include "smtp_test_support.h"

namespace velmo::test {
namespace {

using runnertest::MiniServer;

// Greeting, then 250 to everything up to DATA, which gets 354.
void UpToData(MiniServer& s) {
  s.Send("220 hi\r\n");
  for (std::string line = s.ReadLine(); !line.empty() && line != "DATA"; line = s.ReadLine())
    s.Send("250 ok\r\n");
  s.Send("354 go ahead\r\n");
}

// The body up to its "." line; its size in bytes (CR LF counted).
size_t ReadBody(MiniServer& s) {
  size_t bytes = 0;
  for (std::string line = s.ReadLine(); line != "." && !s.Closed(); line = s.ReadLine())
    bytes += line.size() + 2;
  return bytes;
}

class SmtpRunnerTest : public SmtpFixture {
 protected:
  SmtpRunResult Drive(MailItem* item, int port, UINT timeoutMs, const wchar_t* stopAt = nullptr) {
    Account().SmtpServer = L"127.0.0.1";
    Account().SmtpPort = port;
    SmtpRunner runner;
    runnertest::Drive<SmtpRunner> drive(runner, timeoutMs);
    runner.onEvent = [&](const SmtpEvent& e) {
      if (e.kind != SmtpEventKind::kStatus) return;
      if (stopAt && e.text == stopAt) drive.StopSoon();
    };
    std::wstring startError;
    if (!runner.Start(drive.Handle(), boxes, account, item, SmtpContinuation::kThisOneOnly, setup,
                      false, startError)) {
      SmtpRunResult failed;
      failed.error = startError;
      return failed;
    }
    elapsed = drive.RunToEnd();
    return runner.Result();
  }
  // Lines of 78 characters and CR LF, about `bytes` long.
  static std::string BigBody(size_t bytes) {
    std::string body;
    while (body.size() < bytes) body += std::string(78, 'x') + "\r\n";
    return body;
  }
  ULONGLONG elapsed = 0;
};

// A body of many pieces arrives whole, one piece per write event; the server answers QUIT
// and keeps the connection: the delivered message is a success at once.
TEST_F(SmtpRunnerTest, BodyArrivesWholeAndQuitAnswerEndsTheRun) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  item->Body = BigBody(600000);
  size_t bodyBytes = 0;
  bool closedByClient = false;
  SmtpRunResult result;
  {
    MiniServer server([&](MiniServer& s) {
      UpToData(s);
      bodyBytes = ReadBody(s);
      s.Send("250 queued\r\n");
      s.Reply("221 bye\r\n");
      closedByClient = s.ClientClosedWithin(20000);
    });
    result = Drive(item, server.port(), 20000);
  }
  EXPECT_TRUE(result.ok) << ToUtf8(result.error);
  EXPECT_EQ(result.sent, 1);
  EXPECT_EQ(item->Mark, kItemSent);
  EXPECT_GE(bodyBytes, item->Body->size());
  EXPECT_TRUE(closedByClient);
  EXPECT_LT(elapsed, 10000u);
}

// A server that refuses while the body goes out and closes: the user learns the server's
// reason, not a bare send failure.
TEST_F(SmtpRunnerTest, RefusalDuringTheBodyKeepsTheServersWords) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  item->Body = BigBody(4 * 1024 * 1024);
  {
    MiniServer server([](MiniServer& s) {
      UpToData(s);
      while (!s.ReadLine().empty()) {  // the header
      }
      s.Send("554 5.7.1 not from here\r\n");
    });
    const SmtpRunResult result = Drive(item, server.port(), 20000);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::wstring(smtp_text::kMailFailed) + L"554 5.7.1 not from here");
    EXPECT_EQ(result.failedItem, item);
  }
  EXPECT_EQ(item->Mark, kItemSendError);
}

// A reply line without end is cut off at its limit: the session fails at once instead of
// collecting it.
TEST_F(SmtpRunnerTest, EndlessReplyLineFailsAtItsLimit) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  MiniServer server([](MiniServer& s) {
    s.Send("220-" + std::string(kMaxServerLine + 10, 'x'));
    s.ClientClosedWithin(20000);
  });
  const SmtpRunResult result = Drive(item, server.port(), 20000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, net_text::kTransferError);
  EXPECT_EQ(item->Mark, kItemSendError);
  EXPECT_LT(elapsed, 10000u);
}

// A stop, a server that never answers and one that drops the connection: each ends the run
// with its own report, and the item in transfer carries the send error.
TEST_F(SmtpRunnerTest, StopTimeoutAndDrop) {
  const struct {
    const char* name;
    UINT timeoutMs;
    const wchar_t* stopAt;
    void (*script)(MiniServer&);
    std::wstring error;
    bool stopped;
  } rows[] = {
      {"stop", 20000, L"HELO example.jp",
       [](MiniServer& s) {
         s.Send("220 hi\r\n");
         s.ClientClosedWithin(20000);
       },
       L"", true},
      {"silent", 300, nullptr, [](MiniServer& s) { s.ClientClosedWithin(20000); },
       net_text::kTimedOut, false},
      {"drop", 20000, nullptr,
       [](MiniServer& s) {
         s.Send("220 hi\r\n");
         s.Reply("250 ok\r\n");
         s.ReadLine();  // RSET, and gone
       },
       net_text::kDisconnected, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MailItem* item = AddOutgoing(L"a@x.jp");
    SmtpRunResult result;
    {
      MiniServer server(row.script);
      result = Drive(item, server.port(), row.timeoutMs, row.stopAt);
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.stopped, row.stopped);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(item->Mark, kItemSendError);
    EXPECT_LT(elapsed, 10000u);
  }
}

// A Google OAuth account whose check fails is refused before anything is resolved, sent or
// marked, whoever starts the send.
TEST_F(SmtpRunnerTest, GoogleCheckComesBeforeTheConnection) {
  const struct {
    const char* name;
    const wchar_t* server;
    std::wstring error;
  } rows[] = {
      {"not the Gmail server", L"127.0.0.1", oauth_text::kPreconditions},
      {"no token", L"smtp.gmail.com", oauth_text::kLoginNeeded},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MailBox& a = Account();
    a.GoogleOAuth = 1;
    a.User = L"nobody.sessions.test@gmail.com";
    a.SmtpServer = row.server;
    a.SmtpPort = runnertest::ClosedPort();
    a.SmtpSSL = 1;
    a.SmtpSSLType = 0;
    a.SmtpSSLVerify = 1;
    a.SmtpAuth = 1;
    MailItem* item = AddOutgoing(L"a@x.jp");
    std::vector<std::wstring> statuses;
    const SmtpRunResult result =
        RunSmtpSessionToEnd(boxes, account, item, SmtpContinuation::kThisOneOnly, setup,
                            SmtpRunOptions(), [&](const SmtpEvent& e) {
                              if (e.kind == SmtpEventKind::kStatus) statuses.push_back(e.text);
                            });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.googleCheckRefused);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.failedItem, nullptr);
    EXPECT_EQ(item->Mark, kItemSendMark);
    EXPECT_TRUE(statuses.empty());  // not even the resolution began
  }
}

}  // namespace
}  // namespace velmo::test
