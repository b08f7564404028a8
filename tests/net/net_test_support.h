#pragma once
// Helpers of the network tests: a hidden window that receives the socket notifications, a
// driver that plays the main window's part, and scripted servers on 127.0.0.1.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/connection.h"

namespace velmo::test {

// A message-only window on the calling thread; socket events go to the driver.
class Driver;
class MessageWindow {
 public:
  MessageWindow();
  ~MessageWindow();
  HWND handle() const { return window_; }
  void SetDriver(Driver* driver);

 private:
  HWND window_ = nullptr;
};

// Plays the main window: runs StartTls on the connect event and ReceiveAndDispatch on read
// and close events, collecting lines (or blocks) and status texts.
class Driver : public SocketEventSink, public SocketDataHandler {
 public:
  Driver();
  ~Driver() override;

  void ShowStatus(const std::wstring& text) override { statuses.push_back(text); }
  void OnConnectionClosed() override { ++closedCount; }
  bool TakesRawBlocks() const override { return rawBlocks; }
  LRESULT OnSocketData(char* data, size_t length) override;

  // Resolves nothing: connects to 127.0.0.1.
  bool Open(int port, bool useTls = false, int tlsType = 0, bool verify = true,
            const std::wstring& host = L"localhost");
  void OnSocketEvent(SOCKET socket, int event, int error);
  // Pumps messages until the predicate holds or the time is up; true when it held.
  bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds = 10000);
  bool WaitForLines(size_t count, DWORD milliseconds = 10000) {
    return PumpUntil([&] { return lines.size() >= count; }, milliseconds);
  }

  MessageWindow window;
  SocketConnection connection;
  SOCKET socket = INVALID_SOCKET;
  std::vector<std::string> lines;  // lines or raw blocks, in order
  std::vector<std::wstring> statuses;
  std::wstring error;           // StartTls failure or the event's error message
  int connectError = 0;         // error code of a failed connect event
  bool connected = false;       // connect event seen and TLS (if any) started
  bool closedByServer = false;  // ReceiveAndDispatch returned 0
  int lastResult = 1;           // last ReceiveAndDispatch result
  int closedCount = 0;
  bool rawBlocks = false;
  // Called for each line before it is recorded; its answer goes back to the connection.
  std::function<LRESULT(const std::string&)> onLine;
};

// A TCP server on 127.0.0.1 that plays a script with the first client that connects.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(SOCKET client)> script);
  ~ScriptedServer();
  int port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

// Script helpers (blocking socket of the server side).
void SendText(SOCKET client, const std::string& text);
std::string ReceiveLine(SOCKET client);  // up to CR LF, empty on close
void Pause(DWORD milliseconds);

// Port of the real test stack from the environment (see tests/servers/stack.sh). Without
// the stack the test is skipped, unless the run said the stack failed to start.
std::optional<int> StackPort(const char* variable);
std::string StackValue(const char* variable);
// True when the Courier-like listener logged "firstLine: outcome" for a connection within the
// time (its log is VELMO_TEST_COURIER_LOG).
bool CourierSaw(const std::string& firstLine, const std::string& outcome,
                DWORD milliseconds = 10000);

}  // namespace velmo::test

// Skips (or fails, when the stack should be there) a test that needs the real servers.
#define VELMO_REQUIRE_STACK_PORT(var, name)                            \
  const std::optional<int> var##_opt = ::velmo::test::StackPort(name); \
  if (!var##_opt) {                                                    \
    if (!::velmo::test::StackValue("VELMO_TEST_STACK_ERROR").empty())  \
      FAIL() << "test servers did not start: "                         \
             << ::velmo::test::StackValue("VELMO_TEST_STACK_ERROR");   \
    GTEST_SKIP() << name << " is not set: run through scripts/test";   \
  }                                                                    \
  const int var = *var##_opt
