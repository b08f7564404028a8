#include "net_test_support.h"

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmo::test {
namespace {

constexpr wchar_t kWindowClass[] = L"VelmoNetTestWindow";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer is null during window creation and after the Driver has detached itself; such
  // messages get the default handling.
  auto* driver = reinterpret_cast<Driver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (driver && message == WM_SOCKET_EVENT) {
    driver->OnSocketEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                          WSAGETSELECTERROR(lParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The run's CA must be a trusted root of this (private) Windows installation. scripts/test
// adds it once through velmo-tool; a hand run of this program adds it here when missing.
void TrustRunCa() {
  const char* path = std::getenv("VELMO_TEST_CA");
  if (!path || !*path) return;
  std::string windowsPath = path;
  // A Unix path such as /tmp/ca.pem becomes Z:/tmp/ca.pem, which works where drive Z: is mapped to
  // the Unix root.
  if (windowsPath[0] == '/') windowsPath = "Z:" + windowsPath;
  std::ifstream file(windowsPath, std::ios::binary);
  std::stringstream pem;
  pem << file.rdbuf();
  const std::string text = pem.str();
  DWORD length = 0;
  // The first call only asks for the decoded size. A missing file gives an empty text, which fails
  // here and leaves the store untouched.
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &length, nullptr, nullptr))
    return;
  std::vector<BYTE> der(length);
  CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &length, nullptr, nullptr);
  PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), length);
  if (!ca) return;
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (root) {
    // A match is returned as a context of its own, which must be freed separately from ca.
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr);
    if (found)
      CertFreeCertificateContext(found);
    else
      CertAddCertificateContextToStore(root, ca, CERT_STORE_ADD_NEW, nullptr);
    CertCloseStore(root, 0);
  }
  CertFreeCertificateContext(ca);
}

class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    TrustRunCa();
  }
  void TearDown() override { WSACleanup(); }
};

// The initialiser registers the environment before main runs. The test framework owns the object
// and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

}  // namespace

MessageWindow::MessageWindow() {
  // A window's messages go to the thread that created it, so a Driver must be built and pumped on
  // the same thread.
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

MessageWindow::~MessageWindow() {
  if (window_) DestroyWindow(window_);
}

void MessageWindow::SetDriver(Driver* driver) {
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(driver));
}

Driver::Driver() : connection(*this) {
  window.SetDriver(this);
  connection.SetHandler(this);
}

// Detaching comes first, so that events arriving during or after the close no longer reach a
// Driver that is being destroyed. The connection may already be closed, for example by a handler.
Driver::~Driver() {
  window.SetDriver(nullptr);
  if (connection.Socket() != INVALID_SOCKET) connection.CloseConnection(window.handle(), socket);
}

// The line is recorded after onLine returns, so a handler does not yet find it in lines. Without a
// handler the answer is 1, which lets the dispatch go on.
LRESULT Driver::OnSocketData(char* data, size_t length) {
  std::string line(data, length);
  const LRESULT answer = onLine ? onLine(line) : 1;
  lines.push_back(std::move(line));
  return answer;
}

bool Driver::Open(int port, bool useTls, int tlsType, bool verify, const std::wstring& host) {
  socket = connection.OpenConnection(window.handle(), htonl(INADDR_LOOPBACK), port, host, useTls,
                                     tlsType, verify, error);
  return socket != INVALID_SOCKET;
}

void Driver::OnSocketEvent(SOCKET s, int event, int code) {
  // Skips events that belong to another socket than the one opened last.
  if (s != socket) return;
  if (code != 0) {
    if (event == FD_CONNECT) connectError = code;
    return;
  }
  if (event == FD_CONNECT) {
    // StartTls is called for plain connections too, so connected means that this step returned 0,
    // not that TLS is in use.
    connected = connection.StartTls(window.handle(), socket, error) == 0;
    return;
  }
  lastResult = connection.ReceiveAndDispatch(window.handle(), socket);
  // A close event: read what is left until the server's end shows.
  while (event == FD_CLOSE && lastResult == 1 && connection.Socket() == socket)
    lastResult = connection.ReceiveAndDispatch(window.handle(), socket);
  if (lastResult == 0) closedByServer = true;
}

bool Driver::PumpUntil(const std::function<bool()>& done, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    // Waits at most 10 ms, because the predicate may depend on a flag set by the server thread,
    // which posts no message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    // The queue is emptied before the predicate is checked again, so more lines than the awaited
    // number may have been recorded.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

ScriptedServer::ScriptedServer(std::function<void(SOCKET)> script) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the system picks a free one, and getsockname reads it back. Since
  // listen runs before the constructor returns, a client can connect even before the thread
  // reaches accept.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener_, 1);
  int size = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, script = std::move(script)] {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    script(client);
    shutdown(client, SD_SEND);
    closesocket(client);
  });
}

ScriptedServer::~ScriptedServer() {
  closesocket(listener_);  // ends an accept that never got a client
  // Waits for the script to finish. A script blocked in ReceiveLine ends only when the client
  // sends a line or closes, so tests declare the Driver after the server and it is destroyed
  // first.
  if (thread_.joinable()) thread_.join();
}

void SendText(SOCKET client, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, so the loop continues from what was accepted.
    const int sent = send(client, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

std::string ReceiveLine(SOCKET client) {
  std::string line;
  char c;
  // Reading one byte at a time leaves everything after the CR LF in the socket for the next call.
  // If the connection ends early, the part received so far is returned.
  while (recv(client, &c, 1, 0) == 1) {
    line += c;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return line;
  }
  return line;
}

void Pause(DWORD milliseconds) { Sleep(milliseconds); }

std::string StackValue(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

bool CourierSaw(const std::string& firstLine, const std::string& outcome, DWORD milliseconds) {
  std::string path = StackValue("VELMO_TEST_COURIER_LOG");
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  const std::string wanted = firstLine + ": " + outcome;
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  do {
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line))
      if (line == wanted) return true;
    Sleep(50);
  } while (GetTickCount64() < deadline);
  return false;
}

std::optional<int> StackPort(const char* variable) {
  const std::string value = StackValue(variable);
  if (value.empty()) return std::nullopt;
  return std::atoi(value.c_str());
}

}  // namespace velmo::test
