// The cancellable wait: time-outs, the stop request, Escape, and waits on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/socket_wait.h"
#include "net_test_support.h"

namespace velmo {
namespace {

using test::Driver;
using test::ScriptedServer;
using test::SendText;

// A connected socket to a server that neither sends nor reads until told to finish.
class SilentPeer {
 public:
  SilentPeer()
      : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        server_([this](SOCKET) { WaitForSingleObject(done_, 30000); }) {}
  ~SilentPeer() { SetEvent(done_); }
  int port() const { return server_.port(); }

 private:
  HANDLE done_;
  ScriptedServer server_;
};

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.Open(peer.port()));
    ASSERT_TRUE(driver.PumpUntil([&] { return driver.connected; }));
    SetWaitWindow(driver.window.handle());
  }
  void TearDown() override {
    SetWaitWindow(nullptr);
    TakeCancel();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  bool StopCommandPosted() {
    MSG msg;
    return PeekMessageW(&msg, driver.window.handle(), WM_COMMAND, WM_COMMAND, PM_REMOVE) &&
           msg.wParam == static_cast<WPARAM>(kStopCommand);
  }

  SilentPeer peer;
  Driver driver;
};

TEST_F(WaitTest, EndsAtTheDeadline) {
  EXPECT_EQ(WaitSocket(driver.socket, false, GetTickCount64() + 100), -1);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_FALSE(IsWaiting());
  EXPECT_FALSE(StopCommandPosted());
  EXPECT_EQ(WaitSocket(driver.socket, true, GetTickCount64() + 5000), 0);  // writable at once
}

TEST_F(WaitTest, StopRequestInterruptsAndRepostsTheStopCommand) {
  std::atomic<bool> sawWaiting{false};
  std::thread stopper([&] {
    for (int i = 0; i < 400 && !IsWaiting(); ++i) Sleep(5);
    sawWaiting = IsWaiting();
    RequestCancel();
  });
  const int result = WaitSocket(driver.socket, false, GetTickCount64() + 20000);
  const int error = WSAGetLastError();
  stopper.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, WSAEINTR);
  EXPECT_TRUE(sawWaiting);
  EXPECT_FALSE(IsWaiting());
  EXPECT_TRUE(StopCommandPosted());
  EXPECT_TRUE(TakeCancel());
  EXPECT_FALSE(TakeCancel());
}

TEST_F(WaitTest, EscapeEndsASlowSend) {
  PostMessageW(driver.window.handle(), WM_KEYDOWN, VK_ESCAPE, 0);
  // Far more than the socket buffers hold, so the send has to wait for the silent peer.
  const std::string big(64 * 1024 * 1024, 'x');
  EXPECT_EQ(driver.connection.SendLine(driver.socket, big), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEINTR);
  EXPECT_TRUE(StopCommandPosted());
  EXPECT_TRUE(TakeCancel());
}

TEST_F(WaitTest, OtherKeysDoNotCancel) {
  PostMessageW(driver.window.handle(), WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(WaitSocket(driver.socket, false, GetTickCount64() + 100), -1);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_FALSE(IsCancelRequested());
}

TEST_F(WaitTest, WorkerThreadsIgnoreTheUserInterfaceCancel) {
  RequestCancel();
  int result = 0;
  int error = 0;
  std::thread worker([&] {
    result = WaitSocket(driver.socket, false, GetTickCount64() + 100);
    error = WSAGetLastError();
  });
  worker.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, WSAETIMEDOUT);
  EXPECT_TRUE(TakeCancel());
  EXPECT_FALSE(StopCommandPosted());
}

}  // namespace
}  // namespace velmo
