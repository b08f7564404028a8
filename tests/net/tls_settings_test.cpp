/*
 * Checks the pure mapping from an SSL type code to a protocol flag, and from that flag to the
 * credential settings, without any connection.
 */
#include <gtest/gtest.h>

#include "net/tls_session.h"

namespace velmo {
namespace {

TEST(TlsSettings, SslTypeCodesGiveProtocols) {
  // Codes 0 and 4 select no single protocol and give -1.
  const int expected[8] = {-1, 0x80, 0x20, 0x08, -1, 0x200, 0x800, 0x2000};
  for (int type = 0; type < 8; ++type) EXPECT_EQ(SslTypeToProtocol(type), expected[type]) << type;
}

TEST(TlsSettings, CredentialBlocksFollowTheRequestedProtocol) {
  struct Case {
    int sslType;
    DWORD legacyEnabled;
    DWORD newDisabled;
    bool strongCrypto;
  };
  // For a single protocol, newDisabled is 0x2AA8, the sum of the six flags above, without the
  // requested one: 0x2AA8 - 0x800 = 0x22A8 for code 6.
  const Case cases[] = {
      {0, 0xA80, 0, true},        // auto: TLS 1.0-1.2 for the legacy block, system choice else
      {6, 0x800, 0x22A8, true},   // TLS 1.2 only
      {7, 0x2000, 0x0AA8, true},  // TLS 1.3 only
      {2, 0x20, 0x2A88, false},   // SSL 3.0 cannot ask for strong cryptography
      {3, 0x08, 0x2AA0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sslType);
    const int protocol = SslTypeToProtocol(c.sslType);
    EXPECT_EQ(LegacyEnabledProtocols(protocol), c.legacyEnabled);
    EXPECT_EQ(NewBlockDisabledProtocols(protocol), c.newDisabled);
    const DWORD flags = CredentialFlags(protocol);
    // Both bits must be set for every protocol.
    EXPECT_EQ(flags & 0x18u, 0x18u);
    EXPECT_EQ((flags & SCH_USE_STRONG_CRYPTO) != 0, c.strongCrypto);
  }
}

}  // namespace
}  // namespace velmo
