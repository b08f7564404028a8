#include "net/tls_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/socket_wait.h"

namespace velmo {
namespace {

constexpr wchar_t kPackageName[] = UNISP_NAME_W;  // "Microsoft Unified Security Protocol Provider"
constexpr DWORD kAllClientProtocols = 0x2AA8;
constexpr DWORD kDefaultLegacyProtocols = 0xA80;  // TLS 1.0, 1.1 and 1.2
constexpr DWORD kOldSslProtocols = 0x28;          // SSL 2.0 and SSL 3.0
constexpr unsigned char kTlsAlertRecord = 21;
constexpr DWORD kContextRequirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                       ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                       ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
static_assert(kContextRequirements == 0xC11C);

// Both 0 and -1 mean that no protocol was chosen; any other value is already a Schannel protocol
// mask and is passed through unchanged.
DWORD EffectiveProtocols(int requestedProtocol) {
  return requestedProtocol == 0 || requestedProtocol == -1 ? kDefaultLegacyProtocols
                                                           : static_cast<DWORD>(requestedProtocol);
}

// Frees an SSPI output token when it goes out of scope.
struct ContextBuffer {
  void* data = nullptr;
  ~ContextBuffer() {
    if (data) FreeContextBuffer(data);
  }
};

// The store is opened once and stays with the session until its destructor closes it, so repeated
// calls are cheap.
bool OpenClientStore(TlsSession& session) {
  if (!session.clientCertificateStore)
    session.clientCertificateStore = CertOpenSystemStoreW(0, L"MY");
  return session.clientCertificateStore != nullptr;
}

// Fills the session's credential blocks and acquires a handle: the new block first, the
// legacy block when the system does not know the new one.
SECURITY_STATUS AcquireWith(TlsSession& session, int requestedProtocol, PCCERT_CONTEXT certificate,
                            CredHandle& handle, bool& newStyle) {
  const DWORD flags = CredentialFlags(requestedProtocol);
  PCCERT_CONTEXT certificates[1] = {certificate};
  TimeStamp expiry;

  session.tlsParameters = {};
  // The two credential blocks speak in opposite terms: this one names the protocols to switch off,
  // the legacy one those to switch on.
  session.tlsParameters.grbitDisabledProtocols = NewBlockDisabledProtocols(requestedProtocol);
  session.newCredentials = {};
  session.newCredentials.dwVersion = SCH_CREDENTIALS_VERSION;
  session.newCredentials.dwFlags = flags;
  session.newCredentials.cTlsParameters = 1;
  session.newCredentials.pTlsParameters = &session.tlsParameters;
  if (certificate) {
    session.newCredentials.cCreds = 1;
    session.newCredentials.paCred = certificates;
  }
  // Any failure here, not only an unknown block version, leads to the legacy attempt, and the
  // caller then sees the status of that second call. newStyle is written only on success.
  SECURITY_STATUS status = AcquireCredentialsHandleW(
      nullptr, const_cast<wchar_t*>(kPackageName), SECPKG_CRED_OUTBOUND, nullptr,
      &session.newCredentials, nullptr, nullptr, &handle, &expiry);
  if (status == SEC_E_OK) {
    newStyle = true;
    return status;
  }

  session.legacyCredentials = {};
  session.legacyCredentials.dwVersion = SCHANNEL_CRED_VERSION;
  session.legacyCredentials.grbitEnabledProtocols = LegacyEnabledProtocols(requestedProtocol);
  session.legacyCredentials.dwFlags = flags;
  if (certificate) {
    session.legacyCredentials.cCreds = 1;
    session.legacyCredentials.paCred = certificates;
  }
  status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(kPackageName),
                                     SECPKG_CRED_OUTBOUND, nullptr, &session.legacyCredentials,
                                     nullptr, nullptr, &handle, &expiry);
  if (status == SEC_E_OK) newStyle = false;
  return status;
}

// Clearing the flag makes repeated calls harmless and keeps the destructor from deleting the same
// context twice.
void DeleteContext(TlsSession& session) {
  if (session.hasContext) DeleteSecurityContext(&session.context);
  session.hasContext = false;
}

// The server asked for a client certificate: take the first chain in "MY" for client
// authentication from an issuer the server accepts. Without one the handshake goes on
// without a certificate.
void TakeClientCertificate(TlsSession& session) {
  // Every way out of this function lets the handshake continue: the loop repeats its call with the
  // same input and whatever credentials the session then holds.
  if (!OpenClientStore(session)) return;
  SecPkgContext_IssuerListInfoEx issuers = {};
  if (QueryContextAttributesW(&session.context, SECPKG_ATTR_ISSUER_LIST_EX, &issuers) != SEC_E_OK)
    return;
  CERT_CHAIN_FIND_BY_ISSUER_PARA find = {};
  find.cbSize = sizeof(find);
  find.pszUsageIdentifier = const_cast<char*>(szOID_PKIX_KP_CLIENT_AUTH);
  find.cIssuer = issuers.cIssuers;
  find.rgIssuer = issuers.aIssuers;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Passing the previous chain back in frees it and continues the search after it, so only the
  // early exit below has to free a chain itself.
  while ((chain = CertFindChainInStore(session.clientCertificateStore, X509_ASN_ENCODING, 0,
                                       CERT_CHAIN_FIND_BY_ISSUER, &find, chain)) != nullptr) {
    // The first element of the first simple chain is the end certificate; the elements after it
    // are its issuers.
    PCCERT_CONTEXT certificate = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    CredHandle handle;
    bool newStyle = false;
    // The handle goes into a local first. If this certificate cannot be used, the session keeps
    // its working credentials and the next chain is tried.
    if (AcquireWith(session, session.requestedProtocol, certificate, handle, newStyle) ==
        SEC_E_OK) {
      if (session.hasCredentials) FreeCredentialsHandle(&session.credentials);
      session.credentials = handle;
      session.hasCredentials = true;
      session.newStyle = newStyle;
      CertFreeCertificateChain(chain);
      break;
    }
  }
  if (issuers.aIssuers) FreeContextBuffer(issuers.aIssuers);
}

// The handshake loop after the first token, also used for renegotiation. The buffer holds
// `have` bytes already received; without readFirst the loop starts with them even when
// there are none.
SECURITY_STATUS HandshakeLoop(SOCKET socket, TlsSession& session, std::vector<char>& buffer,
                              size_t have, bool readFirst) {
  // This deadline bounds the waits for the peer's data and is checked again after each round. Each
  // send gets a fresh allowance of its own.
  const ULONGLONG deadline = GetTickCount64() + kBlockingStepMs;
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  bool mayRead = readFirst;
  for (;;) {
    // Reads only when there is nothing to process or the message is cut short. After a request for
    // a client certificate, the bytes already in the buffer are presented again without a read.
    if ((have == 0 && mayRead) || status == SEC_E_INCOMPLETE_MESSAGE) {
      // The buffer is full and the message still incomplete, so it can never be completed here.
      // Without this test recv would be asked for zero bytes.
      if (have >= buffer.size()) {
        DeleteContext(session);
        return SEC_E_INTERNAL_ERROR;
      }
      const int got = recv(socket, buffer.data() + have, static_cast<int>(buffer.size() - have), 0);
      if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        // After a successful wait nothing has changed but the socket, so the loop comes back to
        // the same recv. After a failed wait got is still SOCKET_ERROR and the next test ends the
        // handshake.
        if (WaitSocket(socket, false, deadline) == 0) continue;
      }
      if (got <= 0) {
        DeleteContext(session);
        return SEC_E_INTERNAL_ERROR;
      }
      have += static_cast<size_t>(got);
    }
    mayRead = true;

    SecBuffer input[2] = {};
    input[0].BufferType = SECBUFFER_TOKEN;
    input[0].cbBuffer = static_cast<unsigned long>(have);
    input[0].pvBuffer = buffer.data();
    // Schannel relabels this empty buffer as SECBUFFER_EXTRA when it did not consume all of the
    // input.
    input[1].BufferType = SECBUFFER_EMPTY;
    SecBuffer output[1] = {};
    output[0].BufferType = SECBUFFER_TOKEN;
    SecBufferDesc inputDesc = {SECBUFFER_VERSION, 2, input};
    SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, output};
    unsigned long attributes = 0;
    status = InitializeSecurityContextW(&session.credentials, &session.context, nullptr,
                                        kContextRequirements, 0, 0, &inputDesc, 0, nullptr,
                                        &outputDesc, &attributes, nullptr);
    ContextBuffer token{output[0].pvBuffer};
    // A failed step can also produce a token: with ISC_RET_EXTENDED_ERROR it is an alert telling
    // the peer why, and it is sent before the error is returned.
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
        (FAILED(status) && (attributes & ISC_RET_EXTENDED_ERROR))) {
      if (output[0].cbBuffer != 0 && output[0].pvBuffer &&
          SendAll(socket, static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer,
                  GetTickCount64() + kBlockingStepMs) != 0) {
        DeleteContext(session);
        return SEC_E_INTERNAL_ERROR;
      }
    }
    // The unconsumed bytes are the last ones of the input. With have = 500 and extra = 120, bytes
    // 380 to 499 move to the front and have becomes 120. The limit keeps the offset have - extra
    // from wrapping.
    const size_t extra =
        input[1].BufferType == SECBUFFER_EXTRA ? std::min<size_t>(input[1].cbBuffer, have) : 0;
    switch (status) {
      // Keeps have as it is, so the next recv appends to the partial message.
      case SEC_E_INCOMPLETE_MESSAGE:
        break;
      case SEC_E_OK:
        // Application data that came with the end of the handshake.
        session.leftover.assign(buffer.data() + have - extra, buffer.data() + have);
        return SEC_E_OK;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        TakeClientCertificate(session);
        break;
      case SEC_I_CONTINUE_NEEDED:
        if (extra != 0) std::memmove(buffer.data(), buffer.data() + have - extra, extra);
        have = extra;
        break;
      default:
        DeleteContext(session);
        return status;
    }
    if (GetTickCount64() >= deadline) {
      DeleteContext(session);
      return SEC_E_INTERNAL_ERROR;
    }
  }
}

void Keep(std::vector<char>& target, const char* data, size_t length) {
  target.assign(data, data + length);
}

}  // namespace

// The flags tell which handles were really obtained. The context goes before the credentials it
// was built from.
TlsSession::~TlsSession() {
  if (hasContext) DeleteSecurityContext(&context);
  if (hasCredentials) FreeCredentialsHandle(&credentials);
  if (clientCertificateStore) CertCloseStore(clientCertificateStore, 0);
}

// Gives null instead of throwing when memory is short, so the caller has to test the result.
TlsSessionPtr NewTlsSession() { return TlsSessionPtr(new (std::nothrow) TlsSession()); }

void FreeTlsSession(TlsSessionPtr& session) { session.reset(); }

// Turns the type number of the settings into a protocol mask. A number not listed here is treated
// like automatic choice, so it ends up with the default protocols rather than with an error.
int SslTypeToProtocol(int sslType) {
  switch (sslType) {
    case 1:
      return SP_PROT_TLS1_0_CLIENT;
    case 2:
      return SP_PROT_SSL3_CLIENT;
    case 3:
      return SP_PROT_SSL2_CLIENT;
    case 5:
      return SP_PROT_TLS1_1_CLIENT;
    case 6:
      return SP_PROT_TLS1_2_CLIENT;
    case 7:
      return SP_PROT_TLS1_3_CLIENT;
    default:  // 0 auto, 4 STARTTLS
      return -1;
  }
}

DWORD LegacyEnabledProtocols(int requestedProtocol) {
  return EffectiveProtocols(requestedProtocol);
}

DWORD NewBlockDisabledProtocols(int requestedProtocol) {
  // Nothing disabled leaves the choice of protocols to the system.
  if (requestedProtocol == 0 || requestedProtocol == -1) return 0;
  // Asking for TLS 1.2 alone (0x800) disables 0x2AA8 without that bit, which is 0x22A8.
  return kAllClientProtocols & ~static_cast<DWORD>(requestedProtocol);
}

DWORD CredentialFlags(int requestedProtocol) {
  // With manual validation Schannel completes the handshake whatever certificate the server shows,
  // so the verdict has to come from VerifyServerCertificate. Without default credentials it does
  // not pick a client certificate by itself; the handshake loop does that on request.
  DWORD flags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
  // Strong cryptography is left out as soon as an SSL 2.0 or 3.0 bit is requested: 0x20 & 0x28 is
  // not zero, while 0x800 & 0x28 is.
  if ((EffectiveProtocols(requestedProtocol) & kOldSslProtocols) == 0)
    flags |= SCH_USE_STRONG_CRYPTO;
  return flags;
}

SECURITY_STATUS AcquireTlsCredentials(TlsSession& session, int requestedProtocol) {
  if (!OpenClientStore(session)) return SEC_E_NO_CREDENTIALS;
  // The old handle is freed before the new one is written over it. If acquiring then fails,
  // hasCredentials stays false and TlsHandshake refuses to start.
  if (session.hasCredentials) {
    FreeCredentialsHandle(&session.credentials);
    session.hasCredentials = false;
  }
  // Remembered so that a client certificate requested later is acquired with the same protocol
  // choice.
  session.requestedProtocol = requestedProtocol;
  bool newStyle = false;
  const SECURITY_STATUS status =
      AcquireWith(session, requestedProtocol, nullptr, session.credentials, newStyle);
  if (status != SEC_E_OK) return status;
  session.hasCredentials = true;
  session.newStyle = newStyle;
  return SEC_E_OK;
}

SECURITY_STATUS TlsHandshake(SOCKET socket, TlsSession& session) {
  if (!session.hasCredentials) return SEC_E_NO_CREDENTIALS;
  // A session can go through another handshake: the old context and bytes that belong to its
  // stream must not mix with the new one.
  DeleteContext(session);
  session.leftover.clear();
  session.plainLeftover.clear();

  SecBuffer output[1] = {};
  output[0].BufferType = SECBUFFER_TOKEN;
  SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, output};
  unsigned long attributes = 0;
  // This first call has no input and creates the context together with the opening message. The
  // host name is the target name, which Schannel also sends to the server as the requested name.
  SECURITY_STATUS status = InitializeSecurityContextW(
      &session.credentials, nullptr, session.hostName.empty() ? nullptr : session.hostName.data(),
      kContextRequirements, 0, 0, nullptr, 0, &session.context, &outputDesc, &attributes, nullptr);
  ContextBuffer token{output[0].pvBuffer};
  // A client cannot be finished before the server has answered, so even SEC_E_OK counts as a
  // failure here.
  if (status != SEC_I_CONTINUE_NEEDED) {
    if (status == SEC_E_OK) DeleteSecurityContext(&session.context);
    return status == SEC_E_OK ? SEC_E_INTERNAL_ERROR : status;
  }
  // From here on the context exists, and the failure paths below can release it through
  // DeleteContext.
  session.hasContext = true;
  if (output[0].cbBuffer != 0 &&
      SendAll(socket, static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer,
              GetTickCount64() + kBlockingStepMs) != 0) {
    DeleteContext(session);
    return SEC_E_INTERNAL_ERROR;
  }
  std::vector<char> buffer;
  try {
    buffer.resize(kTlsBufferSize);
  } catch (const std::bad_alloc&) {
    DeleteContext(session);
    return SEC_E_INSUFFICIENT_MEMORY;
  }
  return HandshakeLoop(socket, session, buffer, 0, true);
}

// Returns 0 when the certificate is accepted, otherwise a Windows error code. Needs a context, so
// it belongs after the handshake; TlsRead calls it again after a renegotiation when the session
// has verify set.
LONG VerifyServerCertificate(TlsSession& session) {
  if (!session.hasContext) return SEC_E_INVALID_HANDLE;
  PCCERT_CONTEXT server = nullptr;
  const SECURITY_STATUS status =
      QueryContextAttributesW(&session.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server);
  if (status != SEC_E_OK) return status;
  if (!server) return SEC_E_CERT_UNKNOWN;
  // Without a name there is nothing to compare the certificate with, so this is reported as a
  // mismatch instead of being passed over.
  if (session.hostName.empty()) {
    CertFreeCertificateContext(server);
    return SEC_E_WRONG_PRINCIPAL;
  }
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH),
                    const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                    const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof(chainPara);
  // One of the three usages is enough; the two older ones are server-gated variants of server
  // authentication.
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 3;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store holds the intermediates the server sent along, which are needed to
  // build the chain.
  if (!CertGetCertificateChain(nullptr, server, nullptr, server->hCertStore, &chainPara, 0, nullptr,
                               &chain)) {
    // Read before the certificate is freed, since that call may change the last error. A zero is
    // replaced below because zero means success to the caller.
    const LONG error = static_cast<LONG>(GetLastError());
    CertFreeCertificateContext(server);
    return error ? error : SEC_E_INTERNAL_ERROR;
  }
  HTTPSPolicyCallbackData https = {};
  https.cbStruct = sizeof(https);
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = 0;
  https.pwszServerName = session.hostName.data();
  CERT_CHAIN_POLICY_PARA policyPara = {};
  policyPara.cbSize = sizeof(policyPara);
  policyPara.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS policyStatus = {};
  policyStatus.cbSize = sizeof(policyStatus);
  LONG result = 0;
  // The return value only says whether the policy could be evaluated; the verdict itself is in
  // policyStatus.dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus)) {
    result = static_cast<LONG>(GetLastError());
    if (result == 0) result = SEC_E_INTERNAL_ERROR;
  } else {
    result = static_cast<LONG>(policyStatus.dwError);
  }
  // Some implementations of the SSL policy pass a chain that never reached a root; such a
  // chain proves nothing.
  if (result == 0) {
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    if (trust & CERT_TRUST_IS_UNTRUSTED_ROOT)
      result = CERT_E_UNTRUSTEDROOT;
    else if (trust & CERT_TRUST_IS_PARTIAL_CHAIN)
      result = CERT_E_CHAINING;
  }
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(server);
  return result;
}

std::wstring TlsProtocolName(const TlsSession& session) {
  SecPkgContext_ConnectionInfo info = {};
  if (!session.hasContext ||
      QueryContextAttributesW(const_cast<CtxtHandle*>(&session.context),
                              SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
    return L"0x0";
  // These are the client-side protocol bits in decimal, for example 2048 for 0x800. An unknown
  // value is shown in hexadecimal: at most ten characters and the NUL, which fits the 16
  // available.
  switch (info.dwProtocol) {
    case 2:
      return L"PCT";
    case 8:
      return L"SSL2.0";
    case 32:
      return L"SSL3.0";
    case 128:
      return L"TLS1.0";
    case 512:
      return L"TLS1.1";
    case 2048:
      return L"TLS1.2";
    case 8192:
      return L"TLS1.3";
    default: {
      wchar_t text[16];
      swprintf(text, 16, L"0x%X", static_cast<unsigned>(info.dwProtocol));
      return text;
    }
  }
}

void TlsSendCloseNotify(SOCKET socket, TlsSession& session) {
  if (!session.hasContext || !session.hasCredentials || socket == INVALID_SOCKET) return;
  DWORD shutdown = SCHANNEL_SHUTDOWN;
  SecBuffer control = {sizeof(shutdown), SECBUFFER_TOKEN, &shutdown};
  SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
  if (ApplyControlToken(&session.context, &controlDesc) != SEC_E_OK) return;
  SecBuffer output[1] = {};
  output[0].BufferType = SECBUFFER_TOKEN;
  SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, output};
  unsigned long attributes = 0;
  const SECURITY_STATUS status = InitializeSecurityContextW(
      &session.credentials, &session.context,
      session.hostName.empty() ? nullptr : session.hostName.data(), kContextRequirements, 0, 0,
      nullptr, 0, nullptr, &outputDesc, &attributes, nullptr);
  ContextBuffer token{output[0].pvBuffer};
  if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && output[0].cbBuffer != 0)
    send(socket, static_cast<const char*>(output[0].pvBuffer), static_cast<int>(output[0].cbBuffer),
         0);
}

// Tells the caller to read again without waiting for the socket, since bytes already taken from it
// raise no further event. True does not promise plain text: leftover may hold just part of a
// record.
bool HasLeftover(const TlsSession& session) {
  return !session.leftover.empty() || !session.plainLeftover.empty() || session.peerEnded;
}

int TlsRead(SOCKET socket, TlsSession& session, char* out, int size) {
  if (!session.hasContext || size <= 0) {
    WSASetLastError(WSAECONNABORTED);
    return -1;
  }
  const size_t capacity = static_cast<size_t>(size);
  size_t produced = 0;
  // Plain text that an earlier read could not hand over comes first.
  if (!session.plainLeftover.empty()) {
    produced = std::min(capacity, session.plainLeftover.size());
    std::memcpy(out, session.plainLeftover.data(), produced);
    session.plainLeftover.erase(session.plainLeftover.begin(),
                                session.plainLeftover.begin() + static_cast<ptrdiff_t>(produced));
    if (produced == capacity) return static_cast<int>(produced);
  }
  if (session.peerEnded) {
    if (produced) return static_cast<int>(produced);
    WSASetLastError(WSAECONNABORTED);
    return -1;
  }
  SecPkgContext_StreamSizes sizes = {};
  if (QueryContextAttributesW(&session.context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK ||
      session.leftover.size() > kTlsBufferSize) {
    WSASetLastError(WSAECONNABORTED);
    return -1;
  }
  std::vector<char> buffer;
  try {
    buffer.resize(kTlsBufferSize);
  } catch (const std::bad_alloc&) {
    WSASetLastError(WSAENOBUFS);
    return -1;
  }
  size_t have = session.leftover.size();
  if (have) std::memcpy(buffer.data(), session.leftover.data(), have);
  session.leftover.clear();
  const size_t recordSize =
      std::min<size_t>(kTlsBufferSize, sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);

  bool lastRecordFull = false;
  for (;;) {
    if (have == 0) {
      // A short record ends what the peer sent in one go (a reply): return it without a
      // readiness query, which costs a system round trip. Full records come in streams.
      if (produced && (!lastRecordFull || !ReadableNow(socket))) return static_cast<int>(produced);
      // As much as the buffer holds: several records cost one read instead of one each.
      const size_t want = std::max(std::min(capacity, kTlsBufferSize), recordSize);
      const int got = recv(socket, buffer.data(), static_cast<int>(want), 0);
      if (got <= 0) {
        if (produced) return static_cast<int>(produced);
        if (got == 0) WSASetLastError(WSAEDISCON);
        return -1;
      }
      // What one read brought is decrypted at once; a record cut short reads on below, and
      // whatever else waits is read after it (a readiness query per read costs a system
      // round trip).
      have = static_cast<size_t>(got);
    }
    if (produced != 0 && capacity - produced < sizes.cbMaximumMessage) {
      Keep(session.leftover, buffer.data(), have);
      return static_cast<int>(produced);
    }

    SecBuffer buffers[4] = {};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].cbBuffer = static_cast<unsigned long>(have);
    buffers[0].pvBuffer = buffer.data();
    for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    // TLS 1.2 names a record's type in the clear: an alert, not application data.
    const bool alertRecord = static_cast<unsigned char>(buffer[0]) == kTlsAlertRecord;
    SECURITY_STATUS status = DecryptMessage(&session.context, &desc, 0, nullptr);

    const SecBuffer* data = nullptr;
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && !data) data = &b;
      if (b.BufferType == SECBUFFER_EXTRA && !extra) extra = &b;
    }
    const size_t extraLength = extra ? std::min<size_t>(extra->cbBuffer, have) : 0;
    // Some implementations (Wine's) take the peer's close_notify as an empty record.
    if (status == SEC_E_OK && alertRecord && (!data || data->cbBuffer == 0))
      status = SEC_I_CONTEXT_EXPIRED;

    if (status == SEC_E_OK) {
      if (data && data->cbBuffer) {
        const char* plain = static_cast<const char*>(data->pvBuffer);
        lastRecordFull = data->cbBuffer >= sizes.cbMaximumMessage;
        const size_t take = std::min<size_t>(data->cbBuffer, capacity - produced);
        std::memcpy(out + produced, plain, take);
        produced += take;
        if (take < data->cbBuffer) {
          try {
            session.plainLeftover.assign(plain + take, plain + data->cbBuffer);
          } catch (const std::bad_alloc&) {
            WSASetLastError(WSAENOBUFS);
            return -1;
          }
        }
      }
      if (extraLength) std::memmove(buffer.data(), buffer.data() + have - extraLength, extraLength);
      have = extraLength;
      if (!session.plainLeftover.empty()) {
        Keep(session.leftover, buffer.data(), have);
        return static_cast<int>(produced);
      }
      continue;
    }
    if (status == SEC_I_RENEGOTIATE) {
      if (extraLength) std::memmove(buffer.data(), buffer.data() + have - extraLength, extraLength);
      have = extraLength;
      if (HandshakeLoop(socket, session, buffer, have, false) != SEC_E_OK ||
          (session.verify && VerifyServerCertificate(session) != 0)) {
        WSASetLastError(WSAECONNABORTED);
        return -1;
      }
      have = session.leftover.size();
      if (have) std::memcpy(buffer.data(), session.leftover.data(), have);
      session.leftover.clear();
      if (have == 0 && produced == 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return 0;
      }
      if (have == 0) return static_cast<int>(produced);
      continue;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
      // The data before the end goes out now; the end itself with the next read, which
      // no network event would prompt.
      if (produced) {
        session.peerEnded = true;
        return static_cast<int>(produced);
      }
      WSASetLastError(WSAECONNABORTED);
      return -1;
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      // The rest of the record may already be waiting in the socket; a blocking socket of a
      // worker must not wait here for a peer that sends nothing more.
      if (have < buffer.size() && ReadableNow(socket)) {
        const int more =
            recv(socket, buffer.data() + have, static_cast<int>(buffer.size() - have), 0);
        if (more > 0) {
          have += static_cast<size_t>(more);
          continue;
        }
      }
      Keep(session.leftover, buffer.data(), have);
      if (produced == 0) WSASetLastError(WSAEWOULDBLOCK);
      return static_cast<int>(produced);
    }
    WSASetLastError(WSAECONNABORTED);
    return -1;
  }
}

// Appends one record to out and returns how many plain bytes it covers, which may be fewer than
// length; the caller encrypts the rest with further calls. On failure out keeps the size it had
// before.
int TlsEncrypt(TlsSession& session, const char* data, int length, std::vector<char>& out) {
  SecPkgContext_StreamSizes sizes = {};
  if (!session.hasContext || length < 0 ||
      QueryContextAttributesW(&session.context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK)
    return -1;
  // With a maximum message of 16384, a request for 20000 takes 16384 and leaves 3616 to the
  // caller.
  const size_t take = std::min<size_t>(static_cast<size_t>(length), sizes.cbMaximumMessage);
  const size_t start = out.size();
  try {
    out.resize(start + sizes.cbHeader + take + sizes.cbTrailer);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  char* message = out.data() + start;
  if (take) std::memcpy(message + sizes.cbHeader, data, take);
  SecBuffer buffers[4] = {};
  // Header, data and trailer lie back to back, so the record is encrypted in place and can be sent
  // as one block.
  buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, message};
  buffers[1] = {static_cast<unsigned long>(take), SECBUFFER_DATA, message + sizes.cbHeader};
  buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, message + sizes.cbHeader + take};
  buffers[3].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  if (EncryptMessage(&session.context, 0, &desc, 0) != SEC_E_OK) {
    out.resize(start);
    return -1;
  }
  // The trailer may come out shorter than its maximum.
  out.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  return static_cast<int>(take);
}

// Sends a single record, so the result may be less than length. The record has to go out whole,
// since the peer cannot decrypt a part of it; after -1 some of it may already have been sent.
int TlsWrite(SOCKET socket, TlsSession& session, const char* data, int length) {
  std::vector<char> record;
  const int taken = TlsEncrypt(session, data, length, record);
  if (taken < 0) return -1;
  if (SendAll(socket, record.data(), record.size(), GetTickCount64() + kBlockingStepMs) != 0)
    return -1;
  return taken;
}

}  // namespace velmo
