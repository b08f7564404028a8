/*
 * Gives tests a real TCP peer on the loopback address and a way to act from the thread's message
 * loop. The constructor binds and listens before it starts the server thread, so a client can
 * connect as soon as the object exists. The script runs on that thread with the one accepted
 * client, and the connection is closed when it returns. The destructor joins the thread, so a test
 * must let a client connect and the script must come to an end.
 */
#include "runner_test_support.h"

#include <ws2tcpip.h>

namespace velmo::runnertest {
namespace {

class Sockets : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  void TearDown() override { WSACleanup(); }
};
// Registered during static initialization, so Winsock is started before the first test runs. The
// test framework owns the object and deletes it.
[[maybe_unused]] const auto* const kSockets = ::testing::AddGlobalTestEnvironment(new Sockets);

std::function<void()> g_loopAction;

void CALLBACK RunLoopAction(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  // The slot is emptied before the call so that the action may schedule another one. A second
  // timer that finds it empty does nothing.
  std::function<void()> action = std::move(g_loopAction);
  g_loopAction = nullptr;
  if (action) action();
}

}  // namespace

MiniServer::MiniServer(std::function<void(MiniServer&)> script) {
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one and getsockname reads it back.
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

MiniServer::~MiniServer() {
  thread_.join();
  closesocket(listener_);
}

// One recv may bring several lines: after "A\r\nB\r\n" the first call returns "A", and the next
// takes "B" from pending_ without reading. An empty result can also be an empty line; Closed()
// tells the two apart.
std::string MiniServer::ReadLine() {
  for (;;) {
    const size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      received.push_back(line);
      return line;
    }
    char buffer[16384];
    const int got = recv(client_, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      closed_ = true;
      return std::string();
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

// Counts what it reads from the socket itself; bytes already waiting in pending_ are not included.
size_t MiniServer::ReadUntilClosed() {
  size_t total = 0;
  char buffer[65536];
  int got;
  while ((got = recv(client_, buffer, sizeof(buffer), 0)) > 0) total += static_cast<size_t>(got);
  return total;
}

void MiniServer::Send(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const int sent = send(client_, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

// Does nothing the second time, so a script may close early although the thread closes again after
// it.
void MiniServer::Close() {
  if (client_ == INVALID_SOCKET) return;
  shutdown(client_, SD_SEND);
  closesocket(client_);
  client_ = INVALID_SOCKET;
}

// Waits in slices of 50 ms and discards data that arrives meanwhile. A reset connection counts as
// closed too.
bool MiniServer::ClientClosedWithin(DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  char buffer[4096];
  while (GetTickCount64() < deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(client_, &set);
    timeval wait = {0, 50000};
    if (select(0, &set, nullptr, nullptr, &wait) > 0 &&
        recv(client_, buffer, sizeof(buffer), 0) <= 0)
      return true;
  }
  return false;
}

int ClosedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

// The timer has no window, so its message goes to the calling thread: call this on the thread that
// runs the loop. There is one slot, and a new action replaces one that has not run yet.
void RunFromMessageLoop(std::function<void()> action) {
  g_loopAction = std::move(action);
  SetTimer(nullptr, 0, 1, RunLoopAction);
}

}  // namespace velmo::runnertest
