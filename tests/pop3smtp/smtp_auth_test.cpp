#include <gtest/gtest.h>

#include "mime/transfer.h"
#include "pop3smtp/smtp_messages.h"
#include "pop3smtp/smtp_session.h"
#include "smtp_test_support.h"

namespace velmo::test {
namespace {

class SmtpAuth : public SmtpFixture {
 protected:
  void SetUp() override {
    SmtpFixture::SetUp();
    Account().SmtpAuth = 1;
    item = AddOutgoing(L"a@x.jp");
  }
  // Direct TLS: the connection is encrypted from the start.
  void DirectTls() {
    // The account setting and the host's tls flag are separate. The session also goes by the flag:
    // when an OAuth test clears it alone, the login is refused.
    Account().SmtpSSL = 1;
    Account().SmtpSSLType = 0;
    host.tls = true;
  }
  // Searches for the password as typed and for two pieces the login tests expect on the wire: the
  // start of the AUTH PLAIN argument and the answer to the second LOGIN prompt.
  void NoSecretShown() {
    for (const std::wstring& s : host.statuses) {
      EXPECT_EQ(s.find(L"secret"), std::wstring::npos) << std::string(s.begin(), s.end());
      EXPECT_EQ(s.find(L"AG1l"), std::wstring::npos);
      EXPECT_EQ(s.find(L"c2VjcmV0"), std::wstring::npos);
    }
  }
  MailItem* item = nullptr;
};

TEST_F(SmtpAuth, AutomaticChoicePrefersCramMd5) {
  DirectTls();
  Account().User = L"tim";
  // The expected digest depends on this password and on the server's challenge, so neither can be
  // changed alone.
  AssignSecret(Account().Pass, L"tanstaaftanstaaf");
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  // A hyphen after the code means that more lines follow. The session collects the offers silently
  // and chooses at "250 " with a space.
  Expect("250-smtp.example.jp", {});
  Expect("250-AUTH LOGIN PLAIN CRAM-MD5", {});
  Expect("250-AUTH=LOGIN", {});  // a later line cannot take CRAM-MD5 back
  Expect("250 8BITMIME", {"AUTH CRAM-MD5"});
  // The example exchange of RFC 2195.
  Expect("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+",
         {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"});
  EXPECT_EQ(host.statuses.back(), smtp_text::kPasswordSent);
  Expect("235 ok", {"RSET"});
  Expect("250 ok", {"MAIL FROM:<me@example.jp>"});
}

TEST_F(SmtpAuth, LoginAndPlainShowNoSecrets) {
  DirectTls();
  Account().SmtpAuthType = 2;
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  Expect("250 AUTH CRAM-MD5 LOGIN", {"AUTH LOGIN"});  // a chosen method wins over the offer
  Expect("334 VXNlcm5hbWU6", {"bWU="});
  EXPECT_EQ(host.statuses.back(), smtp_text::kUserSent);
  Expect("334 UGFzc3dvcmQ6", {"c2VjcmV0"});
  EXPECT_EQ(host.statuses.back(), smtp_text::kPasswordSent);
  Expect("235 ok", {"RSET"});
  NoSecretShown();

  SmtpRecordingHost fresh;
  host = fresh;
  DirectTls();
  Account().SmtpAuthType = 3;
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  Expect("250 AUTH LOGIN PLAIN", {"AUTH PLAIN AG1lAHNlY3JldA=="});
  EXPECT_EQ(host.statuses.back(), smtp_text::kAuthPlainShown);
  Expect("235 ok", {"RSET"});
  NoSecretShown();
}

// The refusal comes right after the AUTH command, before any further prompt. The error is the
// fixed login text followed by the server's own line.
TEST_F(SmtpAuth, LoginFailuresGiveTheLoginMessage) {
  for (int type : {1, 2, 3}) {
    SmtpRecordingHost fresh;
    host = fresh;
    DirectTls();
    Account().SmtpAuthType = type;
    ASSERT_TRUE(Begin(item));
    S("220 hi");
    S("250 AUTH PLAIN LOGIN CRAM-MD5");
    EXPECT_EQ(S("535 bad credentials"), 0) << type;
    EXPECT_EQ(error, std::wstring(smtp_text::kLoginFailed) + L"535 bad credentials");
    EXPECT_EQ(host.Commands().back(), "QUIT");
  }
}

TEST_F(SmtpAuth, PlainTextMethodsAreNotChosenAutomaticallyWithoutTls) {
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  const size_t before = host.sends.size();
  EXPECT_EQ(S("250 AUTH LOGIN PLAIN"), 0);
  EXPECT_EQ(error, smtp_text::kPlainTextRefused);
  EXPECT_EQ(host.Commands(before), std::vector<std::string>{"QUIT"});
}

// A server that did not offer a mechanism gets no AUTH command for it: the secret would reach
// a server that never asked for it (and may log it), in the clear when it offered nothing.
TEST_F(SmtpAuth, OnlyAnOfferedMechanismIsUsed) {
  struct Case {
    int type;  // SmtpAuthType
    bool tls;
    std::vector<std::string> ehlo;
    std::string command;  // empty: the session fails before any AUTH
  };
  const Case cases[] = {
      {0, false, {"250 SIZE 1000"}, ""},
      {0, true, {"250 SIZE 1000"}, ""},
      {1, true, {"250 SIZE 1000"}, ""},
      {2, true, {"250 AUTH CRAM-MD5"}, ""},
      {3, true, {"250 AUTH LOGIN"}, ""},
      {3, false, {"250-AUTH", "250 8BITMIME"}, ""},
      {1, true, {"250-AUTH PLAIN", "250 AUTH=CRAM-MD5"}, "AUTH CRAM-MD5"},
      {2, false, {"250 AUTH login"}, "AUTH LOGIN"},
      {3, true, {"250 AUTH LOGIN PLAIN"}, "AUTH PLAIN AG1lAHNlY3JldA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.ehlo.back());
    SmtpRecordingHost fresh;
    host = fresh;
    host.tls = c.tls;
    Account().SmtpAuthType = c.type;
    ASSERT_TRUE(Begin(item));
    S("220 hi");
    for (size_t i = 0; i + 1 < c.ehlo.size(); ++i) Expect(c.ehlo[i], {});
    const size_t before = host.sends.size();
    if (!c.command.empty()) {
      Expect(c.ehlo.back(), {c.command});
      continue;
    }
    EXPECT_EQ(S(c.ehlo.back()), 0);
    EXPECT_EQ(host.Commands(before), std::vector<std::string>{"QUIT"});
    EXPECT_EQ(error.rfind(smtp_text::kLoginFailed, 0), 0u);
    EXPECT_EQ(item->Mark, kItemSendError);
  }
}

TEST_F(SmtpAuth, StartTlsThenEhloAgainDecides) {
  Account().SmtpSSL = 1;
  Account().SmtpSSLType = kSmtpStartTlsType;
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  // CRAM-MD5 is offered only before the handshake. An offer kept from here would win the automatic
  // choice at the end, so the PLAIN login there shows that the first list was dropped.
  Expect("250-AUTH CRAM-MD5", {});
  Expect("250 STARTTLS", {"STARTTLS"});
  Expect("220 go ahead", {"EHLO example.jp"});
  EXPECT_EQ(host.tlsStarts, 1);
  // Over TLS the server's only mechanism, PLAIN, is taken automatically.
  Expect("250 AUTH PLAIN", {"AUTH PLAIN AG1lAHNlY3JldA=="});
}

TEST_F(SmtpAuth, StartTlsMissingOrFailingSendsNothingInTheClear) {
  Account().SmtpSSL = 1;
  Account().SmtpSSLType = kSmtpStartTlsType;
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  const size_t before = host.sends.size();
  EXPECT_EQ(S("250 AUTH PLAIN LOGIN"), 0);
  EXPECT_EQ(error, smtp_text::kNoStartTls);
  EXPECT_EQ(host.Commands(before), std::vector<std::string>{"QUIT"});
  EXPECT_EQ(item->Mark, kItemSendError);

  // EHLO refused: the same.
  ASSERT_TRUE(Begin(item));
  S("220 hi");
  // STARTTLS can only be learned from the EHLO reply, so falling back to HELO here would mean
  // going on unencrypted.
  EXPECT_EQ(S("502 no"), 0);
  EXPECT_EQ(error, smtp_text::kNoStartTls);

  // The handshake fails: its own message.
  host.tlsError = L"handshake failed";
  ASSERT_TRUE(Begin(item));
  S("220 hi");
  S("250 STARTTLS");
  EXPECT_EQ(S("220 go"), 0);
  EXPECT_EQ(error, L"handshake failed");
}

TEST_F(SmtpAuth, EhloRefused) {
  ASSERT_TRUE(Begin(item));
  S("220 hi");
  // With authentication on there is no fallback to HELO, since its reply names no login
  // mechanisms.
  EXPECT_EQ(S("500 unknown"), 0);
  EXPECT_EQ(error, std::wstring(smtp_text::kEhloRefused) + L"500 unknown");

  // Without authentication but with ESMTP the session falls back to HELO.
  Account().SmtpAuth = 0;
  setup.options.ESMTP = 1;
  // This name replaces example.jp in EHLO and must be used again in the HELO that follows.
  setup.options.SendHelo = L"client.example";
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO client.example"});
  Expect("500 unknown", {"HELO client.example"});
  Expect("250 ok", {"RSET"});
}

// Here the second EHLO is refused when TLS is already running, so HELO is acceptable, unlike after
// a refusal before STARTTLS.
TEST_F(SmtpAuth, EhloRefusedAfterStartTlsFallsBackToHeloOnce) {
  Account().SmtpAuth = 0;
  Account().SmtpSSL = 1;
  Account().SmtpSSLType = kSmtpStartTlsType;
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  Expect("250 STARTTLS", {"STARTTLS"});
  Expect("220 go", {"EHLO example.jp"});
  // Asking with EHLO again would loop for ever.
  Expect("502 no EHLO here", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
}

// authUserPass picks the pair: 0 takes User with Pass or TmpPass, 1 takes SmtpUser with SmtpPass
// or SmtpTmpPass. A null smtpUser leaves that user unset.
struct CredentialCase {
  const char* name;
  int authUserPass;
  const wchar_t* smtpUser;
  const wchar_t* pass;         // of the chosen pair
  const wchar_t* tmpPass;      // of the chosen pair
  const wchar_t* lastEntered;  // password dialog
  std::string expect;          // AUTH PLAIN argument, or "" for a failure
  std::wstring failure;
};

// No case fills more than one password source, so the table shows which sources are used, not
// which of two would win.
TEST_F(SmtpAuth, UserAndPasswordChoice) {
  const CredentialCase cases[] = {
      {"receive pair", 0, nullptr, L"p1", nullptr, nullptr, "AG1lAHAx", L""},
      {"typed receive password", 0, nullptr, nullptr, L"p2", nullptr, "AG1lAHAy", L""},
      {"smtp pair", 1, L"su", L"p3", nullptr, nullptr, "AHN1AHAz", L""},
      {"typed smtp password", 1, L"su", nullptr, L"p4", nullptr, "AHN1AHA0", L""},
      {"last typed in the dialog", 0, nullptr, nullptr, nullptr, L"p5", "AG1lAHA1", L""},
      {"no smtp user", 1, nullptr, L"p3", nullptr, nullptr, "", smtp_text::kNoUser},
      {"no password", 0, nullptr, nullptr, nullptr, nullptr, "", smtp_text::kNoPassword},
  };
  for (const CredentialCase& c : cases) {
    SmtpRecordingHost fresh;
    host = fresh;
    DirectTls();
    MailBox& a = Account();
    a.SmtpAuthType = 3;
    a.AuthUserPass = c.authUserPass;
    a.SmtpUser = c.smtpUser ? OptText(c.smtpUser) : std::nullopt;
    // The account keeps its values from the case before; a leftover password could let the "no
    // password" case log in.
    for (SecretText* s : {&a.Pass, &a.SmtpPass, &a.TmpPass, &a.SmtpTmpPass}) s->Clear();
    AssignSecret(c.authUserPass ? a.SmtpPass : a.Pass, c.pass);
    AssignSecret(c.authUserPass ? a.SmtpTmpPass : a.TmpPass, c.tmpPass);
    AssignSecret(lastEntered, c.lastEntered);
    setup.lastEnteredPassword = &lastEntered;
    ASSERT_TRUE(Begin(item)) << c.name;
    S("220 hi");
    if (c.expect.empty()) {
      // Missing credentials are noticed when the login is due, not in Begin, which succeeds for
      // these cases too.
      EXPECT_EQ(S("250 AUTH PLAIN"), 0) << c.name;
      EXPECT_EQ(error, c.failure) << c.name;
    } else {
      Expect("250 AUTH PLAIN", {"AUTH PLAIN " + c.expect});
    }
  }
}

// Sets up everything an XOAUTH2 login needs: TLS, certificate verification, the Gmail server and a
// callback that delivers the encoded argument.
class SmtpOAuth : public SmtpAuth {
 protected:
  void SetUp() override {
    SmtpAuth::SetUp();
    DirectTls();
    Account().GoogleOAuth = 1;
    // The mixed case must still be recognized as the Gmail server.
    Account().SmtpServer = L"SMTP.Gmail.com";
    Account().SmtpSSLVerify = 1;
    Account().User = L"me@gmail.com";
    setup.xoauth2 = [this](const std::wstring& user, std::string& out) {
      askedFor = user;
      out = "dXNlcj1tZUBnbWFpbC5jb20BYXV0aD1CZWFyZXIgdG9rZW4BAQ==";
      return true;
    };
  }
  std::wstring askedFor;
};

TEST_F(SmtpOAuth, Xoauth2IsSentMaskedAndItsAnswersFollowed) {
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  // PLAIN is offered as well, but an account with GoogleOAuth set takes XOAUTH2.
  Expect("250 AUTH XOAUTH2 PLAIN",
         {"AUTH XOAUTH2 dXNlcj1tZUBnbWFpbC5jb20BYXV0aD1CZWFyZXIgdG9rZW4BAQ=="});
  EXPECT_EQ(askedFor, L"me@gmail.com");
  EXPECT_EQ(host.statuses.back(), smtp_text::kAuthXoauth2Shown);
  Expect("235 accepted", {"RSET"});

  ASSERT_TRUE(Begin(item));
  S("220 hi");
  S("250 AUTH XOAUTH2");
  // After a failed XOAUTH2 the server first sends details in a 334 line. The client has to answer
  // with an empty line before the final 535 arrives.
  Expect("334 eyJzdGF0dXMiOiI0MDEifQ==", {""});
  EXPECT_EQ(S("535 rejected"), 0);
  EXPECT_EQ(error, smtp_text::kOAuthFailed);
}

TEST_F(SmtpOAuth, NotSentToAServerThatDoesNotOfferIt) {
  ASSERT_TRUE(Begin(item));
  S("220 hi");
  const size_t before = host.sends.size();
  EXPECT_EQ(S("250 AUTH PLAIN LOGIN"), 0);
  EXPECT_EQ(host.Commands(before), std::vector<std::string>{"QUIT"});
  EXPECT_TRUE(askedFor.empty());  // no token was even asked for
}

// Each breaker spoils one condition and leaves the others met. The last one shows that a callback
// returning true is not enough: the length of its result counts too.
TEST_F(SmtpOAuth, UnavailableWithoutTlsVerificationGmailOrToken) {
  const std::function<void(MailBox&, SmtpSessionSetup&, SmtpRecordingHost&)> breakers[] = {
      [](MailBox&, SmtpSessionSetup&, SmtpRecordingHost& h) { h.tls = false; },
      [](MailBox& a, SmtpSessionSetup&, SmtpRecordingHost&) { a.SmtpSSLVerify = 0; },
      [](MailBox& a, SmtpSessionSetup&, SmtpRecordingHost&) { a.SmtpServer = L"smtp.example.jp"; },
      [](MailBox&, SmtpSessionSetup& s, SmtpRecordingHost&) {
        s.xoauth2 = [](const std::wstring&, std::string&) { return false; };
      },
      [](MailBox&, SmtpSessionSetup& s, SmtpRecordingHost&) {
        s.xoauth2 = [](const std::wstring&, std::string& out) {
          out.assign(40000, 'A');  // longer than any caller's buffer
          return true;
        };
      },
  };
  for (const auto& breaker : breakers) {
    // Called by hand to restore the account, the callback and the tls flag, which the breaker
    // before may have changed.
    SetUp();
    breaker(Account(), setup, host);
    ASSERT_TRUE(Begin(item));
    S("220 hi");
    const size_t before = host.sends.size();
    EXPECT_EQ(S("250 AUTH XOAUTH2"), 0);
    EXPECT_EQ(error, smtp_text::kOAuthUnavailable);
    // No AUTH command may be started before a usable token is at hand.
    EXPECT_EQ(host.Commands(before), std::vector<std::string>{"QUIT"});
  }
}

}  // namespace
}  // namespace velmo::test
