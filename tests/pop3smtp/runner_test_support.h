#pragma once
// The runners over real sockets: a scripted server on 127.0.0.1 in a thread of its own, and a
// drive that plays the main window around a runner (hidden window, inactivity time-out, the
// stop command).
#include <gtest/gtest.h>
#include <winsock2.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/session_window.h"

namespace velmo::runnertest {

// Plays a script with the first client; lines the client sent are kept.
class MiniServer {
 public:
  explicit MiniServer(std::function<void(MiniServer&)> script);
  ~MiniServer();
  MiniServer(const MiniServer&) = delete;
  MiniServer& operator=(const MiniServer&) = delete;
  int port() const { return port_; }

  // The next line from the client without CR LF; empty when it closed.
  std::string ReadLine();
  // The client closed its side (seen by a read).
  bool Closed() const { return closed_; }
  // Reads until the client closes; the number of bytes read.
  size_t ReadUntilClosed();
  void Send(const std::string& text);
  // Answers the client's next command.
  void Reply(const std::string& text) {
    ReadLine();
    Send(text);
  }
  void Close();
  // The client closed its side (true), or the time passed first.
  bool ClientClosedWithin(DWORD milliseconds);

  std::vector<std::string> received;

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  int port_ = 0;
  bool closed_ = false;
  std::string pending_;  // read but not yet taken as a line
  std::thread thread_;
};

// A port nobody listens on.
int ClosedPort();

// Plays the main window around a runner: socket events, a short inactivity time-out, and the
// stop command given from the message loop (never from inside one of the runner's handlers).
template <typename Runner>
class Drive {
 public:
  Drive(Runner& runner, UINT timeoutMilliseconds) : runner_(runner), window_(runner, 1) {
    window_.SetTimeout(timeoutMilliseconds);
    runner.onActivity = [this] { window_.RestartTimer(); };
    runner.onEnd = [this] { window_.SessionEnded(); };
  }
  HWND Handle() const { return window_.Handle(); }
  // Runs the message loop until the session ended; the elapsed milliseconds.
  ULONGLONG RunToEnd() {
    const ULONGLONG start = GetTickCount64();
    window_.RunUntilEnded();
    return GetTickCount64() - start;
  }
  // The stop command at the loop's next turn.
  void StopSoon();

 private:
  Runner& runner_;
  SessionWindow window_;
};

// Calls the action once from the thread's message loop.
void RunFromMessageLoop(std::function<void()> action);

template <typename Runner>
void Drive<Runner>::StopSoon() {
  RunFromMessageLoop([this] { runner_.Stop(); });
}

}  // namespace velmo::runnertest
