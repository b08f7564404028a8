// The foreground connection against scripted in-process servers.
#include <gtest/gtest.h>

#include <atomic>

#include "mime/codepage.h"
#include "net/messages.h"
#include "net/socket_wait.h"
#include "net_test_support.h"

namespace velmo {
namespace {

using test::Driver;
using test::Pause;
using test::ReceiveLine;
using test::ScriptedServer;
using test::SendText;

// The pauses make the pieces arrive in separate reads, so "+OK hello" and "+OK three" have to be
// joined from two reads each. Only CR LF ends a line: the single LF stays inside "lone\nLF", and
// "no end\n" is never delivered.
TEST(Connection, DeliversLinesAcrossReadsInOrder) {
  ScriptedServer server([](SOCKET client) {
    SendText(client, "+OK hel");
    Pause(100);
    SendText(client, "lo\r\n+OK two\r\n+OK thr");
    Pause(100);
    SendText(client, "ee\r\nlone\nLF\r\nno end\n");
    Pause(100);
  });
  Driver driver;
  ASSERT_TRUE(driver.Open(server.port()));
  // Waiting for the server's end rather than for four lines lets a wrongly delivered fifth line
  // show up in the comparison.
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.closedByServer; }));
  const std::vector<std::string> expected = {"+OK hello", "+OK two", "+OK three", "lone\nLF"};
  EXPECT_EQ(driver.lines, expected);
  EXPECT_TRUE(driver.connected);
  EXPECT_EQ(driver.statuses.front(), net_text::kConnecting);
}

TEST(Connection, DeliversHugeLineWhole) {
  // The script reads this string by reference from the server thread. It is declared before the
  // server, whose destructor joins that thread while the string still exists.
  const std::string huge(5 * 1024 * 1024, 'h');
  ScriptedServer server([&](SOCKET client) { SendText(client, huge + "\r\n.\r\n"); });
  Driver driver;
  ASSERT_TRUE(driver.Open(server.port()));
  ASSERT_TRUE(driver.WaitForLines(2));
  EXPECT_EQ(driver.lines[0].size(), huge.size());
  EXPECT_EQ(driver.lines[1], ".");
}

TEST(Connection, RefusesPendingLineOverItsLimit) {
  ScriptedServer server([](SOCKET client) {
    SendText(client, std::string(5000, 'x'));
    ReceiveLine(client);  // hold the connection until the client closes it
  });
  Driver driver;
  // The limit is set before any data can arrive. The 5000 bytes hold no CR LF, so they count as
  // one pending line and exceed 1000.
  driver.connection.SetMaxPendingLine(1000);
  ASSERT_TRUE(driver.Open(server.port()));
  // lastResult starts at 1, so -1 can only come from ReceiveAndDispatch.
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.lastResult == -1; }));
  EXPECT_TRUE(driver.lines.empty());
}

TEST(Connection, HandlerAnswerZeroDropsTheRestOfTheRead) {
  ScriptedServer server([](SOCKET client) {
    SendText(client, "one\r\ntwo\r\n");
    ReceiveLine(client);
    SendText(client, "three\r\n");
    ReceiveLine(client);
  });
  Driver driver;
  // Answering 0 to "one" discards "two", which came in the same read. The Driver records a line
  // after its handler returns, so "one" itself is still listed.
  driver.onLine = [](const std::string& line) { return line == "one" ? 0 : 1; };
  ASSERT_TRUE(driver.Open(server.port()));
  ASSERT_TRUE(driver.WaitForLines(1));
  // "three" is sent only after this line reaches the server, so it belongs to a later read. Its
  // delivery shows that the answer 0 costs the rest of one read and leaves the connection usable.
  ASSERT_EQ(driver.connection.SendLine(driver.socket, "NEXT\r\n"), 0);
  ASSERT_TRUE(driver.WaitForLines(2));
  EXPECT_EQ(driver.lines, (std::vector<std::string>{"one", "three"}));
  driver.connection.SendLine(driver.socket, "BYE\r\n");
}

// After the server accepted STLS, whatever followed its answer in the same read must not
// reach the protocol as lines: it was sent before the handshake and proves nothing.
TEST(Connection, DropsTheBlockAfterAnAcceptedStartTls) {
  ScriptedServer server([](SOCKET client) {
    SendText(client, "+OK ready\r\n");
    ReceiveLine(client);  // STLS
    SendText(client, "+OK begin TLS\r\n+OK injected\r\n");
    ReceiveLine(client);
  });
  Driver driver;
  // The handler answers 1 even after creating the session, so the dispatch is not told to stop. It
  // has to be the new TLS session that keeps "+OK injected" from being delivered.
  driver.onLine = [&](const std::string& line) -> LRESULT {
    if (line == "+OK ready") driver.connection.SendLine(driver.socket, "STLS\r\n");
    if (line == "+OK begin TLS") {
      EXPECT_TRUE(driver.connection.CreateTlsSession());
    }
    return 1;
  };
  ASSERT_TRUE(driver.Open(server.port()));
  ASSERT_TRUE(driver.WaitForLines(2));
  // The predicate never holds, so this pumps for the full 200 ms and gives an unwanted line time
  // to arrive.
  driver.PumpUntil([] { return false; }, 200);
  EXPECT_EQ(driver.lines, (std::vector<std::string>{"+OK ready", "+OK begin TLS"}));
  ASSERT_NE(driver.connection.Tls(), nullptr);
}

TEST(Connection, RawModeHandsOverBlocksUncut) {
  ScriptedServer server([](SOCKET client) { SendText(client, "* OK a\r\n* partial"); });
  Driver driver;
  driver.rawBlocks = true;
  ASSERT_TRUE(driver.Open(server.port()));
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.closedByServer; }));
  // TCP may hand over the text in one block or several, so only the joined result is compared. "*
  // partial" arrives although it has no line end.
  std::string all;
  for (const std::string& block : driver.lines) all += block;
  EXPECT_EQ(all, "* OK a\r\n* partial");
}

// A handler that ends the session on a reply closes the connection from inside the dispatch.
TEST(Connection, HandlerMayCloseDuringDispatch) {
  ScriptedServer server([](SOCKET client) { SendText(client, "+OK bye\r\nafter\r\n"); });
  Driver driver;
  driver.onLine = [&](const std::string&) -> LRESULT {
    // Closing here happens while ReceiveAndDispatch is still running further up the stack. It must
    // notice this when the handler returns and not go on to "after", even though the answer is 1.
    driver.connection.CloseConnection(driver.window.handle(), driver.socket);
    return 1;
  };
  ASSERT_TRUE(driver.Open(server.port()));
  ASSERT_TRUE(driver.WaitForLines(1));
  driver.PumpUntil([] { return false; }, 200);
  EXPECT_EQ(driver.lines, (std::vector<std::string>{"+OK bye"}));
  EXPECT_EQ(driver.connection.Socket(), INVALID_SOCKET);
  EXPECT_EQ(driver.closedCount, 1);
}

TEST(Connection, ReportsRefusedConnect) {
  int port = 0;
  {
    // This server only supplies a port number. Once the block ends its listener is closed, so the
    // connect below meets a port on which nothing listens.
    ScriptedServer closed([](SOCKET) {});
    port = closed.port();
    SOCKET poke = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);  // lets the server thread end
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    closesocket(poke);
  }
  Driver driver;
  // Open succeeds here because it only starts the connect; the refusal arrives later as the error
  // code of the connect event.
  ASSERT_TRUE(driver.Open(port));
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.connectError != 0; }));
  EXPECT_EQ(driver.connectError, WSAECONNREFUSED);
}

TEST(Connection, SendWideLineUsesTheSystemCodePage) {
  // The server thread writes this string, and the test reads it only after the inner block, where
  // the server's destructor has joined the thread. The atomic flag tells the pumping loop when the
  // line is in.
  std::string received;
  std::atomic<bool> got{false};
  {
    ScriptedServer server([&](SOCKET client) {
      received = ReceiveLine(client);
      got = true;
    });
    Driver driver;
    ASSERT_TRUE(driver.Open(server.port()));
    ASSERT_TRUE(driver.PumpUntil([&] { return driver.connected; }));
    EXPECT_EQ(driver.connection.SendWideLine(driver.socket, L"件名\r\n"), 0);
    // The line is read before the connection closes: a close may drop what was not read.
    EXPECT_TRUE(driver.PumpUntil([&] { return got.load(); }));
  }
  EXPECT_EQ(received, ToSystem(L"件名") + "\r\n");
}

// Records status texts, which lets the tests see whether the resolver was entered.
class FakeSink : public SocketEventSink {
 public:
  void ShowStatus(const std::wstring& text) override { statuses.push_back(text); }
  std::vector<std::wstring> statuses;
};

TEST(ResolveHost, TakesDottedAddressesAsTheyAre) {
  FakeSink sink;
  std::wstring error;
  EXPECT_EQ(ResolveHost(sink, L"127.0.0.1", error), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(sink.statuses, std::vector<std::wstring>{net_text::kResolving});
  EXPECT_EQ(ResolveHost(sink, L"", error), 0u);
  EXPECT_EQ(error, net_text::kNoServerName);
  // The top-level domain "invalid" is reserved and never resolves, so this fails on any network.
  EXPECT_EQ(ResolveHost(sink, L"no-such-host.invalid", error), 0u);
  EXPECT_EQ(error, net_text::kResolveFailed);
  EXPECT_NE(ResolveHost(sink, L"localhost", error), 0u);
}

TEST(ResolveHost, CacheSkipsTheResolverOnlyWhenOn) {
  FakeSink sink;
  std::wstring error;
  const uint32_t stale = htonl(0x0A000001);
  uint32_t known = stale;
  EXPECT_EQ(ResolveCachedHost(sink, L"127.0.0.1", true, known, error), stale);
  EXPECT_TRUE(sink.statuses.empty());
  // With the cache off the known address is ignored and then overwritten by the fresh result.
  EXPECT_EQ(ResolveCachedHost(sink, L"127.0.0.1", false, known, error), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(known, htonl(INADDR_LOOPBACK));
  // Zero means that no address is known yet, so even with the cache on the host is resolved and
  // the result stored.
  uint32_t unknown = 0;
  EXPECT_EQ(ResolveCachedHost(sink, L"127.0.0.1", true, unknown, error), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(unknown, htonl(INADDR_LOOPBACK));
}

}  // namespace
}  // namespace velmo
