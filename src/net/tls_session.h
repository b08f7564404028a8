#pragma once
// TLS over SChannel for one connection. Each connection owns its session, so the foreground
// connection and the push workers can use the channel on different threads at once.
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS  // the SCH_CREDENTIALS block
#endif
// clang-format off
// Sockets before windows.h; the SChannel headers after the types they use.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#include <schannel.h>
#include <security.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

namespace velmo {

// Received encrypted bytes that a session may keep between reads.
inline constexpr size_t kTlsBufferSize = 65536;

struct TlsSession {
  TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession();

  CredHandle credentials = {};
  CtxtHandle context = {};
  bool hasCredentials = false;
  bool hasContext = false;
  HCERTSTORE clientCertificateStore = nullptr;  // the user's "MY" store, opened on first use
  SCHANNEL_CRED legacyCredentials = {};
  SCH_CREDENTIALS newCredentials = {};
  TLS_PARAMETERS tlsParameters = {};
  bool newStyle = false;

  std::wstring hostName;       // handshake target and name checked in the certificate
  int requestedProtocol = -1;  // SChannel client protocol bits, -1 for the system default
  bool verify = false;

  std::vector<char> leftover;       // encrypted bytes not yet consumed
  std::vector<char> plainLeftover;  // decrypted bytes that did not fit the caller's buffer
  bool peerEnded = false;           // close_notify arrived behind data that a read already returned
};

using TlsSessionPtr = std::unique_ptr<TlsSession>;

// Null when memory is short.
TlsSessionPtr NewTlsSession();
// Releases the context, the credentials, the store and the buffers; the pointer becomes null.
void FreeTlsSession(TlsSessionPtr& session);

// The account's SSL type code (0-7) to the requested protocol bits; -1 for the system default.
int SslTypeToProtocol(int sslType);
// How a requested protocol fills the two credential blocks.
DWORD LegacyEnabledProtocols(int requestedProtocol);
DWORD NewBlockDisabledProtocols(int requestedProtocol);
DWORD CredentialFlags(int requestedProtocol);

// 0 or an SSPI error code.
SECURITY_STATUS AcquireTlsCredentials(TlsSession& session, int requestedProtocol);
// Runs the handshake over a connected non-blocking socket. 0 or an SSPI error code.
SECURITY_STATUS TlsHandshake(SOCKET socket, TlsSession& session);
// Chain and host name check of the server certificate. 0 when trusted and matching.
LONG VerifyServerCertificate(TlsSession& session);
// "TLS1.2", "TLS1.3", ... or "0x%X" for a protocol without a name.
std::wstring TlsProtocolName(const TlsSession& session);
// Plain text bytes read, 0 with WSAEWOULDBLOCK set when a record is still incomplete, or -1
// (WSAECONNABORTED when the peer ended TLS or decryption failed, else the receive error).
int TlsRead(SOCKET socket, TlsSession& session, char* buffer, int size);
// Data bytes taken (at most one record's worth), or -1.
int TlsWrite(SOCKET socket, TlsSession& session, const char* data, int length);
// Encrypts at most one record's worth of the data and appends the record to `out` without
// sending it: data bytes taken, or -1.
int TlsEncrypt(TlsSession& session, const char* data, int length, std::vector<char>& out);
// Ends TLS from this side: the close_notify alert leaves in one send that does not wait, as
// the connection closes next either way. Servers like Courier wait for it before they close.
// Nothing happens without an established context; the context is spent afterwards.
void TlsSendCloseNotify(SOCKET socket, TlsSession& session);
// True when the next TlsRead has something without new network data: buffered bytes, or the
// end of TLS that came behind the data of the last read.
bool HasLeftover(const TlsSession& session);

}  // namespace velmo
