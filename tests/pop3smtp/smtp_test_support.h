#pragma once
// A scripted SMTP server for the session without I/O: a host that records every send and
// event, feeds the body out in limited portions, and a fixture with one account and the
// send box.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/box_list.h"
#include "pop3smtp/smtp_session.h"

namespace velmo::test {

// Sets (or with null clears) a secret from a test literal.
void AssignSecret(SecretText& target, const wchar_t* value);

class SmtpRecordingHost : public SmtpHost {
 public:
  bool Send(std::string_view bytes) override {
    if (failSends) return false;
    sends.emplace_back(bytes);
    wire.append(bytes);
    return true;
  }
  int SendSome(const char* data, int length) override {
    EXPECT_LE(length, 4096);
    if (dropAfter >= 0 && static_cast<long long>(bodyBytes) >= dropAfter) return -1;
    const int n = std::min(length, budget);
    budget -= n;
    pieces.push_back(n);
    wire.append(data, static_cast<size_t>(n));
    bodyBytes += static_cast<size_t>(n);
    return n;
  }
  int SendKept() override {
    if (kept <= 0) return 1;
    --kept;
    return 0;
  }
  bool StartTls(std::wstring& error) override {
    ++tlsStarts;
    if (!tlsError.empty()) {
      error = tlsError;
      return false;
    }
    tls = true;
    return true;
  }
  bool TlsRunning() const override { return tls; }
  bool WatchWrites(bool on) override {
    watching = on;
    return true;
  }
  void OnEvent(const SmtpEvent& event) override {
    events.push_back(event);
    if (event.kind == SmtpEventKind::kStatus) statuses.push_back(event.text);
  }
  int Count(SmtpEventKind kind) const {
    int n = 0;
    for (const SmtpEvent& e : events) n += e.kind == kind;
    return n;
  }
  // The sends after the first `from`, without their CR LF (single-line commands).
  std::vector<std::string> Commands(size_t from = 0) const {
    std::vector<std::string> out;
    for (size_t i = from; i < sends.size(); ++i) {
      std::string s = sends[i];
      if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
      out.push_back(s);
    }
    return out;
  }

  std::vector<std::string> sends;
  std::string wire;  // every byte in order, commands, header and body
  std::vector<int> pieces;
  std::vector<SmtpEvent> events;
  std::vector<std::wstring> statuses;
  size_t bodyBytes = 0;
  int budget = 1 << 30;      // body bytes the socket takes before it would block
  long long dropAfter = -1;  // SendSome fails once this many body bytes went out
  int kept = 0;              // SendKept reports bytes left this many times
  bool tls = false;
  bool failSends = false;
  std::wstring tlsError;
  int tlsStarts = 0;
  bool watching = false;
};

class SmtpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitBoxList(boxes));
    account = AddAccount(boxes, false);
    other = AddAccount(boxes, false);
    MailBox& a = Account();
    a.Name = L"Main";
    a.MailAddress = L"me@example.jp";
    a.UserName = L"Me";
    a.SmtpServer = L"smtp.example.jp";
    a.User = L"me";
    AssignSecret(a.Pass, L"secret");
    boxes.Box(other)->Name = L"Other";
    boxes.Box(other)->MailAddress = L"other@example.jp";
  }

  MailBox& Account() { return *boxes.Box(account); }

  MailItem* AddOutgoing(const wchar_t* to, const wchar_t* accountName = L"Main",
                        const wchar_t* cc = nullptr, const wchar_t* bcc = nullptr) {
    auto item = std::make_unique<MailItem>();
    if (to) item->To = to;
    if (cc) item->Cc = cc;
    if (bcc) item->Bcc = bcc;
    item->Subject = L"Hello";
    item->BoxName = accountName;
    item->Body = "line one\r\n..dot\r\n";
    item->HeadCharset = L"UTF-8";
    item->HeadEncoding = 2;
    item->BodyCharset = L"US-ASCII";
    item->BodyEncoding = 0;
    item->Mark = kItemSendMark;
    MailItem* raw = item.get();
    EXPECT_TRUE(AppendItem(boxes.SendBox(), std::move(item)));
    return raw;
  }

  bool Begin(MailItem* item, SmtpContinuation c = SmtpContinuation::kThisOneOnly) {
    return session.Begin(boxes, account, item, c, setup, error);
  }

  // Feeds one server line; returns the session's answer.
  int S(const std::string& line) { return session.OnLine(host, line, error); }
  // Feeds a line and expects exactly these commands in answer.
  void Expect(const std::string& line, const std::vector<std::string>& commands) {
    const size_t before = host.sends.size();
    EXPECT_EQ(S(line), 1) << line << " / " << std::string(error.begin(), error.end());
    EXPECT_EQ(host.Commands(before), commands) << "after " << line;
  }
  // Write events until the body is out (bounded).
  void Pump() {
    for (int i = 0; i < 100000 && session.State() == kSmtpBody; ++i) {
      host.budget = 1500;
      ASSERT_EQ(session.OnWriteReady(host, error), 1);
    }
  }

  BoxList boxes;
  int account = -1;
  int other = -1;
  SmtpSessionSetup setup;
  SecretText lastEntered;  // the password dialog's last entry
  SmtpSession session;
  SmtpRecordingHost host;
  std::wstring error;
};

}  // namespace velmo::test
