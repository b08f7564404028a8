#include "pop3smtp/smtp_session.h"

#include <gtest/gtest.h>

#include "mime/codepage.h"
#include "pop3smtp/smtp_messages.h"
#include "smtp_test_support.h"

namespace velmo::test {
namespace {

class Smtp : public SmtpFixture {
 protected:
  // From the answer to RSET to DATA accepted (to@x.jp is the only recipient).
  void SendOneMessageStart(const std::string& to) {
    // Each line pairs the reply to the previous command with the command it brings out: this 250
    // answers RSET, and MAIL FROM follows.
    Expect("250 ok", {"MAIL FROM:<me@example.jp>"});
    Expect("250 ok", {"RCPT TO:<" + to + "@x.jp>"});
    Expect("250 ok", {"DATA"});
    // Fed through S, not Expect, because the session answers 354 with the whole header instead of
    // a one-line command. A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(S("354 go"), 1);
  }
  void SendOneMessage(const std::string& to) {
    SendOneMessageStart(to);
    Pump();
    // The state follows from the continuation, not from the items left: a kAllOfAccount run
    // reaches kSmtpEndMore even after its last item. A kThisOneOnly run ends in kSmtpEndOnly, so
    // this helper does not suit it.
    EXPECT_EQ(session.State(), kSmtpEndMore);
  }
};

TEST_F(Smtp, WholeDialogueWithEveryRecipientKindAndTheBodyInPieces) {
  Account().MyAddr2Bcc = 1;
  MailItem* item = AddOutgoing(L"A <a@x.jp>, b@x.jp", L"Main", L"c@x.jp", L"d@x.jp");
  std::string big(20000, 'x');
  // 12 + 20000 + 2 = 20014 bytes, the number the last status must show. The two leading dots must
  // reach the wire as they are: the session neither adds nor removes one.
  item->Body = "..dot line\r\n" + big + "\r\n";
  ASSERT_TRUE(Begin(item));
  Expect("220 hello", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  Expect("250 ok", {"MAIL FROM:<me@example.jp>"});
  Expect("250 ok", {"RCPT TO:<a@x.jp>"});
  Expect("250 ok", {"RCPT TO:<b@x.jp>"});
  Expect("250 ok", {"RCPT TO:<c@x.jp>"});
  Expect("250 ok", {"RCPT TO:<d@x.jp>"});
  Expect("250 ok", {"RCPT TO:<me@example.jp>"});  // the self-copy comes last
  Expect("250 ok", {"DATA"});
  // Remembers where the header will land in `sends`; it must go out as exactly one Send.
  const size_t headerAt = host.sends.size();
  ASSERT_EQ(S("354 go ahead"), 1);
  ASSERT_EQ(host.sends.size(), headerAt + 1);
  const std::string header = host.sends[headerAt];
  EXPECT_TRUE(header.starts_with("From: Me <me@example.jp>\r\nTo: A <a@x.jp>, b@x.jp\r\n"));
  EXPECT_NE(header.find("\r\nCc: c@x.jp\r\n"), std::string::npos);
  // The Bcc recipient and the self-copy got their RCPT TO above, but the header must not reveal
  // them to the others.
  EXPECT_EQ(header.find("Bcc"), std::string::npos);
  EXPECT_TRUE(header.ends_with("\r\n\r\n"));
  EXPECT_TRUE(host.watching);
  Pump();
  // Watching has to end with the body, or write events would keep coming with nothing left to
  // send.
  EXPECT_FALSE(host.watching);
  EXPECT_EQ(session.State(), kSmtpEndOnly);
  EXPECT_TRUE(host.wire.ends_with(header + item->Body.value() + "\r\n.\r\n"));
  EXPECT_GT(host.pieces.size(), 10u);    // 1500 bytes per write event
  EXPECT_EQ(item->Mark, kItemSendMark);  // not yet: the server has not accepted it
  // Acceptance of the data settles the item: it is marked and the save event raised while QUIT is
  // only just sent. The 221 fed later changes nothing about the success.
  Expect("250 queued", {"QUIT"});
  EXPECT_EQ(item->Status, kItemSent);
  EXPECT_EQ(item->Mark, kItemSent);
  EXPECT_EQ(host.Count(SmtpEventKind::kSaveSendBox), 1);
  EXPECT_TRUE(session.Finished());
  EXPECT_EQ(*item->From, L"Me <me@example.jp>");
  EXPECT_TRUE(item->MessageId && item->MessageId->ends_with(L".me@example.jp>"));
  EXPECT_EQ(S("221 bye"), 1);
  EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), L"本文送信中..."),
            host.statuses.end());
  EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), L"20014 バイト送信"),
            host.statuses.end());
}

TEST_F(Smtp, OnlyCcOrOnlyBccStillSends) {
  MailItem* cc = AddOutgoing(nullptr, L"Main", L"c@x.jp");
  ASSERT_TRUE(Begin(cc));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  Expect("250 ok", {"MAIL FROM:<me@example.jp>"});
  Expect("250 ok", {"RCPT TO:<c@x.jp>"});
  Expect("250 ok", {"DATA"});

  MailItem* none = AddOutgoing(nullptr);
  // A null and an empty To count alike as no recipient. Begin itself refuses, so no server line is
  // needed to see the error.
  none->To = L"";
  EXPECT_FALSE(Begin(none));
  EXPECT_EQ(error, smtp_text::kNoRecipients);
}

struct FailureCase {
  size_t step;  // the reply that fails, counted from the greeting
  const char* reply;
  std::wstring message;  // the whole expected text
};

TEST_F(Smtp, EachStateFailsWithItsMessageQuitAndTheSendError) {
  // Greeting, HELO, RSET, MAIL, RCPT, DATA, end of data.
  const std::vector<std::string> good = {"220 hi", "250 ok", "250 ok",
                                         "250 ok", "250 ok", "354 go"};
  const FailureCase cases[] = {
      {0, "554 no", std::wstring(smtp_text::kBadReply) + L"554 no"},
      {1, "501 bad helo", std::wstring(smtp_text::kHeloFailed) + L"501 bad helo"},
      {2, "500 what", std::wstring(smtp_text::kRsetFailed) + L"500 what"},
      {3, "553 sender", std::wstring(smtp_text::kMailFromFailed) + L"553 sender"},
      {4, "550 no such user", std::wstring(smtp_text::kRcptToFailed) + L"550 no such user"},
      {5, "554 no data", std::wstring(smtp_text::kDataFailed) + L"554 no data"},
      {6, "552 too big", std::wstring(smtp_text::kMailFailed) + L"552 too big"},
      {0, "xyz", std::wstring(smtp_text::kBadReply) + L"xyz"},  // no number counts as 400
  };
  // A step of 4 feeds good[0] to good[3], and the failing reply then answers RCPT TO. A step of 6
  // feeds all six, and the reply answers the end of the data.
  for (const FailureCase& c : cases) {
    SmtpRecordingHost fresh;
    // A fresh host for each case, or the QUIT found by back() could be an earlier case's. Session
    // and send box carry over: Begin must restart a failed session, and the failed items stay in
    // the box.
    host = fresh;
    MailItem* item = AddOutgoing(L"a@x.jp");
    ASSERT_TRUE(Begin(item));
    for (size_t i = 0; i < c.step; ++i) {
      ASSERT_EQ(S(good[i]), 1) << c.reply;
      // The reply to the end of the data belongs after the body, so the body has to go out first.
      if (good[i] == "354 go") Pump();
    }
    EXPECT_EQ(S(c.reply), 0) << c.reply;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(host.Commands().back(), "QUIT") << c.reply;
    EXPECT_EQ(item->Status, kItemSendError);
    EXPECT_EQ(item->Mark, kItemSendError);
    EXPECT_EQ(host.Count(SmtpEventKind::kSaveSendBox), 0);
    // Finished stands for success only; a failed session has sent QUIT but does not report it.
    EXPECT_FALSE(session.Finished());
  }
}

TEST_F(Smtp, ErrorTextsAreCutAndCleaned) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  ASSERT_TRUE(Begin(item));
  EXPECT_EQ(S("554 tab\there " + std::string(400, 'z')), 0);
  // The reply alone has 413 characters. The limit holds for the whole text, the session's own
  // words included.
  EXPECT_EQ(error.size(), 255u);
  EXPECT_EQ(error.find(L'\t'), std::wstring::npos);
  EXPECT_NE(error.find(L"tab here"), std::wstring::npos);
}

TEST_F(Smtp, MarkedItemsOfOneAccountShareTheConnection) {
  MailItem* a1 = AddOutgoing(L"one@x.jp");
  MailItem* b = AddOutgoing(L"b@x.jp", L"Other");
  MailItem* a2 = AddOutgoing(L"two@x.jp", L"main");  // account names ignore case
  MailItem* a3 = AddOutgoing(L"three@x.jp");
  ASSERT_TRUE(Begin(a1, SmtpContinuation::kAllOfAccount));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  for (const char* to : {"one", "two"}) {
    SendOneMessage(to);
    Expect("250 queued", {"RSET"});
  }
  // Outside the loop because its acceptance brings QUIT instead of another RSET: no marked item of
  // this account is left.
  SendOneMessage("three");
  Expect("250 queued", {"QUIT"});
  for (MailItem* sent : {a1, a2, a3}) EXPECT_EQ(sent->Mark, kItemSent);
  EXPECT_EQ(b->Mark, kItemSendMark);
  EXPECT_EQ(session.SentCount(), 3);
  EXPECT_EQ(host.Count(SmtpEventKind::kSaveSendBox), 3);
  EXPECT_TRUE(session.Finished());
}

TEST_F(Smtp, ConnectionDroppedDuringTheBodyLeavesTheSendError) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  item->Body = std::string(50000, 'y');
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  host.budget = 5000;
  SendOneMessageStart("a");
  ASSERT_EQ(session.OnWriteReady(host, error), 1);  // would block after 5000 bytes
  EXPECT_EQ(session.State(), kSmtpBody);
  // The server closes: the shell ends the session.
  EXPECT_EQ(session.MarkTransferFailed(host), item);
  // MarkTransferFailed returned the item in transfer and has already put the send error on it.
  EXPECT_EQ(item->Status, kItemSendError);
  EXPECT_EQ(item->Mark, kItemSendError);
  EXPECT_EQ(session.SentCount(), 0);
  EXPECT_EQ(host.Count(SmtpEventKind::kSaveSendBox), 0);

  // A send error while pumping fails the item at once.
  MailItem* second = AddOutgoing(L"b@x.jp");
  second->Body = std::string(50000, 'y');
  host = SmtpRecordingHost();
  // Two pieces of 4096 bytes pass; at the third call 8192 bytes are out and SendSome returns -1,
  // so the third event ends the loop with 0.
  host.dropAfter = 8192;
  ASSERT_TRUE(Begin(second));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  SendOneMessageStart("b");
  int result = 1;
  for (int events = 0; events < 10 && result == 1; ++events)
    result = session.OnWriteReady(host, error);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(host.bodyBytes, 8192u);
  EXPECT_EQ(error, smtp_text::kSendFailed);
  EXPECT_EQ(second->Mark, kItemSendError);
  EXPECT_EQ(session.MarkTransferFailed(host), nullptr);  // already marked
}

// One write event sends at most one piece, so that the server's lines and the user's stop
// are handled between pieces; what the transport kept must be out before the message ends.
TEST_F(Smtp, OnePiecePerWriteEventAndKeptBytesGoFirst) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  std::string body;
  for (int i = 0; i < 200; ++i) body += std::string(49, 'b') + "\r\n";
  item->Body = body;
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  SendOneMessageStart("a");
  const size_t bodyAt = host.wire.size();
  std::vector<size_t> perEvent;
  host.kept = 2;  // the transport still holds records after the last piece, twice
  for (int events = 0; events < 20 && session.State() == kSmtpBody; ++events) {
    const size_t before = host.pieces.size();
    ASSERT_EQ(session.OnWriteReady(host, error), 1);
    perEvent.push_back(host.pieces.size() - before);
    EXPECT_TRUE(host.watching || session.State() != kSmtpBody);
  }
  // Three body pieces (4096, 4096, the rest with the terminator), then two waits for the
  // kept bytes.
  EXPECT_EQ(perEvent, (std::vector<size_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ(host.pieces, (std::vector<int>{4096, 4096, 10200 - 8192 + 5}));
  EXPECT_EQ(session.State(), kSmtpEndOnly);
  EXPECT_FALSE(host.watching);
  EXPECT_EQ(host.wire.substr(bodyAt), body + "\r\n.\r\n");

  // A refusal that arrives between two pieces ends the message with the server's words.
  MailItem* second = AddOutgoing(L"b@x.jp");
  second->Body = body + body;
  host = SmtpRecordingHost();
  ASSERT_TRUE(Begin(second));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  SendOneMessageStart("b");
  ASSERT_EQ(session.OnWriteReady(host, error), 1);
  EXPECT_EQ(S("552 5.3.4 message too big"), 0);
  EXPECT_EQ(error, std::wstring(smtp_text::kMailFailed) + L"552 5.3.4 message too big");
  EXPECT_EQ(host.bodyBytes, 4096u);
  EXPECT_EQ(second->Mark, kItemSendError);
}

TEST_F(Smtp, NextItemWithoutRecipientFailsOnlyThatItem) {
  MailItem* first = AddOutgoing(L"a@x.jp");
  MailItem* empty = AddOutgoing(L"");
  ASSERT_TRUE(Begin(first, SmtpContinuation::kAllOfAccount));
  Expect("220 hi", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  SendOneMessage("a");
  // The 250 accepts the first message, yet the answer is 0: the session moves on to the next
  // marked item within the same call and finds no recipient. The first item keeps its sent mark.
  EXPECT_EQ(S("250 queued"), 0);
  EXPECT_EQ(error, smtp_text::kNoRecipients);
  EXPECT_EQ(first->Mark, kItemSent);
  EXPECT_EQ(empty->Mark, kItemSendError);
}

// Every line restarts the time-out, so a reply of endless continuation lines would hold the
// session for ever: one reply may be only so long, in any state.
TEST_F(Smtp, EndlessReplyEndsTheSessionAsTimedOut) {
  setup.options.ESMTP = 1;
  for (bool afterQuit : {false, true}) {
    SCOPED_TRACE(afterQuit);
    SmtpRecordingHost fresh;
    host = fresh;
    MailItem* item = AddOutgoing(L"a@x.jp");
    ASSERT_TRUE(Begin(item));
    Expect("220 hi", {"EHLO example.jp"});
    if (afterQuit) {
      Expect("250 ok", {"RSET"});
      Expect("250 ok", {"MAIL FROM:<me@example.jp>"});
      Expect("250 ok", {"RCPT TO:<a@x.jp>"});
      Expect("250 ok", {"DATA"});
      ASSERT_EQ(S("354 go"), 1);
      Pump();
      Expect("250 queued", {"QUIT"});
    }
    Expect("250-" + std::string(100, 'x'), {});  // a long reply is fine
    int answer = 1;
    for (int i = 0; i < 100000 && answer == 1; ++i) answer = S("250-" + std::string(100, 'x'));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(error, smtp_text::kTimedOut);
    EXPECT_EQ(item->Mark, afterQuit ? kItemSent : kItemSendError);
  }
}

// RFC 6152: an 8-bit message says so on MAIL FROM, to a server that announced 8BITMIME.
TEST_F(Smtp, EightBitBodyIsDeclaredWhereTheServerAnnouncedIt) {
  struct Case {
    const char* body;
    std::vector<std::string> ehlo;
    std::string mailFrom;
  };
  const Case cases[] = {
      {"caf\xC3\xA9\r\n",
       {"250-smtp.example.jp", "250 8BITMIME"},
       "MAIL FROM:<me@example.jp> BODY=8BITMIME"},
      {"caf\xC3\xA9\r\n",
       {"250-8bitmime", "250 SIZE 1000"},
       "MAIL FROM:<me@example.jp> BODY=8BITMIME"},
      {"cafe\r\n", {"250-smtp.example.jp", "250 8BITMIME"}, "MAIL FROM:<me@example.jp>"},
      {"caf\xC3\xA9\r\n", {"250-smtp.example.jp", "250 SIZE 1000"}, "MAIL FROM:<me@example.jp>"},
  };
  setup.options.ESMTP = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailFrom + " " + c.ehlo.back());
    SmtpRecordingHost fresh;
    host = fresh;
    MailItem* item = AddOutgoing(L"a@x.jp");
    item->Body = c.body;
    item->BodyCharset = L"UTF-8";
    item->BodyEncoding = 0;
    ASSERT_TRUE(Begin(item));
    Expect("220 hi", {"EHLO example.jp"});
    for (size_t i = 0; i + 1 < c.ehlo.size(); ++i) Expect(c.ehlo[i], {});
    Expect(c.ehlo.back(), {"RSET"});
    Expect("250 ok", {c.mailFrom});
    Expect("250 ok", {"RCPT TO:<a@x.jp>"});
    Expect("250 ok", {"DATA"});
    ASSERT_EQ(S("354 go"), 1);
    Pump();
    EXPECT_NE(host.wire.find(c.body), std::string::npos);
  }
}

// RFC 2920: to a server that announced PIPELINING, RSET, MAIL FROM, every RCPT TO and DATA go
// out in one write per message; the replies are then taken in that order.
class SmtpPipelining : public Smtp {
 protected:
  void SetUp() override {
    Smtp::SetUp();
    setup.options.ESMTP = 1;
  }
  // Greeting and an EHLO reply announcing PIPELINING; the first group goes out.
  void Greet(const std::string& group) {
    Expect("220 hi", {"EHLO example.jp"});
    Expect("250-smtp.example.jp", {});
    Expect("250-PIPELINING", {});
    const size_t before = host.sends.size();
    ASSERT_EQ(S("250 8BITMIME"), 1);
    ASSERT_EQ(host.sends.size(), before + 1);
    EXPECT_EQ(host.sends.back(), group);
  }
  // The replies of a group of `recipients` RCPT TO: nothing is sent until DATA is accepted.
  void Accept(int recipients) {
    for (int i = 0; i < 2 + recipients; ++i) Expect("250 ok", {});
    const size_t before = host.sends.size();
    ASSERT_EQ(S("354 go"), 1);
    ASSERT_EQ(host.sends.size(), before + 1);  // the header
    Pump();
  }
};

TEST_F(SmtpPipelining, EachMessageIsOneGroupOnTheSharedConnection) {
  MailItem* first = AddOutgoing(L"a@x.jp, b@x.jp", L"Main", L"c@x.jp");
  MailItem* second = AddOutgoing(L"d@x.jp");
  ASSERT_TRUE(Begin(first, SmtpContinuation::kAllOfAccount));
  Greet(
      "RSET\r\nMAIL FROM:<me@example.jp>\r\nRCPT TO:<a@x.jp>\r\nRCPT TO:<b@x.jp>\r\n"
      "RCPT TO:<c@x.jp>\r\nDATA\r\n");
  Accept(3);
  EXPECT_EQ(session.State(), kSmtpEndMore);
  const size_t before = host.sends.size();
  ASSERT_EQ(S("250 queued"), 1);
  EXPECT_EQ(
      host.Commands(before),
      (std::vector<std::string>{"RSET\r\nMAIL FROM:<me@example.jp>\r\nRCPT TO:<d@x.jp>\r\nDATA"}));
  EXPECT_EQ(first->Mark, kItemSent);
  Accept(1);
  Expect("250 queued", {"QUIT"});
  EXPECT_EQ(second->Mark, kItemSent);
  EXPECT_EQ(session.SentCount(), 2);
  EXPECT_TRUE(session.Finished());
  EXPECT_NE(host.wire.find("\r\n.\r\nRSET\r\n"), std::string::npos);
}

// The first refusal inside a group fails the message with that reply's words; what the
// server answers to the rest of the group is not read.
TEST_F(SmtpPipelining, FirstRefusalInTheGroupFailsTheMessage) {
  struct Case {
    std::vector<std::string> replies;  // after the EHLO reply; the last one fails
    std::wstring message;
  };
  const Case cases[] = {
      {{"500 no reset"}, std::wstring(smtp_text::kRsetFailed) + L"500 no reset"},
      {{"250 ok", "553 sender"}, std::wstring(smtp_text::kMailFromFailed) + L"553 sender"},
      {{"250 ok", "250 ok", "550 no a"}, std::wstring(smtp_text::kRcptToFailed) + L"550 no a"},
      {{"250 ok", "250 ok", "250 ok", "550 no b"},
       std::wstring(smtp_text::kRcptToFailed) + L"550 no b"},
      {{"250 ok", "250 ok", "250 ok", "250 ok", "554 no valid recipients"},
       std::wstring(smtp_text::kDataFailed) + L"554 no valid recipients"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies.back());
    SmtpRecordingHost fresh;
    host = fresh;
    MailItem* item = AddOutgoing(L"a@x.jp, b@x.jp");
    ASSERT_TRUE(Begin(item));
    Greet("RSET\r\nMAIL FROM:<me@example.jp>\r\nRCPT TO:<a@x.jp>\r\nRCPT TO:<b@x.jp>\r\nDATA\r\n");
    for (size_t i = 0; i + 1 < c.replies.size(); ++i) Expect(c.replies[i], {});
    EXPECT_EQ(S(c.replies.back()), 0);
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(host.Commands().back(), "QUIT");
    EXPECT_EQ(host.wire.find("From: "), std::string::npos);  // no header went out
    EXPECT_EQ(item->Mark, kItemSendError);
    EXPECT_EQ(host.Count(SmtpEventKind::kSaveSendBox), 0);
  }
}

// Lists that name no usable address send no RCPT TO: the server's answer to DATA decides, as
// without a group.
TEST_F(SmtpPipelining, GroupWithoutRecipientTakesTheDataReply) {
  MailItem* item = AddOutgoing(L"<>");
  ASSERT_TRUE(Begin(item));
  Greet("RSET\r\nMAIL FROM:<me@example.jp>\r\nDATA\r\n");
  Expect("250 ok", {});
  Expect("250 ok", {});
  EXPECT_EQ(S("503 no recipients"), 0);
  EXPECT_EQ(error, std::wstring(smtp_text::kDataFailed) + L"503 no recipients");
}

// A server that refused EHLO is greeted with HELO: no group follows its EHLO answer.
TEST_F(SmtpPipelining, NoGroupAfterHelo) {
  MailItem* item = AddOutgoing(L"a@x.jp");
  ASSERT_TRUE(Begin(item));
  Expect("220 hi", {"EHLO example.jp"});
  Expect("502-PIPELINING", {});
  Expect("502 unknown", {"HELO example.jp"});
  Expect("250 ok", {"RSET"});
  SendOneMessageStart("a");
}

}  // namespace
}  // namespace velmo::test
