// The runner over real sockets: a scripted POP3 server on 127.0.0.1 in a thread of its own,
// a client that runs the session to its end with its hidden window.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <string>
#include <thread>

#include "mime/codepage.h"
#include "net/messages.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_test_support.h"
#include "pop3smtp/pop3_runner.h"

namespace velmo::pop3test {
namespace {

class Sockets : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  void TearDown() override { WSACleanup(); }
};
[[maybe_unused]] const auto* const kSockets = ::testing::AddGlobalTestEnvironment(new Sockets);

// Plays a script with the first client; lines the client sent are kept.
class MiniServer {
 public:
  explicit MiniServer(std::function<void(MiniServer&)> script) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this, script] {
      client_ = accept(listener_, nullptr, nullptr);
      if (client_ != INVALID_SOCKET) script(*this);
      Close();
    });
  }
  ~MiniServer() {
    thread_.join();
    closesocket(listener_);
  }
  int port() const { return port_; }

  // The next line from the client without CR LF; empty when it closed.
  std::string ReadLine() {
    std::string line;
    char c;
    while (recv(client_, &c, 1, 0) == 1) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        received.push_back(line);
        return line;
      }
      line += c;
    }
    return std::string();
  }
  void Send(const std::string& text) {
    send(client_, text.data(), static_cast<int>(text.size()), 0);
  }
  // Answers the client's next command.
  void Reply(const std::string& text) {
    ReadLine();
    Send(text);
  }
  void Close() {
    if (client_ == INVALID_SOCKET) return;
    shutdown(client_, SD_SEND);
    closesocket(client_);
    client_ = INVALID_SOCKET;
  }

  std::vector<std::string> received;

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

std::string MultiReply(const std::string& text) { return "+OK\r\n" + text + ".\r\n"; }

void LoginScript(MiniServer& s) {
  s.Send("+OK ready\r\n");
  s.Reply("+OK\r\n");
  s.Reply("+OK logged in\r\n");
}

class RunnerTest : public Pop3Fixture {
 protected:
  Pop3RunResult Run(Pop3Mode mode, int port) {
    box.Server = L"127.0.0.1";
    box.Port = port;
    return RunPop3SessionToEnd(box, mode, setup, Pop3RunOptions(), [this](const Pop3Event& e) {
      if (e.kind == Pop3EventKind::kStatus) statuses.push_back(e.text);
    });
  }
  std::vector<std::wstring> statuses;
};

TEST_F(RunnerTest, CheckRunsToTheServersCloseWithRepliesInPieces) {
  MiniServer server([](MiniServer& s) {
    LoginScript(s);
    s.Reply("+OK 2 240\r\n");
    s.Reply(MultiReply("1 u1\r\n2 u2\r\n"));
    for (int n = 1; n <= 2; ++n) {
      s.Reply("+OK " + std::to_string(n) + " 120\r\n");
      s.ReadLine();
      // The reply one byte at a time: lines cross every read.
      for (char c : MultiReply(MessageText(n))) s.Send(std::string(1, c));
    }
    s.Reply("+OK bye\r\n");
  });
  const Pop3RunResult result = Run(Pop3Mode::kCheck, server.port());
  EXPECT_TRUE(result.ok) << std::string(result.error.begin(), result.error.end());
  EXPECT_EQ(result.newMail, 2);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.Items[1]->Uidl, L"u2");
  EXPECT_EQ(box.Items[1]->Body, "line 1\r\nline 2\r\n");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), L"PASS ****"), statuses.end());
}

TEST_F(RunnerTest, FailureSendsQuitAndReportsTheSessionText) {
  std::vector<std::string> seen;
  {
    MiniServer server([&seen](MiniServer& s) {
      s.Send("+OK ready\r\n");
      s.Reply("+OK\r\n");
      s.Reply("-ERR [AUTH] Authentication failed.\r\n");
      s.ReadLine();
      seen = s.received;
    });
    const Pop3RunResult result = Run(Pop3Mode::kCheck, server.port());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              std::wstring(pop3_text::kLoginFailed) + L"-ERR [AUTH] Authentication failed.");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"USER alice", "PASS secret", "QUIT"}));
}

// A connection lost in the middle of a RETR or of the DELE sequence changes nothing in the
// list: marks stay, nothing is renumbered.
TEST_F(RunnerTest, DropDuringRetrOrDeleKeepsTheList) {
  FillBox(3);
  box.Items[0]->Mark = kItemReceiveMark;
  {
    MiniServer server([](MiniServer& s) {
      LoginScript(s);
      s.ReadLine();
      s.Send("+OK\r\nFrom: a\r\n");  // and gone
    });
    const Pop3RunResult result = Run(Pop3Mode::kExecute, server.port());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, net_text::kDisconnected);
  }
  EXPECT_EQ(box.Items[0]->Mark, kItemReceiveMark);
  EXPECT_EQ(box.Items[0]->Download, 0);

  box.Items[0]->Mark = kItemNone;
  box.Items[1]->Mark = kItemDeleteMark;
  box.Items[2]->Mark = kItemDeleteMark;
  {
    MiniServer server([](MiniServer& s) {
      LoginScript(s);
      s.Reply("+OK 2 u2\r\n");
      s.Reply("+OK deleted\r\n");
      s.ReadLine();  // UIDL 3, and gone
    });
    const Pop3RunResult result = Run(Pop3Mode::kExecute, server.port());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.deleted, 0);
  }
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(box.Items[1]->Mark, kItemDeleteMark);
  EXPECT_EQ(box.MailCnt, 3);
}

TEST_F(RunnerTest, RefusedConnectionAndUnknownServer) {
  int port = 0;
  {
    MiniServer server([](MiniServer&) {});
    port = server.port();
    // Connect once so that the server thread ends; the port is free afterwards.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    closesocket(s);
  }
  Pop3RunResult result = Run(Pop3Mode::kCheck, port);
  EXPECT_EQ(result.error, net_text::kConnectFailed);

  box.Server.reset();
  box.ServerAddress = 0;  // the cached address goes when the server is edited
  result = RunPop3SessionToEnd(box, Pop3Mode::kCheck, setup, Pop3RunOptions(), nullptr);
  EXPECT_EQ(result.error, net_text::kNoServerName);
}

}  // namespace
}  // namespace velmo::pop3test
