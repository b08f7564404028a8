// Subcommands over the network transport: a connection probe and trust for a private CA.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>
#include <vector>

#include "mime/codepage.h"
#include "net/connection.h"
#include "net/messages.h"
#include "net/tls_session.h"
#include "tool.h"

namespace velmo::tool {
namespace {

// The same id is given to SetTimer and tested in WindowProc, so a WM_TIMER with another id goes on
// to DefWindowProcW and does not end the probe.
constexpr UINT_PTR kDeadlineTimer = 1;

// Selects which reply handler OnSocketData calls. With kNone there is no command dialogue, and the
// first line received already completes the probe.
enum class StartTlsKind { kNone, kPop3, kSmtp, kImap };

// One connection through the socket layer, driven by a message-only window.
class Probe : public SocketEventSink, public SocketDataHandler {
 public:
  Probe(StartTlsKind kind) : kind_(kind), connection_(*this) {
    connection_.SetHandler(this);
    // A greeting longer than any server line is a failure, not a reason to wait on.
    connection_.SetMaxPendingLine(kMaxServerLine);
  }

  // Opens the connection and then pumps messages until Finish or Fail sets finished_. Everything
  // after the open happens inside DispatchMessageW: socket notifications and the deadline reach
  // WindowProc, which forwards them to this object. The object must therefore stay in place until
  // the window is destroyed.
  int Run(const std::wstring& host, int port, bool useTls, int tlsType, bool verify,
          UINT timeoutSeconds) {
    if (!CreateWindowOnThread()) return Fail(L"cannot create the message window");
    std::wstring error;
    const uint32_t address = ResolveHost(*this, host, error);
    if (!address) return Fail(error);
    socket_ =
        connection_.OpenConnection(window_, address, port, host, useTls, tlsType, verify, error);
    if (socket_ == INVALID_SOCKET) return Fail(error);
    // One timer covers the whole probe, greeting, STARTTLS dialogue and handshake together, and is
    // not restarted when data arrives. With the command's default of 30 it is set to 30000
    // milliseconds.
    SetTimer(window_, kDeadlineTimer, timeoutSeconds * 1000, nullptr);
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error. Comparing with > 0 ends the loop in both
    // cases, and exitCode_ then still holds its initial kFailed.
    while (!finished_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The socket layer may have dropped the socket by itself while handling an event, so it is
    // closed here only if the connection still holds one.
    if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
    DestroyWindow(window_);
    return exitCode_;
  }

  void ShowStatus(const std::wstring& text) override { WriteStdout(ToUtf8(text) + "\n"); }

  // Receives one server line at a time and advances the dialogue. The handlers return 1 while they
  // wait for more lines and 0 once Finish or Fail has ended the probe. Only the first line is
  // printed, so later replies appear on the console only as the text of a failure.
  LRESULT OnSocketData(char* line, size_t length) override {
    const std::string text(line, length);
    if (!greeted_) {
      greeted_ = true;
      WriteStdout(text + "\n");
    }
    switch (kind_) {
      case StartTlsKind::kNone:
        return Finish(0);
      case StartTlsKind::kPop3:
        return Pop3(text);
      case StartTlsKind::kSmtp:
        return Smtp(text);
      case StartTlsKind::kImap:
        return Imap(text);
    }
    return 1;
  }

 private:
  // The object pointer is null until CreateWindowOnThread has stored it. Messages sent during
  // window creation therefore fall through to DefWindowProcW.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Probe*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_SOCKET_EVENT) {
      self->OnSocketEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                          WSAGETSELECTERROR(lParam));
      return 0;
    }
    if (self && message == WM_TIMER && wParam == kDeadlineTimer) {
      self->Fail(net_text::kTimedOut);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // HWND_MESSAGE makes a window that is not shown and exists only to receive messages. The result
  // of RegisterClassExW is not tested on its own, because without a registered class
  // CreateWindowExW fails and that is checked.
  bool CreateWindowOnThread() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoToolProbeWindow";
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    if (!window_) return false;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  // Turns one socket notification into progress or failure. Events for another socket, or those
  // still queued after the probe has ended, are dropped first so that they cannot replace the
  // result.
  void OnSocketEvent(SOCKET socket, WORD event, WORD error) {
    if (finished_ || socket != socket_) return;
    if (error != 0) {
      // The same nonzero error code is reported differently by phase: a refused connect, an
      // abnormal close, or a transfer error for the remaining events.
      Fail(event == FD_CONNECT ? net_text::kConnectFailed
           : event == FD_CLOSE ? net_text::kDisconnected
                               : net_text::kTransferError);
      return;
    }
    if (event == FD_CONNECT) {
      std::wstring message;
      // StartTls is called after every successful connect, whether or not TLS was asked for, and a
      // nonzero result ends the probe with the message it filled in.
      if (connection_.StartTls(window_, socket_, message) != 0) Fail(message);
      return;
    }
    // A close may leave lines that were not read yet.
    int result = connection_.ReceiveAndDispatch(window_, socket_);
    // The call above can run OnSocketData, which may already have finished the probe. Without this
    // test a normal end could go on to be treated as a lost connection.
    if (finished_) return;
    if (event == FD_CLOSE) {
      // Reading goes on only while the last call returned 1, the connection still holds this
      // socket and no handler has finished. After each further read, a result of 1 is turned into
      // 0 unless the TLS session has leftover input. A plain connection thus gets one extra read,
      // while a TLS connection is read until its leftover is used up.
      while (result == 1 && connection_.Socket() == socket_ && !finished_) {
        result = connection_.ReceiveAndDispatch(window_, socket_);
        if (result == 1 && !(connection_.Tls() && HasLeftover(*connection_.Tls()))) result = 0;
      }
      // If the remaining lines did not complete the dialogue, the close itself is the failure.
      if (!finished_) Fail(net_text::kDisconnected);
      return;
    }
    if (result == 0) Fail(net_text::kDisconnected);
    if (result == -1) Fail(net_text::kTransferError);
    if (result == -2) Fail(net_text::kOutOfMemory);
  }

  // Returns 1 even when sending failed, because Fail has then already set finished_ and the
  // message loop ends on that flag rather than on this value.
  int Send(const char* line) {
    if (connection_.SendLine(socket_, line) != 0) Fail(net_text::kSendFailed);
    return 1;
  }

  // Runs the handshake after the server accepted STARTTLS, then ends politely.
  int SwitchToTls(const char* quit) {
    std::wstring error;
    if (!connection_.CreateTlsSession()) return Fail(net_text::kTlsInitFailed);
    if (connection_.StartTls(window_, socket_, error) != 0) return Fail(error);
    switched_ = true;
    Send(quit);
    return Finish(0);
  }

  // The first line is the greeting and triggers STLS. The second is the answer to it: "+OK" leads
  // to the handshake, and anything else, such as "-ERR", becomes the error text.
  int Pop3(const std::string& line) {
    if (!sentCommand_) {
      sentCommand_ = true;
      return Send("STLS\r\n");
    }
    if (line.rfind("+OK", 0) != 0) return Fail(ToUtf8Wide(line));
    return SwitchToTls("QUIT\r\n");
  }

  // Counts final reply lines in step_: 0 is the greeting, 1 the answer to EHLO, and 2 the answer
  // to STARTTLS. For "250-SIZE" followed by "250 HELP", the first line is skipped by its hyphen
  // and only the second moves the dialogue on, so STARTTLS is sent once and after the whole reply.
  int Smtp(const std::string& line) {
    if (line.size() >= 4 && line[3] == '-') return 1;  // continued reply
    if (step_ == 0) {
      ++step_;
      return Send("EHLO velmo-tool\r\n");
    }
    if (step_ == 1) {
      ++step_;
      if (line.rfind("250", 0) != 0) return Fail(ToUtf8Wide(line));
      return Send("STARTTLS\r\n");
    }
    if (line.rfind("220", 0) != 0) return Fail(ToUtf8Wide(line));
    return SwitchToTls("QUIT\r\n");
  }

  // Any first line triggers the command. After that only lines with the tag "a1 " count: "*
  // CAPABILITY" is ignored, "a1 OK" starts the handshake, and "a1 NO" or "a1 BAD" fails with the
  // line as its message.
  int Imap(const std::string& line) {
    if (!sentCommand_) {
      sentCommand_ = true;
      return Send("a1 STARTTLS\r\n");
    }
    if (line.rfind("a1 ", 0) != 0) return 1;  // untagged lines before the answer
    if (line.rfind("a1 OK", 0) != 0) return Fail(ToUtf8Wide(line));
    return SwitchToTls("a2 LOGOUT\r\n");
  }

  static std::wstring ToUtf8Wide(const std::string& line) { return FromSystem(line); }

  // Records the result and prints the negotiated protocol. The TLS session is read here, while the
  // connection is still open, because Run closes it after the loop. The first call of Finish or
  // Fail wins, and later ones return without output.
  int Finish(int code) {
    if (finished_) return 0;
    finished_ = true;
    exitCode_ = code;
    const TlsSession* tls = connection_.Tls();
    const std::wstring name = tls && tls->hasContext ? TlsProtocolName(*tls) : L"none";
    WriteStdout("protocol: " + ToUtf8(name) + "\n");
    return 0;
  }

  int Fail(const std::wstring& message) {
    if (finished_) return 0;
    finished_ = true;
    exitCode_ = kFailed;
    WriteError(message);
    return 0;
  }

  StartTlsKind kind_;
  SocketConnection connection_;
  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  bool greeted_ = false;
  bool sentCommand_ = false;
  bool switched_ = false;
  int step_ = 0;
  bool finished_ = false;
  // Starts as a failure, so the loop yields success only after Finish has stored a code.
  int exitCode_ = kFailed;
};

// Checks every option before Winsock is started, so a usage error touches neither the network nor
// a window.
int ProbeCommand(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--tls", L"--starttls", L"--timeout"}, {L"--no-verify"}, args, error) ||
      args.positional.size() != 2) {
    WriteError(error.empty() ? L"usage: probe HOST PORT [--tls 0-7] [--starttls pop3|smtp|imap]"
                             : error);
    return kUsage;
  }
  const int port = _wtoi(args.positional[1].c_str());
  const std::wstring tls = args.Get(L"--tls", L"");
  const std::wstring starttls = args.Get(L"--starttls", L"");
  const int timeout = _wtoi(args.Get(L"--timeout", L"30").c_str());
  StartTlsKind kind = StartTlsKind::kNone;
  if (starttls == L"pop3")
    kind = StartTlsKind::kPop3;
  else if (starttls == L"smtp")
    kind = StartTlsKind::kSmtp;
  else if (starttls == L"imap")
    kind = StartTlsKind::kImap;
  else if (!starttls.empty()) {
    WriteError(L"--starttls must be pop3, smtp or imap");
    return kUsage;
  }
  // Exactly one digit from 0 to 7 is accepted; "8", "12" and "x" are rejected below. An empty
  // value counts as no --tls at all.
  const bool tlsValid = tls.size() == 1 && tls[0] >= L'0' && tls[0] <= L'7';
  // With --starttls an explicit --tls is redundant, and only the value 4 is allowed beside it.
  if (port <= 0 || port > 65535 || (!tls.empty() && !tlsValid) || timeout <= 0 ||
      (kind != StartTlsKind::kNone && !tls.empty() && tls != L"4")) {
    WriteError(L"bad port, --tls code or --timeout");
    return kUsage;
  }
  // --starttls takes precedence and uses kStartTlsType. Otherwise the digit is converted, so "5"
  // gives 5. Without either option the type is 0 and useTls is false, which is what separates a
  // plain connection from --tls 0.
  const int tlsType = kind != StartTlsKind::kNone ? kStartTlsType : tlsValid ? tls[0] - L'0' : 0;
  const bool useTls = kind != StartTlsKind::kNone || tlsValid;

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    WriteError(L"WSAStartup failed");
    return kFailed;
  }
  Probe probe(kind);
  const int code = probe.Run(args.positional[0], port, useTls, tlsType, !args.Has(L"--no-verify"),
                             static_cast<UINT>(timeout));
  WSACleanup();
  return code;
}

// Reads a PEM or DER certificate file.
bool ReadCertificate(const std::wstring& path, std::vector<BYTE>& der) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  std::vector<BYTE> bytes;
  // Accepts 1 to 1048575 bytes. An empty file is refused, and the upper bound keeps the casts to
  // DWORD below exact.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 20);
  DWORD read = 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
         read == bytes.size();
  }
  CloseHandle(file);
  if (!ok) return false;
  DWORD length = 0;
  // The first call, with a null buffer, only asks for the decoded length. It fails when the file
  // has no PEM header lines, and the bytes are then taken as DER unchanged.
  if (CryptStringToBinaryA(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                           &length, nullptr, nullptr) &&
      length > 0) {
    der.resize(length);
    return CryptStringToBinaryA(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &length, nullptr, nullptr) != 0;
  }
  der = std::move(bytes);
  return true;
}

// Adds a CA certificate to the trusted roots of this Windows installation (a private Wine
// prefix in the tests).
int TrustCaCommand(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--machine"}, args, error) || args.positional.size() != 1) {
    WriteError(error.empty() ? L"usage: trust-ca CERTFILE [--machine]" : error);
    return kUsage;
  }
  std::vector<BYTE> der;
  if (!ReadCertificate(args.positional[0], der)) {
    WriteError(L"cannot read a certificate from " + args.positional[0]);
    return kFailed;
  }
  PCCERT_CONTEXT certificate =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!certificate) {
    WriteError(L"not a certificate: " + args.positional[0]);
    return kFailed;
  }
  // Without --machine the certificate goes into the current user's store, which needs no
  // administrator rights.
  const DWORD location =
      args.Has(L"--machine") ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
  if (!store) {
    CertFreeCertificateContext(certificate);
    WriteError(L"cannot open the Root store");
    return kFailed;
  }
  // Replacing an existing entry lets the command be repeated with the same certificate. The store
  // keeps its own copy, so the context can be freed right after.
  const bool added = CertAddCertificateContextToStore(store, certificate,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  CertFreeCertificateContext(certificate);
  if (!added) {
    WriteError(L"adding the certificate failed");
    return kFailed;
  }
  return kOk;
}

}  // namespace

const std::vector<Command>& NetCommands() {
  // Built on the first call and kept until the program exits, so the returned reference stays
  // valid for the caller.
  static const std::vector<Command> commands = {
      {L"probe",
       L"probe HOST PORT [--tls 0-7] [--starttls pop3|smtp|imap] [--no-verify] [--timeout S]",
       ProbeCommand},
      {L"trust-ca", L"trust-ca CERTFILE [--machine]", TrustCaCommand},
  };
  return commands;
}

}  // namespace velmo::tool
