#pragma once
// A scripted IMAP server for the session without I/O: dialogues of server bytes ("S", CR LF
// added; "Raw" as given) and the client lines ("C") expected after them, a host that records
// what the session sends and reports, and builders for messages and cached items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "imap/imap_session.h"

namespace velmo::imaptest {

class RecordingHost : public ImapHost {
 public:
  bool Send(std::string_view bytes) override;
  void OnEvent(const ImapEvent& event) override;
  int Count(ImapEventKind kind) const;

  std::vector<std::string> sent;
  std::vector<ImapEvent> events;
  int failSendAt = -1;  // index of the command whose send fails
};

struct Turn {
  bool server;
  std::string bytes;
};

class Dialogue {
 public:
  Dialogue& S(const std::string& line) { return Raw(line + "\r\n"); }
  Dialogue& Raw(std::string bytes);
  Dialogue& C(std::string line);
  // A FETCH response whose literal is the text.
  Dialogue& FetchLiteral(int seq, const std::string& items, const std::string& section,
                         const std::string& text);
  // Greeting with UIDPLUS, CAPABILITY, LOGIN of alice (tags N1, N2).
  Dialogue& Login(bool uidPlus = true);
  // SELECT of INBOX with the generation and next UID (tag Nn).
  Dialogue& Select(int tag, unsigned validity, unsigned next, const std::string& folder = "INBOX");
  Dialogue& Append(const Dialogue& other);

  std::vector<Turn> turns;
};

// Out of line: GCC 12 warns falsely about the moved-from temporary of an inline assignment.
void SetSecret(SecretText& field, const wchar_t* text);

// A message whose identity is "<mN@velmo.test>"; `bodyLines` numbered lines follow.
std::string MessageText(int n, int bodyLines = 2);
// A text/plain message with a base64 body.
std::string Base64MessageText(int n);
std::string HeaderOf(const std::string& message);

struct PlayResult {
  int result = 1;
  std::wstring error;
};

enum class Split { kWhole, kByteByByte };

class ImapFixture : public ::testing::Test {
 protected:
  ImapFixture();

  // Begins a session of the mode and plays the dialogue; every client line must be checked.
  PlayResult Play(ImapMode mode, const Dialogue& dialogue, Split split = Split::kWhole);
  PlayResult Receive(const Dialogue& d, Split split = Split::kWhole) {
    return Play(ImapMode::kReceive, d, split);
  }
  PlayResult Execute(const Dialogue& d) { return Play(ImapMode::kExecute, d); }
  PlayResult Continue(const Dialogue& dialogue, Split split = Split::kWhole);

  std::string Identity() const;
  // A cached item of UID uid in generation validity, whole (with a body) or header-only.
  MailItem* AddCached(int n, unsigned validity, unsigned uid, bool whole, int mark = 0);
  MailItem* AddCachedText(const std::string& text, unsigned validity, unsigned uid, bool whole,
                          int mark = 0);
  std::vector<std::wstring> Subjects() const;

  MailBox box;
  ImapSessionSetup setup;
  ImapSession session;
  RecordingHost host;
  bool shown = true;

 private:
  size_t checked_ = 0;
  ImapMode mode_ = ImapMode::kReceive;
};

}  // namespace velmo::imaptest
