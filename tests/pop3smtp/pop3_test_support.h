#pragma once
// A scripted POP3 server for the session without I/O: dialogues of server lines ("S") and
// the client lines ("C") expected after them, a host that records what the session sends
// and reports, and small message and box builders.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "pop3smtp/pop3_session.h"

namespace velmo::pop3test {

class RecordingHost : public Pop3Host {
 public:
  // One write may carry several commands; each is recorded as a line of its own.
  bool Send(std::string_view bytes) override {
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < bytes.size();) {
      const size_t end = bytes.find("\r\n", pos);
      EXPECT_NE(end, std::string_view::npos) << bytes;
      if (end == std::string_view::npos) break;
      lines.emplace_back(bytes.substr(pos, end - pos));
      pos = end + 2;
    }
    if (failSendAt >= 0 && static_cast<size_t>(failSendAt) < sent.size() + lines.size()) {
      failSendAt = -1;
      return false;
    }
    sent.insert(sent.end(), lines.begin(), lines.end());
    ++writes;
    return true;
  }
  bool StartTls(std::wstring& error) override {
    ++tlsStarts;
    if (!tlsError.empty()) error = tlsError;
    return tlsError.empty();
  }
  void OnEvent(const Pop3Event& event) override {
    events.push_back(event);
    if (event.kind == Pop3EventKind::kStatus) statuses.push_back(event.text);
  }

  int Count(Pop3EventKind kind) const {
    int n = 0;
    for (const Pop3Event& e : events) n += e.kind == kind;
    return n;
  }

  std::vector<std::string> sent;
  std::vector<Pop3Event> events;
  std::vector<std::wstring> statuses;
  std::wstring tlsError;  // non-empty: the handshake fails with it
  int tlsStarts = 0;
  int failSendAt = -1;  // index of the command whose send fails
  int writes = 0;       // Send calls that succeeded
};

// One side's line in a dialogue.
struct Turn {
  bool server;
  std::string line;
};

class Dialogue {
 public:
  Dialogue& S(std::string line) {
    turns.push_back({true, std::move(line)});
    return *this;
  }
  Dialogue& C(std::string line) {
    turns.push_back({false, std::move(line)});
    return *this;
  }
  // The server's lines of a multi-line reply: "+OK", the text's lines, ".".
  Dialogue& Multi(const std::string& text, const std::string& first = "+OK");
  // Greeting, USER alice, PASS secret.
  Dialogue& Login();
  Dialogue& Append(const Dialogue& other) {
    turns.insert(turns.end(), other.turns.begin(), other.turns.end());
    return *this;
  }

  std::vector<Turn> turns;
};

// Out of line: GCC 12 warns falsely about the moved-from temporary of an inline assignment.
void SetSecret(SecretText& field, const wchar_t* text);

// A message whose identity is "<mN@velmo.test>"; `bodyLines` numbered lines follow.
std::string MessageText(int n, int bodyLines = 2, const std::string& extraHeader = "");
std::wstring MessageId(int n);
// An item as a check leaves it: number, identity, UIDL "uN" (none when uidl is false).
std::unique_ptr<MailItem> ListedItem(int no, int n, bool uidl = true, int mark = kItemNone);

struct PlayResult {
  int result = 1;
  std::wstring error;
};

// A POP3 server that answers whatever the session sent, oldest command first, and only once
// the session has nothing more to send: commands a session sends ahead pile up.
struct ServerModel {
  std::vector<std::string> messages;  // message n is messages[n - 1]
  bool capa = true;                   // CAPA is known
  bool pipelining = true;             // and names PIPELINING
  std::set<int> uidlGaps;             // numbers missing from the UIDL listing
  long long listSize = -1;            // size every LIST reports; -1: the true size
  bool noTop = false;                 // TOP is refused
  std::string refuse;                 // this command gets "-ERR failed"
  std::string dropIn;                 // the connection is lost halfway through this reply
};

struct ServeResult {
  int result = 1;
  std::wstring error;
  std::vector<std::string> commands;  // as sent, in order
  size_t mostUnanswered = 0;          // commands sent and not yet answered, at most
  bool dropped = false;
  bool quitAnsweredEarly = false;  // the session took a reply for the answer to its QUIT
};

class Pop3Fixture : public ::testing::Test {
 protected:
  Pop3Fixture();

  // Feeds the server lines to the handler of the mode and checks the client lines in order;
  // afterwards no command may be left unchecked.
  PlayResult Play(Pop3Mode mode, const Dialogue& dialogue);
  PlayResult Check(const Dialogue& d) { return Play(Pop3Mode::kCheck, d); }
  PlayResult Exec(const Dialogue& d) { return Play(Pop3Mode::kExecute, d); }
  // Continues the session already begun by Play with more lines.
  PlayResult Continue(const Dialogue& dialogue);

  // A whole session against the model; stopAfterLines > 0: the stop command once that many
  // server lines were handled; afterLine runs after each line (the user acting meanwhile).
  ServeResult Serve(const ServerModel& model, int stopAfterLines = 0,
                    Pop3Mode mode = Pop3Mode::kCheck, std::function<void()> afterLine = {});
  // Everything a check leaves in the box, one line per item, for comparing two runs.
  std::string BoxSummary() const;

  // The box holds items numbered 1..count for messages 1..count; LastNo = count.
  void FillBox(int count, bool uidl = true);
  std::vector<int> Numbers() const;

  MailBox box;
  MailBox saveBox;
  SecretText lastEntered;
  Pop3SessionSetup setup;
  Pop3Session session;
  RecordingHost host;
  bool shown = true;

 private:
  size_t checked_ = 0;
  Pop3Mode mode_ = Pop3Mode::kCheck;
};

}  // namespace velmo::pop3test
