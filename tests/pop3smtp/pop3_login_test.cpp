// Login of both handlers: greeting, STLS, USER/PASS and APOP, and the failure rows.
#include <algorithm>
#include <cstring>
#include <string>

#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_test_support.h"

namespace velmo::pop3test {
namespace {

using Pop3Login = Pop3Fixture;

// The password is searched for in every status text, and the masked line must also be present.
// Without that second check the test would pass even if PASS were never reported at all.
TEST_F(Pop3Login, UserPassThenStatWithMaskedStatus) {
  const PlayResult r = Check(Dialogue().Login().C("STAT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(session.State(), kPop3Stat);
  bool masked = false;
  for (const std::wstring& s : host.statuses) {
    EXPECT_EQ(s.find(L"secret"), std::wstring::npos);
    masked |= s == L"PASS ****";
  }
  EXPECT_TRUE(masked);
}

// The expected digest is the MD5 of the greeting's stamp, angle brackets included, followed by the
// password. It therefore holds for exactly this stamp and this password, and changing either one
// breaks the expected APOP line.
TEST_F(Pop3Login, ApopSendsTheDigestOfTimestampAndPassword) {
  // The example exchange of the POP3 standard.
  box.APOP = 1;
  box.User = L"mrose";
  SetSecret(box.Pass, L"tanstaaf");
  const PlayResult r = Check(Dialogue()
                                 .S("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>")
                                 .C("APOP mrose c4c9334bac560ecc979e58001b3e22fb")
                                 .S("+OK maildrop has 1 message")
                                 .C("STAT"));
  EXPECT_EQ(r.result, 1);
  // The first eight digits are enough to notice the digest in any status text, even if only a part
  // of it were shown.
  for (const std::wstring& s : host.statuses) EXPECT_EQ(s.find(L"c4c9334b"), std::wstring::npos);
  EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), L"APOP ****"),
            host.statuses.end());
}

TEST_F(Pop3Login, StlsRunsTheHandshakeThenLogsIn) {
  // With this pair of settings the session sends STLS after the plain greeting. USER follows the
  // handshake directly, because the server sends no second greeting over TLS.
  box.PopSSL = 1;
  box.PopSSLType = 4;
  const PlayResult r = Check(Dialogue()
                                 .S("+OK ready")
                                 .C("STLS")
                                 .S("+OK begin TLS")
                                 .C("USER alice")
                                 .S("+OK")
                                 .C("PASS secret")
                                 .S("+OK")
                                 .C("STAT"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(host.tlsStarts, 1);
}

// Each half leaves exactly one password source filled, so the PASS line shows which one was used.
// The result is not looked at: the dialogue ends at PASS, and the comparison of sent lines is the
// whole check.
TEST_F(Pop3Login, PasswordFallsBackToTypedThenLastEntered) {
  box.Pass.Clear();
  SetSecret(box.TmpPass, L"typed");
  Check(Dialogue().S("+OK").C("USER alice").S("+OK").C("PASS typed"));

  box.TmpPass.Clear();
  SetSecret(lastEntered, L"dialog");
  setup.lastEnteredPassword = &lastEntered;
  Check(Dialogue().S("+OK").C("USER alice").S("+OK").C("PASS dialog"));
}

// After the reply to PASS the next line must be QUIT, where a normal login would go on with STAT.
TEST_F(Pop3Login, LoginOnlyQuitsAtOnce) {
  setup.loginOnly = true;
  const PlayResult r = Check(Dialogue().Login().C("QUIT").S("+OK bye"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(session.Finished());
}

// One way for a login to fail. The prepare member is a plain function pointer, so the lambdas in
// the table cannot capture anything and get the box and host as arguments.
struct FailureRow {
  const char* name;
  void (*prepare)(MailBox& box, RecordingHost& host);
  std::vector<Turn> turns;  // the client's QUIT after the failure is checked separately
  std::wstring error;
};

void Nothing(MailBox&, RecordingHost&) {}

// Widens the server line byte by byte without any decoding, which is enough for the ASCII replies
// in the table.
std::wstring With(const wchar_t* message, const char* line) {
  return std::wstring(message) + std::wstring(line, line + strlen(line));
}

TEST_F(Pop3Login, EveryFailureRowEndsWithItsTextAndAQuietQuit) {
  const std::vector<FailureRow> rows = {
      {"negative greeting",
       Nothing,
       {{true, "-ERR busy"}},
       With(pop3_text::kBadResponse, "-ERR busy")},
      {"empty user",
       [](MailBox& b, RecordingHost&) { b.User = L""; },
       {{true, "+OK"}},
       pop3_text::kNoUser},
      {"STLS refused",
       [](MailBox& b, RecordingHost&) {
         b.PopSSL = 1;
         b.PopSSLType = 4;
       },
       {{true, "+OK"}, {false, "STLS"}, {true, "-ERR no"}},
       With(pop3_text::kBadResponse, "-ERR no")},
      {"handshake fails",
       [](MailBox& b, RecordingHost& h) {
         b.PopSSL = 1;
         b.PopSSLType = 4;
         h.tlsError = L"SSLの初期化に失敗しました (2: 0x80090308)";
       },
       {{true, "+OK"}, {false, "STLS"}, {true, "+OK"}},
       L"SSLの初期化に失敗しました (2: 0x80090308)"},
      {"no password",
       [](MailBox& b, RecordingHost&) { b.Pass.Clear(); },
       {{true, "+OK"}},
       pop3_text::kNoPassword},
      {"APOP without timestamp",
       [](MailBox& b, RecordingHost&) { b.APOP = 1; },
       {{true, "+OK POP3 ready <nostamp>"}},
       pop3_text::kNoApop},
      {"user refused",
       Nothing,
       {{true, "+OK"}, {false, "USER alice"}, {true, "-ERR who?"}},
       With(pop3_text::kUserRejected, "-ERR who?")},
      {"password refused",
       Nothing,
       {{true, "+OK"},
        {false, "USER alice"},
        {true, "+OK"},
        {false, "PASS secret"},
        {true, "-ERR [AUTH] Authentication failed."}},
       With(pop3_text::kLoginFailed, "-ERR [AUTH] Authentication failed.")},
      {"APOP refused",
       [](MailBox& b, RecordingHost&) { b.APOP = 1; },
       {{true, "+OK <1.2@host>"},
        {false, "APOP alice " /* digest not compared */},
        {true, "-ERR denied"}},
       With(pop3_text::kLoginFailed, "-ERR denied")},
  };
  // Box, host and session are new for each row, so settings such as PopSSL or a TLS error cannot
  // leak into the next one. Only setup is shared.
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    MailBox fresh;
    fresh.User = L"alice";
    SetSecret(fresh.Pass, L"secret");
    RecordingHost recorder;
    row.prepare(fresh, recorder);
    Pop3Session s;
    s.Begin(Pop3Mode::kExecute, setup);
    // Holds the return value of the latest server line, so after the loop it belongs to the line
    // that caused the failure.
    int result = 1;
    std::wstring error;
    size_t sentIndex = 0;
    for (const Turn& t : row.turns) {
      if (t.server) {
        result = Pop3ExecLine(s, recorder, t.line, error, fresh, true);
      } else {
        // Has to be an ASSERT, since the next line indexes the vector.
        ASSERT_LT(sentIndex, recorder.sent.size());
        // A match at position 0 makes the expected text a prefix. That lets "APOP alice " accept
        // whatever digest follows it.
        EXPECT_EQ(recorder.sent[sentIndex++].rfind(t.line, 0), 0u) << t.line;
      }
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(s.State(), kPop3Failed);
    // Exactly one line more than the row lists may have been sent. For "STLS refused" the row
    // accounts for STLS, so two lines are expected, and for "empty user" the QUIT is the only one.
    ASSERT_EQ(recorder.sent.size(), sentIndex + 1);
    EXPECT_EQ(recorder.sent.back(), "QUIT");
    // The failure's QUIT is not shown, and later lines are refused.
    EXPECT_TRUE(recorder.statuses.empty() || recorder.statuses.back() != L"QUIT");
    // Even a positive reply returns 0 once the session has failed.
    EXPECT_EQ(Pop3ExecLine(s, recorder, "+OK", error, fresh, true), 0);
  }
}

// The dialogue expects QUIT as the only recorded line, so the USER that normally follows the
// greeting must not show up among the sent lines.
TEST_F(Pop3Login, SendFailureEndsTheSession) {
  host.failSendAt = 0;
  const PlayResult r = Check(Dialogue().S("+OK ready").C("QUIT"));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, pop3_text::kSendFailed);
}

// The last bracketed part decides alone: when it has no at sign the result is empty, even if an
// earlier stamp was usable. Spaces, the DEL character and brackets in the wrong order give an
// empty result too.
TEST(ApopTimestamp, TakesTheLastBracketedPrintableStampWithAnAtSign) {
  const struct {
    const char* greeting;
    const char* stamp;
  } cases[] = {
      {"+OK ready <1896.697170952@dbc.mtview.ca.us>", "<1896.697170952@dbc.mtview.ca.us>"},
      {"+OK <a@b> and later <c@d> end", "<c@d>"},
      {"+OK <a@b> trailing <no-at-sign>", ""},
      {"+OK <with space@host>", ""},
      {"+OK <>", ""},
      {"+OK > reversed <a@b", ""},
      {"+OK no stamp", ""},
      {"+OK <a\x7F@b>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApopTimestamp(c.greeting), c.stamp) << c.greeting;
  // The longest accepted stamp has 255 characters: 252 of filler plus the two brackets and the at
  // sign. One more character gives an empty result instead of a shortened stamp, whose digest
  // could not match the server's.
  const std::string inner(252, 'x');
  EXPECT_EQ(ApopTimestamp("+OK <" + inner + "@>").size(), 255u);
  EXPECT_EQ(ApopTimestamp("+OK <" + inner + "x@>"), "");
}

// The tab and the 0x01 byte each become one space. In the long case the cut falls on the server's
// line, and the message in front of it survives whole.
TEST(Pop3ErrorText, CutsTo255CharactersAndBlanksControls) {
  EXPECT_EQ(Pop3ErrorText(pop3_text::kLoginFailed, "-ERR a\tb\x01"),
            std::wstring(pop3_text::kLoginFailed) + L"-ERR a b ");
  const std::wstring long_text = Pop3ErrorText(pop3_text::kStatFailed, std::string(1000, 'x'));
  EXPECT_EQ(long_text.size(), kPop3MaxErrorText);
  EXPECT_EQ(long_text.rfind(pop3_text::kStatFailed, 0), 0u);
  EXPECT_TRUE(IsPop3Positive("+ok"));
  EXPECT_FALSE(IsPop3Positive("+O"));
  EXPECT_FALSE(IsPop3Positive("-ERR +OK"));
}

}  // namespace
}  // namespace velmo::pop3test
