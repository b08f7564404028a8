// The command layer: greeting, capabilities, login, the step sequencer and its failures.
#include "imap/imap_messages.h"
#include "imap/imap_test_support.h"
#include "mime/codepage.h"

namespace velmo::imaptest {
namespace {

// Plays scripted conversations through the session and compares the result, the error text and the
// state left behind. In a Dialogue, S adds a server line, C a client command and Raw exact bytes;
// Receive plays it from the start and Continue carries on with the same session. Result 1 means
// only that nothing failed so far, so a script may stop halfway; Finished tells whether the run
// reached its end. Login uses the tags N1 and N2, which is why later steps usually start at 3.
// Expected messages are narrow constants, widened here for comparison.
std::wstring W(const char* text) { return FromUtf8(text); }

// An empty INBOX: SELECT, SEARCH with nothing, LOGOUT.
Dialogue EmptyFolderAfterLogin(int tag) {
  Dialogue d;
  d.Select(tag, 5, 1);
  // The tags follow the given one: with 3, SELECT is N3, SEARCH N4 and LOGOUT N5. An empty search
  // result leads straight to LOGOUT, without any FETCH.
  d.C("N" + std::to_string(tag + 1) + " UID SEARCH ALL").S("* SEARCH");
  d.S("N" + std::to_string(tag + 1) + " OK done");
  d.C("N" + std::to_string(tag + 2) + " LOGOUT").S("* BYE logging out");
  d.S("N" + std::to_string(tag + 2) + " OK done");
  return d;
}

using ImapSessionTest = ImapFixture;

TEST_F(ImapSessionTest, LoginSelectSearchLogout) {
  Dialogue d;
  d.Login().Append(EmptyFolderAfterLogin(3));
  const PlayResult r = Receive(d);
  EXPECT_EQ(r.result, 1) << ToUtf8(r.error);
  EXPECT_TRUE(session.Finished());
  EXPECT_EQ(session.ProtocolState(), -1);
}

TEST_F(ImapSessionTest, ByteByByteGivesTheSameDialogue) {
  Dialogue d;
  d.Login().Append(EmptyFolderAfterLogin(3));
  // One byte per call splits every line, tag and CRLF across calls, so the session has to keep
  // partial input between them.
  EXPECT_EQ(Receive(d, Split::kByteByByte).result, 1);
  EXPECT_TRUE(session.Finished());
}

TEST_F(ImapSessionTest, GreetingForms) {
  // The status word must match as a whole: "* OK" with nothing after it is enough, while "* OKAY"
  // is refused although it starts the same way.
  const struct {
    const char* greeting;
    bool ok;
  } rows[] = {{"* OK", true},
              {"* OK [CAPABILITY IMAP4rev1] ready", true},
              {"* PREAUTH welcome", true},
              {"* BYE go away", false},
              {"* OKAY", false},
              {"+ hello", false}};
  for (const auto& row : rows) {
    Dialogue d;
    d.S(row.greeting);
    if (row.ok) d.C("N1 CAPABILITY");
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.result, row.ok ? 1 : 0) << row.greeting;
    if (!row.ok) {
      EXPECT_EQ(r.error, W(imap_text::kBadGreeting));
    }
  }
}

TEST_F(ImapSessionTest, PreauthSkipsTheLogin) {
  Dialogue d;
  // Without a LOGIN the tag N2 goes to SELECT, hence the following steps start at 2 and not at 3.
  d.S("* PREAUTH ready").C("N1 CAPABILITY").S("* CAPABILITY IMAP4rev1").S("N1 OK");
  d.Append(EmptyFolderAfterLogin(2));
  EXPECT_EQ(Receive(d).result, 1);
}

TEST_F(ImapSessionTest, CatalogRefreshListsFirstAndALiteralNameIsRead) {
  setup.catalogRefresh = true;
  Dialogue d;
  d.Login().C("N3 LIST \"\" \"*\"");
  d.S("* LIST (\\HasNoChildren) \"/\" INBOX");
  // The literal is the ten bytes "&ZeVnLIqe-", and the CRLF after them ends the LIST line. Raw is
  // used because the length has to match the bytes exactly.
  d.Raw("* LIST (\\HasNoChildren) \"/\" {10}\r\n&ZeVnLIqe-\r\n");
  d.S("* LIST (\\Noselect) \"/\" Parent");
  d.S("N3 OK done");
  d.Append(EmptyFolderAfterLogin(4));
  EXPECT_EQ(Receive(d).result, 1);
  EXPECT_EQ(host.Count(ImapEventKind::kCatalogChanged), 1);
  // Three folders are listed but two are counted: the \Noselect parent cannot be opened and stays
  // out. Index 1 is therefore the folder with the literal name.
  ASSERT_EQ(CurrentImapCatalog().Count(box), 2);
  std::wstring name;
  CurrentImapCatalog().Name(box, 1, name);
  EXPECT_EQ(name, L"\u65e5\u672c\u8a9e");
  CurrentImapCatalog().Clear();
}

// One bad name (a TAB, another control byte) costs that folder only.
TEST_F(ImapSessionTest, AFolderNameWithAControlCharacterIsSkippedAndLogged) {
  setup.catalogRefresh = true;
  Dialogue d;
  d.Login().C("N3 LIST \"\" \"*\"");
  d.S("* LIST () \"/\" \"Tab\there\"");
  d.Raw(
      "* LIST () \"/\" {4}\r\nA\x01"
      "BC\r\n");
  d.S("* LIST () \"/\" Archive");
  d.S("N3 OK done");
  d.Append(EmptyFolderAfterLogin(4));
  const PlayResult r = Receive(d);
  ASSERT_EQ(r.result, 1) << ToUtf8(r.error);
  const std::vector<std::wstring>* names = CurrentImapCatalog().Names(box);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(*names, (std::vector<std::wstring>{L"INBOX", L"Archive"}));
  int logged = 0;
  for (const ImapEvent& event : host.events)
    if (event.kind == ImapEventKind::kStatus &&
        (event.text.find(L"Tab?here") != std::wstring::npos ||
         event.text.find(L"A?BC") != std::wstring::npos))
      ++logged;
  EXPECT_EQ(logged, 2);
  CurrentImapCatalog().Clear();
}

TEST_F(ImapSessionTest, ListRefusalStillSelectsWhenOnlyTheCatalogWasWanted) {
  setup.catalogRefresh = true;
  // Both refusals of N3 are followed by SELECT as N4, so a failed LIST costs the catalogue and not
  // the mail check.
  for (const char* status : {"NO not allowed", "BAD what"}) {
    Dialogue d;
    d.Login().C("N3 LIST \"\" \"*\"").S(std::string("N3 ") + status);
    d.Append(EmptyFolderAfterLogin(4));
    EXPECT_EQ(Receive(d).result, 1) << status;
  }
}

TEST_F(ImapSessionTest, ListLiteralFaults) {
  setup.catalogRefresh = true;
  // Lengths 0 and 4097 are refused on the announcement alone, as no literal bytes follow. The
  // third row has no opening brace, and the last has text between the literal and the end of its
  // line.
  const struct {
    std::string bytes;
    const char* error;
  } rows[] = {
      {"* LIST () \"/\" {0}\r\n", imap_text::kListLiteralSize},
      {"* LIST () \"/\" {4097}\r\n", imap_text::kListLiteralSize},
      {"* LIST () \"/\" 5}\r\n", imap_text::kListLiteral},
      {"* LIST () \"/\" {5}\r\nabcde more\r\n", imap_text::kListLiteralFraming},
  };
  for (const auto& row : rows) {
    Dialogue d;
    d.Login().C("N3 LIST \"\" \"*\"").Raw(row.bytes);
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.error, W(row.error)) << row.bytes;
    EXPECT_LE(session.LiteralCapacity(), 4096u);
  }
}

// Every step answered with NO, BAD or BYE fails with its message and sends nothing more.
TEST_F(ImapSessionTest, EveryStepFailsOnNoBadAndBye) {
  // The dialogue up to (and including) the command of each step.
  const Dialogue greeting = Dialogue().S("* OK ready").C("N1 CAPABILITY");
  // Each dialogue copies the one before it and answers its last command, so each ends with a
  // command still waiting for its reply.
  Dialogue login = greeting;
  login.S("* CAPABILITY IMAP4rev1 UIDPLUS").S("N1 OK").C("N2 LOGIN \"alice\" \"secret\"");
  Dialogue select = login;
  select.S("N2 OK").C("N3 SELECT \"INBOX\"");
  Dialogue search = select;
  search.S("* OK [UIDVALIDITY 5] x").S("N3 OK").C("N4 UID SEARCH ALL");
  Dialogue headers = search;
  headers.S("* SEARCH 1").S("N4 OK").C("N5 UID FETCH 1 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  const struct {
    const char* name;
    const Dialogue* upTo;
    std::string tag;
  } steps[] = {{"capability", &greeting, "N1"},
               {"login", &login, "N2"},
               {"select", &select, "N3"},
               {"search", &search, "N4"},
               {"headers", &headers, "N5"}};
  for (const auto& step : steps) {
    // The BYE is built as a std::string because all elements of the braced list must have the same
    // type.
    for (const std::string& answer :
         {step.tag + " NO no", step.tag + " BAD bad", std::string("* BYE bye")}) {
      Dialogue d = *step.upTo;
      d.S(answer);
      const PlayResult r = Receive(d);
      EXPECT_EQ(r.result, 0) << step.name << ": " << answer;
      EXPECT_EQ(r.error, W(answer[0] == '*' ? imap_text::kServerBye : imap_text::kRejected))
          << step.name << ": " << answer;
      EXPECT_FALSE(session.Finished());
    }
  }
}

TEST_F(ImapSessionTest, ByeAfterLogoutIsIgnored) {
  Dialogue d;
  d.Login().Append(EmptyFolderAfterLogin(3));
  EXPECT_EQ(Receive(d).result, 1);
  Dialogue more;
  more.S("* BYE again");
  // Continue keeps the finished session; beginning a new one would turn this BYE into a refused
  // greeting.
  EXPECT_EQ(Continue(more).result, 1);
}

TEST_F(ImapSessionTest, UntaggedResponsesInAnyOrderAreIgnored) {
  Dialogue d;
  d.S("* OK ready").C("N1 CAPABILITY");
  d.S("* OK [ALERT] hello").S("* CAPABILITY IMAP4rev1 UIDPLUS").S("* 4 EXISTS").S("N1 OK");
  // Only a tagged NO rejects a command. The untagged "* NO warning" is passed over, and so is the
  // repeated UIDVALIDITY in SELECT, because its value stays 5.
  d.C("N2 LOGIN \"alice\" \"secret\"").S("* 2 RECENT").S("* NO warning").S("N2 OK");
  d.C("N3 SELECT \"INBOX\"").S("* OK [UIDNEXT 9] x").S("* FLAGS (\\Seen)");
  d.S("* OK [UIDVALIDITY 5] x").S("* OK [UIDVALIDITY 5] again").S("N3 OK");
  d.C("N4 UID SEARCH ALL").S("* 1 EXPUNGE").S("* SEARCH").S("* 2 EXISTS").S("N4 OK");
  d.C("N5 LOGOUT").S("N5 OK");
  EXPECT_EQ(Receive(d).result, 1);
}

TEST_F(ImapSessionTest, AChangedGenerationWithinOneSelectFails) {
  Dialogue d;
  // The second, different UIDVALIDITY fails at once, before N3 is completed.
  d.Login().C("N3 SELECT \"INBOX\"").S("* OK [UIDVALIDITY 5] x").S("* OK [UIDVALIDITY 6] y");
  EXPECT_EQ(Receive(d).error, W(imap_text::kGenerationChanged));
}

TEST_F(ImapSessionTest, SelectWithoutUidValidityFails) {
  Dialogue d;
  // The identity of a stored message contains the UIDVALIDITY, so SELECT cannot count as
  // successful without one.
  d.Login().C("N3 SELECT \"INBOX\"").S("N3 OK");
  EXPECT_EQ(Receive(d).error, W(imap_text::kNoUidValidity));
}

TEST_F(ImapSessionTest, QuotingOfUserAndFolder) {
  // User and folder are encoded differently: the quote in the user name gets a backslash, while in
  // the folder name ü becomes &APw- and a plain & becomes &-.
  box.User = L"al\"ice";
  box.CurrentFolder = L"Entw\u00fcrfe & co";
  Dialogue d;
  d.S("* OK").C("N1 CAPABILITY").S("N1 OK").C("N2 LOGIN \"al\\\"ice\" \"secret\"").S("N2 OK");
  d.C("N3 SELECT \"Entw&APw-rfe &- co\"");
  EXPECT_EQ(Receive(d).result, 1);
}

TEST_F(ImapSessionTest, PasswordFaultsFailWithoutSendingALogin) {
  SetSecret(box.Pass, L"se\tcret");
  Dialogue d;
  d.S("* OK").C("N1 CAPABILITY").S("N1 OK");
  EXPECT_EQ(Receive(d).error, W(imap_text::kControlCharacter));
  // The one command sent is CAPABILITY; the tab in the password is found before any LOGIN goes
  // out.
  EXPECT_EQ(host.sent.size(), 1u);

  box.Pass.Clear();
  EXPECT_EQ(Receive(d).error, W(imap_text::kPasswordRequired));
  // With the stored password empty, the one in TmpPass is used for the LOGIN.
  SetSecret(box.TmpPass, L"typed");
  Dialogue typed = d;
  typed.C("N2 LOGIN \"alice\" \"typed\"");
  EXPECT_EQ(Receive(typed).result, 1);
}

TEST_F(ImapSessionTest, LoginIsMaskedInTheStatus) {
  Dialogue d;
  d.Login().C("N3 SELECT \"INBOX\"");
  Receive(d);
  for (const ImapEvent& e : host.events)
    EXPECT_EQ(e.text.find(L"secret"), std::wstring::npos) << ToUtf8(e.text);
}

TEST_F(ImapSessionTest, OAuthSendsTheTokenAndAnswersAChallengeEmpty) {
  box.GoogleOAuth = 1;
  box.Server = L"imap.gmail.com";
  setup.xoauth2 = [](std::wstring_view, std::string& out) {
    out = "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2tlbgEB";
    return true;
  };
  Dialogue d;
  d.S("* OK").C("N1 CAPABILITY").S("N1 OK");
  d.C("N2 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2tlbgEB");
  // The challenge is answered with an empty line, which lets the server finish N2 with its NO; the
  // run then fails as any rejected command does.
  d.S("+ eyJzdGF0dXMiOiI0MDEifQ==").C("").S("N2 NO auth failed");
  EXPECT_EQ(Receive(d).error, W(imap_text::kRejected));
  for (const ImapEvent& e : host.events) EXPECT_EQ(e.text.find(L"dXNlcj"), std::wstring::npos);
}

TEST_F(ImapSessionTest, OAuthRefusedWithoutTokenOrOnAnotherHost) {
  box.GoogleOAuth = 1;
  // The first run has a token but not the Gmail host, the second has the host but a callback that
  // returns false. Both end in the same message.
  setup.xoauth2 = [](std::wstring_view, std::string& out) {
    out = "token";
    return true;
  };
  Dialogue d;
  d.S("* OK").C("N1 CAPABILITY").S("N1 OK");
  EXPECT_EQ(Receive(d).error, W(imap_text::kOAuthUnavailable));  // not the Gmail host
  box.Server = L"IMAP.GMAIL.COM";
  setup.xoauth2 = [](std::wstring_view, std::string&) { return false; };
  EXPECT_EQ(Receive(d).error, W(imap_text::kOAuthUnavailable));
}

TEST_F(ImapSessionTest, ASendFailureFails) {
  host.failSendAt = 1;
  Dialogue d;
  d.S("* OK").C("N1 CAPABILITY").S("N1 OK");
  EXPECT_EQ(Receive(d).error, W(imap_text::kCannotSend));
}

TEST_F(ImapSessionTest, AChangedAccountStoresNothing) {
  Dialogue d;
  d.S("* OK").C("N1 CAPABILITY");
  EXPECT_EQ(Receive(d).result, 1);
  // The session is tied to what it began with. A changed user name, another MailBox object and a
  // call to the execute entry point during a receive run are each refused with the same message.
  box.User = L"bob";
  EXPECT_EQ(Continue(Dialogue().S("N1 OK")).error, W(imap_text::kBindingChanged));
  box.User = L"alice";
  MailBox other;
  std::wstring error;
  const std::string ok = "N1 OK\r\n";
  EXPECT_EQ(ImapReceiveData(session, host, ok.data(), ok.size(), error, other, true), 0);
  EXPECT_EQ(error, W(imap_text::kBindingChanged));
  EXPECT_EQ(ImapExecuteData(session, host, ok.data(), ok.size(), error, box, true), 0);
  EXPECT_EQ(error, W(imap_text::kBindingChanged));
}

TEST_F(ImapSessionTest, UnexpectedLiteralsAreRefused) {
  Dialogue d;
  // The {5} at the end of the line announces a literal, which SELECT has no use for, so it is
  // refused before any of its bytes arrive.
  d.Login().C("N3 SELECT \"INBOX\"").S("* OK [UIDVALIDITY 5] x {5}");
  EXPECT_EQ(Receive(d).error, W(imap_text::kBadLiteral));
}

// A server that keeps talking (endless alerts) is cut off after the untagged responses one
// command may bring, with the time-out message.
TEST_F(ImapSessionTest, EndlessUntaggedResponsesEndInTheTimeOut) {
  for (size_t extra : {size_t{0}, size_t{1}}) {
    Dialogue d;
    d.Login().C("N3 SELECT \"INBOX\"");
    std::string flood;
    for (size_t i = 0; i < kImapUntaggedAllowance + extra; ++i) flood += "* OK [ALERT] again\r\n";
    d.Raw(flood);
    const PlayResult r = Receive(d);
    EXPECT_EQ(r.result, extra ? 0 : 1);
    if (extra) {
      EXPECT_EQ(r.error, L"\u30bf\u30a4\u30e0\u30a2\u30a6\u30c8\u3057\u307e\u3057\u305f");
    }
  }
}

}  // namespace
}  // namespace velmo::imaptest
