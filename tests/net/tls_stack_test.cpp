// TLS against the real servers of tests/servers (Dovecot, Postfix and the listeners with
// broken certificates). Ports and the CA come from the environment that scripts/test sets.
#include <gtest/gtest.h>

#include <thread>

#include "mime/codepage.h"
#include "net/messages.h"
#include "net/socket_wait.h"
#include "net/tls_session.h"
#include "net_test_support.h"

namespace velmo {
namespace {

using test::Driver;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring ConnectedStatus(const Driver& driver) {
  for (const std::wstring& s : driver.statuses)
    if (s.rfind(net_text::kTlsConnected, 0) == 0) return s;
  return L"";
}

TEST(TlsStack, DirectTlsDeliversTheGreeting) {
  VELMO_REQUIRE_STACK_PORT(pop3s, "VELMO_TEST_POP3S_PORT");
  VELMO_REQUIRE_STACK_PORT(imaps, "VELMO_TEST_IMAPS_PORT");
  const struct {
    int port;
    int sslType;
    const char* greeting;
  } cases[] = {{pop3s, 0, "+OK "}, {imaps, 0, "* OK "}, {pop3s, 6, "+OK "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    Driver driver;
    ASSERT_TRUE(driver.Open(c.port, true, c.sslType, true));
    ASSERT_TRUE(driver.WaitForLines(1)) << ToUtf8(driver.error);
    EXPECT_TRUE(driver.connected) << ToUtf8(driver.error) << " / " << driver.lines[0];
    EXPECT_TRUE(StartsWith(driver.lines[0], c.greeting)) << driver.lines[0];
    const std::wstring status = ConnectedStatus(driver);
    // "SSL接続完了 (TLS1.2)" or a later protocol.
    EXPECT_TRUE(status == std::wstring(net_text::kTlsConnected) + L" (TLS1.2)" ||
                status == std::wstring(net_text::kTlsConnected) + L" (TLS1.3)")
        << ToUtf8(status);
  }
}

// The POP3 and SMTP way: plain greeting, the STARTTLS command, then TLS on the same socket.
TEST(TlsStack, StartTlsAfterTheServerAccepted) {
  VELMO_REQUIRE_STACK_PORT(pop3, "VELMO_TEST_POP3_PORT");
  VELMO_REQUIRE_STACK_PORT(submission, "VELMO_TEST_SUBMISSION_PORT");
  struct Dialogue {
    int port;
    std::vector<std::pair<const char*, const char*>> steps;  // reply prefix -> next command
    const char* afterTls;                                    // command sent inside TLS
    const char* expectInTls;
  };
  const Dialogue dialogues[] = {
      {pop3, {{"+OK", "STLS\r\n"}}, "CAPA\r\n", "+OK"},
      {submission,
       {{"220 ", "EHLO velmo.test\r\n"}, {"250 ", "STARTTLS\r\n"}},
       "EHLO velmo.test\r\n",
       "250-"},
  };
  for (const Dialogue& d : dialogues) {
    SCOPED_TRACE(d.port);
    Driver driver;
    size_t step = 0;
    bool inTls = false;
    std::string tlsReply;
    driver.onLine = [&](const std::string& line) -> LRESULT {
      if (inTls) {
        if (tlsReply.empty()) tlsReply = line;
        return 1;
      }
      if (step < d.steps.size()) {
        if (StartsWith(line, d.steps[step].first))
          driver.connection.SendLine(driver.socket, d.steps[step++].second);
        return 1;
      }
      if (!StartsWith(line, "+OK") && !StartsWith(line, "220")) return 1;
      EXPECT_TRUE(driver.connection.CreateTlsSession());
      EXPECT_EQ(driver.connection.StartTls(driver.window.handle(), driver.socket, driver.error), 0)
          << ToUtf8(driver.error);
      inTls = true;
      EXPECT_EQ(driver.connection.SendLine(driver.socket, d.afterTls), 0);
      return 1;
    };
    ASSERT_TRUE(driver.Open(d.port, true, kStartTlsType, true));
    ASSERT_TRUE(driver.PumpUntil([&] { return !tlsReply.empty(); }));
    EXPECT_TRUE(StartsWith(tlsReply, d.expectInTls)) << tlsReply;
    EXPECT_FALSE(ConnectedStatus(driver).empty());
  }
}

TEST(TlsStack, CertificateFailuresRefusedWithVerifyAcceptedWithout) {
  VELMO_REQUIRE_STACK_PORT(expired, "VELMO_TEST_EXPIRED_PORT");
  VELMO_REQUIRE_STACK_PORT(wrongName, "VELMO_TEST_WRONGNAME_PORT");
  VELMO_REQUIRE_STACK_PORT(untrusted, "VELMO_TEST_UNTRUSTED_PORT");
  VELMO_REQUIRE_STACK_PORT(pop3s, "VELMO_TEST_POP3S_PORT");
  const struct {
    const char* name;
    int port;
    std::wstring host;
    const wchar_t* code;
  } cases[] = {
      {"expired", expired, L"localhost", L"0x800B0101"},
      {"wrong name", wrongName, L"localhost", L"0x800B010F"},
      {"untrusted CA", untrusted, L"localhost", nullptr},  // untrusted root or no chain
      {"name not in the certificate", pop3s, L"127.0.0.2.example", L"0x800B010F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Driver driver;
      ASSERT_TRUE(driver.Open(c.port, true, 0, true, c.host));
      ASSERT_TRUE(driver.PumpUntil([&] { return !driver.error.empty(); }));
      EXPECT_FALSE(driver.connected);
      const std::wstring prefix = std::wstring(net_text::kCertificateFailed) + L" (0x";
      EXPECT_EQ(driver.error.rfind(prefix, 0), 0u) << ToUtf8(driver.error);
      if (c.code) {
        EXPECT_EQ(driver.error, std::wstring(net_text::kCertificateFailed) + L" (" + c.code + L")");
      }
      EXPECT_TRUE(ConnectedStatus(driver).empty());
    }
    {
      Driver driver;
      ASSERT_TRUE(driver.Open(c.port, true, 0, false, c.host));
      ASSERT_TRUE(driver.WaitForLines(1)) << ToUtf8(driver.error);
      EXPECT_TRUE(driver.connected);
      EXPECT_TRUE(StartsWith(driver.lines[0], "+OK")) << driver.lines[0];
    }
  }
}

// The listener sends its first two records in the same packet as the end of the handshake:
// both lines must arrive without any further network data.
TEST(TlsStack, RecordsThatCameWithTheHandshakeEnd) {
  VELMO_REQUIRE_STACK_PORT(burst, "VELMO_TEST_BURST_PORT");
  Driver driver;
  ASSERT_TRUE(driver.Open(burst, true, 0, true));
  ASSERT_TRUE(driver.WaitForLines(2)) << ToUtf8(driver.error);
  EXPECT_EQ(driver.lines, (std::vector<std::string>{"+OK first record", "+OK second record"}));
}

// A server that asks for a client certificate: with none in the user's store the handshake
// goes on without one instead of asking again and again.
TEST(TlsStack, ClientCertificateRequestWithoutCertificate) {
  VELMO_REQUIRE_STACK_PORT(askcert, "VELMO_TEST_CLIENTCERT_PORT");
  Driver driver;
  ASSERT_TRUE(driver.Open(askcert, true, 0, true));
  ASSERT_TRUE(driver.WaitForLines(1)) << ToUtf8(driver.error);
  EXPECT_TRUE(driver.connected);
  EXPECT_EQ(driver.lines[0], "+OK velmo test listener");
}

// TlsRead straight on a blocking socket, as the push workers use it: a small buffer takes one
// record and keeps the other for the next read.
TEST(TlsStack, SmallReadsKeepTheSecondRecordAsLeftover) {
  VELMO_REQUIRE_STACK_PORT(burst, "VELMO_TEST_BURST_PORT");
  std::string first;
  std::string second;
  bool leftoverBetween = false;
  LONG verified = -1;
  std::thread worker([&] {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(burst));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    TlsSessionPtr session = NewTlsSession();
    session->hostName = L"localhost";
    session->verify = true;
    if (AcquireTlsCredentials(*session, -1) == 0 && TlsHandshake(s, *session) == 0) {
      verified = VerifyServerCertificate(*session);
      char buffer[24];
      int n = TlsRead(s, *session, buffer, sizeof(buffer));
      if (n > 0) first.assign(buffer, static_cast<size_t>(n));
      leftoverBetween = HasLeftover(*session);
      n = TlsRead(s, *session, buffer, sizeof(buffer));
      if (n > 0) second.assign(buffer, static_cast<size_t>(n));
    }
    FreeTlsSession(session);
    closesocket(s);
  });
  worker.join();
  EXPECT_EQ(verified, 0);
  EXPECT_EQ(first, "+OK first record\r\n");
  EXPECT_TRUE(leftoverBetween);
  EXPECT_EQ(second, "+OK second record\r\n");
}

// Decrypted text that does not fit the caller's buffer is kept as plain text and comes first
// at the next read, before anything still encrypted.
TEST(TlsStack, PlainTextLeftoverComesFirstAtTheNextRead) {
  VELMO_REQUIRE_STACK_PORT(burst, "VELMO_TEST_BURST_PORT");
  std::vector<std::string> reads;
  std::vector<bool> leftovers;
  std::thread worker([&] {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(burst));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    TlsSessionPtr session = NewTlsSession();
    session->hostName = L"localhost";
    if (AcquireTlsCredentials(*session, -1) == 0 && TlsHandshake(s, *session) == 0) {
      char buffer[10];
      for (int i = 0; i < 4; ++i) {  // a fifth would wait for the server
        const int n = TlsRead(s, *session, buffer, sizeof(buffer));
        if (n <= 0) break;
        reads.emplace_back(buffer, static_cast<size_t>(n));
        leftovers.push_back(HasLeftover(*session));
      }
    }
    FreeTlsSession(session);
    closesocket(s);
  });
  worker.join();
  EXPECT_EQ(reads,
            (std::vector<std::string>{"+OK first ", "record\r\n", "+OK second", " record\r\n"}));
  ASSERT_GE(leftovers.size(), 3u);
  EXPECT_TRUE(leftovers[0]);
  EXPECT_TRUE(leftovers[2]);
}

// Many lines in both directions: records split across reads and several records per read.
TEST(TlsStack, ManyLinesBothWays) {
  VELMO_REQUIRE_STACK_PORT(expired, "VELMO_TEST_EXPIRED_PORT");
  Driver driver;
  ASSERT_TRUE(driver.Open(expired, true, 0, false));
  ASSERT_TRUE(driver.WaitForLines(1));
  std::string batch;
  for (int i = 0; i < 500; ++i)
    batch += "NOOP " + std::string(static_cast<size_t>(i % 50), 'n') + "\r\n";
  ASSERT_EQ(driver.connection.SendLine(driver.socket, batch), 0);
  ASSERT_TRUE(driver.WaitForLines(501));
  for (size_t i = 1; i < driver.lines.size(); ++i) ASSERT_EQ(driver.lines[i], "+OK") << i;
  ASSERT_EQ(driver.connection.SendLine(driver.socket, "QUIT\r\n"), 0);
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.closedByServer; }));
  EXPECT_EQ(driver.lines.back(), "+OK bye");
}

// Servers like Courier end TLS after their farewell and wait for the client's close_notify
// before they close TCP: the client's close ends TLS with its own, so that both are done.
TEST(TlsStack, ClosingAfterTheFarewellSendsCloseNotify) {
  VELMO_REQUIRE_STACK_PORT(courier, "VELMO_TEST_COURIER_PORT");
  for (bool serverEndedFirst : {true, false}) {
    SCOPED_TRACE(serverEndedFirst);
    const std::string id = serverEndedFirst ? "ID after-server-end" : "ID before-server-end";
    Driver driver;
    ASSERT_TRUE(driver.Open(courier, true, 0, true));
    ASSERT_TRUE(driver.WaitForLines(1)) << ToUtf8(driver.error);
    ASSERT_EQ(driver.connection.SendLine(driver.socket, id + "\r\n"), 0);
    ASSERT_TRUE(driver.WaitForLines(2));
    ASSERT_EQ(driver.connection.SendLine(driver.socket, "QUIT\r\n"), 0);
    ASSERT_TRUE(driver.WaitForLines(3));
    EXPECT_EQ(driver.lines[2], "+OK bye");
    // The server's own close_notify reads as the end of the connection.
    if (serverEndedFirst) {
      EXPECT_TRUE(driver.PumpUntil([&] { return driver.closedByServer; }));
    }
    driver.connection.CloseConnection(driver.window.handle(), driver.socket);
    EXPECT_TRUE(test::CourierSaw(id, "notify"));
  }
}

}  // namespace
}  // namespace velmo
