// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on
#include <process.h>

#include <vector>

#include "base/secure_wipe.h"
#include "imap/push/watch.h"
#include "imap/push/watch_connection.h"
#include "imap/push/watch_dialogue.h"
#include "net/socket_wait.h"
#include "net/tls_session.h"
#include "oauth/google_token.h"

namespace velmo {

WatchDescriptor::~WatchDescriptor() { WipeString(password); }

bool WatchDescriptor::operator==(const WatchDescriptor& o) const {
  return accountIndex == o.accountIndex && port == o.port && oauth == o.oauth &&
         server == o.server && user == o.user && password == o.password && folder == o.folder;
}

unsigned NextWatchSequence() {
  static std::atomic<unsigned> counter{0};
  return ++counter;
}

namespace {

constexpr std::uint64_t kConnectWaitMs = 15000;

}  // namespace

bool WatchStopSet(const Watch& watch) {
  return WaitForSingleObject(watch.stopEvent.Get(), 0) == WAIT_OBJECT_0;
}

void ReplaceWatchSocket(Watch& watch, SOCKET socket) {
  SOCKET old;
  {
    std::lock_guard<std::mutex> lock(watch.socketMutex);
    old = watch.socket;
    watch.socket = socket;
  }
  if (old != INVALID_SOCKET) closesocket(old);
}

bool ConnectWatch(Watch& watch) {
  ADDRINFOW hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring port = std::to_wstring(watch.descriptor.port);
  if (GetAddrInfoW(watch.descriptor.server.c_str(), port.c_str(), &hints, &found) != 0)
    return false;
  bool connected = false;
  for (ADDRINFOW* a = found; a && !connected && !WatchStopSet(watch); a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(watch.socketMutex);
      if (WatchStopSet(watch)) {
        closesocket(s);
        break;
      }
      watch.socket = s;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      connected = true;
      break;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      ReplaceWatchSocket(watch, INVALID_SOCKET);
      continue;
    }
    const ULONGLONG deadline = GetTickCount64() + kConnectWaitMs;
    while (!WatchStopSet(watch) && GetTickCount64() < deadline) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval slice = {0, static_cast<long>(kWatchWaitSliceMs * 1000)};
      const int n = select(0, nullptr, &writable, &failed, &slice);
      if (n < 0 || FD_ISSET(s, &failed)) break;
      if (FD_ISSET(s, &writable)) {
        connected = true;
        break;
      }
    }
    if (!connected) ReplaceWatchSocket(watch, INVALID_SOCKET);
  }
  FreeAddrInfoW(found);
  return connected;
}

void TuneWatchSocket(const Watch& watch, SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (!watch.keepAlive) return;
  tcp_keepalive alive = {1, 30000, 5000};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &returned, nullptr, nullptr);
}

bool StartWatchTls(const Watch& watch, SOCKET s, TlsSession& tls) {
  tls.hostName = watch.descriptor.server;
  tls.verify = true;
  if (AcquireTlsCredentials(tls, -1) != SEC_E_OK) return false;
  if (TlsHandshake(s, tls) != SEC_E_OK) return false;
  return VerifyServerCertificate(tls) == 0;
}

bool SendWatchBytes(SOCKET s, TlsSession& tls, std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    const int taken = TlsWrite(s, tls, out.data() + done, static_cast<int>(out.size() - done));
    if (taken <= 0) break;
    done += static_cast<size_t>(taken);
  }
  const bool ok = done == out.size();
  WipeString(out);
  return ok;
}

int ReadWatchBytes(SOCKET s, TlsSession& tls, std::vector<char>& buffer, int& got) {
  got = 0;
  if (!HasLeftover(tls)) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval slice = {0, static_cast<long>(kWatchWaitSliceMs * 1000)};
    const int n = select(0, &readable, nullptr, nullptr, &slice);
    if (n < 0) return -1;
    if (n == 0) return 1;
  }
  const int r = TlsRead(s, tls, buffer.data(), static_cast<int>(buffer.size()));
  if (r > 0) {
    got = r;
    return 1;
  }
  if (r == 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 1;
  return r == 0 ? 0 : -1;
}

WatchSetup WatchSetupOf(const Watch& watch) {
  WatchSetup setup;
  setup.folderMode = watch.folderMode;
  setup.oneShot = watch.oneShot;
  setup.oauth = watch.descriptor.oauth;
  setup.user = watch.descriptor.user;
  setup.password = watch.descriptor.password;
  setup.folder = watch.descriptor.folder;
  setup.takenUidNext = watch.uidNext.load();
  setup.previousUidValidity = watch.previousUidValidity;
  setup.owedReport = watch.owedReport.load();
  if (setup.oauth && !BuildXoauth2(watch.descriptor.user, setup.xoauth2)) WipeString(setup.xoauth2);
  return setup;
}

namespace {

constexpr int kReadBlock = 16384;

void Deliver(Watch& watch, WatchDialogue& dialogue) {
  watch.uidNext = dialogue.UidNext();
  watch.uidValidity = dialogue.UidValidity();
  watch.owedReport = dialogue.OwedReport();
  if (dialogue.Status() == kWatchWatching) watch.status = kWatchWatching;
  const int reports = dialogue.TakeReports();
  if (reports == 0) return;
  if (watch.folderMode) {
    watch.newMail = true;
  } else if (watch.window) {
    for (int i = 0; i < reports; ++i)
      PostMessageW(watch.window, watch.newMailMessage, watch.sequence, 0);
  }
}

// Returns the status the watcher ends with.
int Converse(Watch& watch, SOCKET s, TlsSession& tls) {
  WatchDialogue dialogue(WatchSetupOf(watch), GetTickCount64());
  std::vector<char> buffer(kReadBlock);
  while (!WatchStopSet(watch)) {
    std::string out = dialogue.TakeOutput();
    if (!out.empty() && !SendWatchBytes(s, tls, out)) return kWatchFailed;
    Deliver(watch, dialogue);
    if (dialogue.Ended()) {
      if (dialogue.Failure() == nullptr) return watch.status.load();
      return dialogue.Status();
    }
    int got = 0;
    const int r = ReadWatchBytes(s, tls, buffer, got);
    if (r <= 0) return kWatchFailed;
    if (got > 0)
      dialogue.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)), GetTickCount64());
    dialogue.Tick(GetTickCount64());
  }
  Deliver(watch, dialogue);
  return watch.status.load();
}

unsigned __stdcall WorkerEntry(void* parameter) {
  // The thread's own reference, handed over by StartWatchWorker.
  std::unique_ptr<WatchPtr> own(static_cast<WatchPtr*>(parameter));
  RunWatchWorker(**own);
  return 0;
}

}  // namespace

void RunWatchWorker(Watch& watch) {
  SetThreadStopEvent(watch.stopEvent.Get());
  int status = kWatchFailed;
  if (ConnectWatch(watch)) {
    const SOCKET s = watch.socket;
    TuneWatchSocket(watch, s);
    TlsSessionPtr tls = NewTlsSession();
    if (tls && !WatchStopSet(watch) && StartWatchTls(watch, s, *tls))
      status = Converse(watch, s, *tls);
    FreeTlsSession(tls);
  }
  // A stop leaves the status as it was.
  if (!WatchStopSet(watch)) watch.status = status;
  ReplaceWatchSocket(watch, INVALID_SOCKET);
  SetThreadStopEvent(nullptr);
  watch.finished = true;
}

bool StartWatchWorker(const WatchPtr& watch) {
  watch->stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!watch->stopEvent) {
    watch->finished = true;
    return false;
  }
  auto reference = std::make_unique<WatchPtr>(watch);
  const uintptr_t thread = _beginthreadex(nullptr, 0, WorkerEntry, reference.get(), 0, nullptr);
  if (thread == 0) {
    watch->finished = true;
    return false;
  }
  reference.release();
  watch->thread.Reset(reinterpret_cast<HANDLE>(thread));
  return true;
}

void RequestWatchStop(Watch& watch) {
  watch.stopRequested = true;
  if (watch.stopEvent) SetEvent(watch.stopEvent.Get());
  std::lock_guard<std::mutex> lock(watch.socketMutex);
  if (watch.socket != INVALID_SOCKET) shutdown(watch.socket, SD_BOTH);
}

}  // namespace velmo
