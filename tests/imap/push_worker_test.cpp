// The watcher's worker thread over real TLS against the test stack's Dovecot, and its stop
// while a server holds it in a wait.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "imap/push/watch.h"
#include "imap/push/watch_dialogue.h"

namespace velmo {
namespace {

constexpr UINT kNewMailMessage = WM_APP + 40;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

#define REQUIRE_STACK(var, name)                                                 \
  const std::string var##_text = Env(name);                                      \
  if (var##_text.empty()) {                                                      \
    if (!Env("VELMO_TEST_STACK_ERROR").empty())                                  \
      FAIL() << "test servers did not start: " << Env("VELMO_TEST_STACK_ERROR"); \
    GTEST_SKIP() << name << " is not set: run through scripts/test";             \
  }                                                                              \
  const int var = std::atoi(var##_text.c_str())

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// A plain IMAP client of the test: blocking socket, one command at a time.
class PlainClient {
 public:
  explicit PlainClient(int port) {
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Line();
  }
  ~PlainClient() { closesocket(s_); }
  std::string Line() {
    std::string line;
    char c;
    while (recv(s_, &c, 1, 0) == 1) {
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
    }
    return line;
  }
  // The tagged answer's line.
  std::string Command(const std::string& text) {
    const std::string tag = std::string("T").append(std::to_string(++n_));
    Send(tag + " " + text + "\r\n");
    return Until(tag + " ");
  }
  std::string Append(const std::string& folder, const std::string& message) {
    const std::string tag = std::string("T").append(std::to_string(++n_));
    Send(tag + " APPEND \"" + folder + "\" {" + std::to_string(message.size()) + "}\r\n");
    Until("+");
    Send(message + "\r\n");
    return Until(tag + " ");
  }

 private:
  void Send(const std::string& b) { send(s_, b.data(), static_cast<int>(b.size()), 0); }
  std::string Until(const std::string& prefix) {
    for (;;) {
      std::string line = Line();
      if (line.empty() || line.rfind(prefix, 0) == 0) return line;
    }
  }
  SOCKET s_;
  int n_ = 0;
};

bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

struct MessageWindow {
  MessageWindow()
      : hwnd(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             nullptr)) {}
  ~MessageWindow() { DestroyWindow(hwnd); }
  int Reports(unsigned sequence) {
    int n = 0;
    MSG msg;
    while (PeekMessageW(&msg, hwnd, kNewMailMessage, kNewMailMessage, PM_REMOVE))
      if (msg.wParam == sequence) ++n;
    return n;
  }
  HWND hwnd;
};

WatchPtr BobWatch(int port, const std::wstring& folder, HWND window) {
  auto w = std::make_shared<Watch>();
  w->descriptor.server = L"localhost";
  w->descriptor.port = port;
  w->descriptor.user = L"bob";
  w->descriptor.password = L"bob-pass";
  w->descriptor.folder = folder;
  w->window = window;
  w->newMailMessage = kNewMailMessage;
  w->sequence = NextWatchSequence();
  return w;
}

std::string Message(int n) {
  return "From: a@velmo.test\r\nTo: bob@velmo.test\r\nSubject: push " + std::to_string(n) +
         "\r\nMessage-ID: <push" + std::to_string(n) + "." + std::to_string(GetTickCount64()) +
         "@velmo.test>\r\n\r\nbody\r\n";
}

TEST(PushWorker, WatchesDovecotAndStopsPromptly) {
  REQUIRE_STACK(imaps, "VELMO_TEST_IMAPS_PORT");
  REQUIRE_STACK(imap, "VELMO_TEST_IMAP_PORT");
  Winsock winsock;
  const std::string folder = "PushWatch" + std::to_string(GetTickCount64());
  PlainClient client(imap);
  ASSERT_EQ(client.Command("LOGIN bob bob-pass").substr(0, 5), "T1 OK");
  ASSERT_EQ(client.Command("CREATE " + folder).substr(0, 5), "T2 OK");

  MessageWindow window;
  WatchPtr watch = BobWatch(imaps, std::wstring(folder.begin(), folder.end()), window.hwnd);
  ASSERT_TRUE(StartWatchWorker(watch));
  ASSERT_TRUE(WaitFor([&] { return watch->status == kWatchWatching || watch->finished; }, 20000));
  ASSERT_EQ(watch->status.load(), kWatchWatching);
  // The IDLE is accepted a moment after the status changes.
  Sleep(500);
  int reports = 0;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(client.Append(folder, Message(i)).substr(0, 5),
              std::string("T").append(std::to_string(i + 2)).append(" OK"));
    ASSERT_TRUE(WaitFor([&] { return (reports += window.Reports(watch->sequence)) >= i; }, 15000))
        << i;
  }
  EXPECT_EQ(reports, 3);
  EXPECT_GE(watch->uidNext.load(), 1u);

  RequestWatchStop(*watch);
  // Ends within a slice of the request; the bound here only keeps a hang from passing.
  EXPECT_TRUE(WaitFor([&] { return watch->finished.load(); }, 3000));
  EXPECT_EQ(watch->status.load(), kWatchWatching);  // a stop leaves the status as it was
  WaitForSingleObject(watch->thread.Get(), 5000);

  // A one-shot check after two more messages: the carried-over UIDNEXT is lower.
  ASSERT_EQ(client.Append(folder, Message(4)).substr(0, 5), "T6 OK");
  WatchPtr shot = BobWatch(imaps, std::wstring(folder.begin(), folder.end()), window.hwnd);
  shot->oneShot = true;
  shot->uidNext = watch->uidNext.load();
  ASSERT_TRUE(StartWatchWorker(shot));
  ASSERT_TRUE(WaitFor([&] { return shot->finished.load(); }, 20000));
  EXPECT_EQ(shot->status.load(), kWatchWatching);
  EXPECT_EQ(window.Reports(shot->sequence), 1);
  WaitForSingleObject(shot->thread.Get(), 5000);
  client.Command("DELETE " + folder);
}

TEST(PushWorker, FailuresEndWithStatusThree) {
  REQUIRE_STACK(imaps, "VELMO_TEST_IMAPS_PORT");
  REQUIRE_STACK(imap, "VELMO_TEST_IMAP_PORT");
  Winsock winsock;
  const struct {
    const char* what;
    int port;
    const wchar_t* server;
    const wchar_t* password;
  } cases[] = {
      {"wrong password", imaps, L"localhost", L"nope"},
      {"no TLS on the port", imap, L"localhost", L"bob-pass"},
      {"unknown host", imaps, L"no-such-host.invalid", L"bob-pass"},
  };
  for (const auto& c : cases) {
    WatchPtr w = BobWatch(c.port, L"INBOX", nullptr);
    w->descriptor.server = c.server;
    w->descriptor.password = c.password;
    ASSERT_TRUE(StartWatchWorker(w));
    EXPECT_TRUE(WaitFor([&] { return w->finished.load(); }, 40000)) << c.what;
    EXPECT_EQ(w->status.load(), kWatchFailed) << c.what;
    WaitForSingleObject(w->thread.Get(), 5000);
  }
}

// A server that accepts and then says nothing: the stop ends the worker in the TLS
// handshake and in the wait for the greeting.
TEST(PushWorker, StopWhileTheServerIsSilent) {
  Winsock winsock;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(listener, 4);
  int length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  WatchPtr w = BobWatch(ntohs(a.sin_port), L"INBOX", nullptr);
  w->descriptor.server = L"127.0.0.1";
  ASSERT_TRUE(StartWatchWorker(w));
  SOCKET accepted = accept(listener, nullptr, nullptr);
  Sleep(700);
  EXPECT_FALSE(w->finished.load());
  RequestWatchStop(*w);
  EXPECT_TRUE(WaitFor([&] { return w->finished.load(); }, 3000));
  EXPECT_EQ(w->status.load(), kWatchStarting);
  WaitForSingleObject(w->thread.Get(), 5000);
  closesocket(accepted);
  closesocket(listener);
}

// The scripted server of the test stack over TLS with the run's CA: each LOGIN user is one
// way for IDLE to go, through the real worker thread.
TEST(PushWorker, ScriptedServerRefusalsByeAndFloods) {
  REQUIRE_STACK(port, "VELMO_TEST_SCRIPTED_IMAP_PORT");
  Winsock winsock;
  MessageWindow window;
  const struct {
    const wchar_t* user;
    int status;  // at the end, or while it still watches
    int reports;
  } cases[] = {
      {L"refuse", kWatchFailed, 0},   {L"bye", kWatchFailed, 0},
      {L"preflood", kWatchFailed, 0},  // past the lines allowed before the continuation
      {L"flood", kWatchWatching, 1},   // not collected while idling; the EXISTS still counts
      {L"hold", kWatchWatching, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << std::string(c.user, c.user + wcslen(c.user)));
    WatchPtr w = BobWatch(port, L"INBOX", window.hwnd);
    w->descriptor.user = c.user;
    ASSERT_TRUE(StartWatchWorker(w));
    if (c.status == kWatchFailed) {
      EXPECT_TRUE(WaitFor([&] { return w->finished.load(); }, 20000));
    } else {
      EXPECT_TRUE(WaitFor([&] { return w->status.load() == kWatchWatching; }, 20000));
      if (c.reports > 0) {
        EXPECT_TRUE(WaitFor([&] { return window.Reports(w->sequence) > 0; }, 20000));
      }
      EXPECT_FALSE(w->finished.load());
      const ULONGLONG asked = GetTickCount64();
      RequestWatchStop(*w);
      EXPECT_TRUE(WaitFor([&] { return w->finished.load(); }, 2000));
      RecordProperty("stop_ms", static_cast<int>(GetTickCount64() - asked));
    }
    EXPECT_EQ(w->status.load(), c.status);
    WaitForSingleObject(w->thread.Get(), 5000);
  }
}

}  // namespace
}  // namespace velmo
