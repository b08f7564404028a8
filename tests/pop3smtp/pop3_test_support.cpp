/*
 * Plays the server's side of a POP3 conversation against a session without any socket, feeding it
 * one line at a time and reading what it sends from the recording host. A test either scripts both
 * sides as turns, or lets a small server model work out the replies from a list of messages. Both
 * ways share the fixture's session, host, box and setup, so the mailbox and setup must be prepared
 * before the session begins. A scripted conversation can be continued later, because the mode and
 * the count of compared lines are kept between calls. The remaining helpers build messages and
 * mailboxes whose numbers, UIDLs and Message-IDs agree with each other.
 */
#include "pop3smtp/pop3_test_support.h"

#include <algorithm>
#include <cstdlib>

#include "core/item_parse.h"
#include "mime/codepage.h"

namespace velmo::pop3test {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void SetSecret(SecretText& field, const wchar_t* text) { field = SecretText(std::wstring(text)); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Adds one server turn per CRLF line between the first line and the closing dot. Lines go in as
// they stand, with no leading dot doubled. A last line without CRLF still becomes a turn.
Dialogue& Dialogue::Multi(const std::string& text, const std::string& first) {
  S(first);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    S(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return S(".");
}

// The name and password must stay equal to those the fixture's constructor puts into the box.
Dialogue& Dialogue::Login() {
  return S("+OK ready").C("USER alice").S("+OK").C("PASS secret").S("+OK logged in");
}

// The extra header must bring its own CRLF, since the blank line that ends the header follows it
// directly.
std::string MessageText(int n, int bodyLines, const std::string& extraHeader) {
  std::string text = "From: sender" + std::to_string(n) + "@velmo.test\r\n" + "Subject: message " +
                     std::to_string(n) + "\r\n" + "Message-ID: <m" + std::to_string(n) +
                     "@velmo.test>\r\n" + extraHeader + "\r\n";
  for (int i = 1; i <= bodyLines; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::wstring MessageId(int n) { return L"<m" + std::to_wstring(n) + L"@velmo.test>"; }

// The first number is the place in the list, the second the message it stands for: 2 and 5 give an
// item with No 2 and UIDL u5. Without a UIDL the field stays unset, not empty.
std::unique_ptr<MailItem> ListedItem(int no, int n, bool uidl, int mark) {
  auto item = std::make_unique<MailItem>();
  ParseItemHeader(*item, MessageText(n, 0), 100, false);
  item->No = no;
  if (uidl) item->Uidl = L"u" + std::to_wstring(n);
  item->Mark = mark;
  return item;
}

Pop3Fixture::Pop3Fixture() {
  box.Name = L"test";
  box.User = L"alice";
  SetSecret(box.Pass, L"secret");
  setup.saveBox = &saveBox;
}

PlayResult Pop3Fixture::Play(Pop3Mode mode, const Dialogue& dialogue) {
  mode_ = mode;
  session.Begin(mode, setup);
  // Lines from an earlier run must go, together with the counter, or they would be compared with
  // this dialogue. Status texts and the box are kept.
  host.sent.clear();
  checked_ = 0;
  return Continue(dialogue);
}

PlayResult Pop3Fixture::Continue(const Dialogue& dialogue) {
  PlayResult out;
  for (size_t i = 0; i < dialogue.turns.size(); ++i) {
    const Turn& turn = dialogue.turns[i];
    if (turn.server) {
      std::wstring error;
      const int r = mode_ == Pop3Mode::kCheck
                        ? Pop3CheckLine(session, host, turn.line, error, box, shown)
                        : Pop3ExecLine(session, host, turn.line, error, box, shown);
      // Only the first failure's text is kept. Later lines return 0 as well and would otherwise
      // overwrite it.
      if (r == 0 && out.result != 0) out.error = error;
      if (r == 0) out.result = 0;
      continue;
    }
    if (checked_ >= host.sent.size()) {
      ADD_FAILURE() << "turn " << i << ": expected the client to send \"" << turn.line
                    << "\", it sent nothing";
      return out;
    }
    EXPECT_EQ(host.sent[checked_], turn.line) << "turn " << i;
    ++checked_;
  }
  // Every line the client sent must have its turn, so a dialogue that stops short of the last one
  // fails here.
  EXPECT_EQ(checked_, host.sent.size())
      << "unexpected client line: " << (checked_ < host.sent.size() ? host.sent[checked_] : "");
  return out;
}

namespace {

// Empty lines are kept, because the TOP reply finds the end of the header by them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::vector<std::string> ModelReply(const ServerModel& model, const std::string& command) {
  // Reads the n-th word as a number, with the command itself as word 0: "TOP 3 1" gives 3 and 1.
  // If a space is missing, npos + 1 wraps to 0 and the command's letters read as 0, so QUIT has
  // message number 0.
  const auto word = [&](int n) {
    size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = command.find(' ', pos) + 1;
    return std::atoll(command.c_str() + pos);
  };
  const int count = static_cast<int>(model.messages.size());
  const int n = static_cast<int>(word(1));
  const bool known = n >= 1 && n <= count;
  // Comes first so that any command can be refused, login included. The whole line is compared:
  // "RETR 2" refuses that message alone.
  if (command == model.refuse) return {"-ERR failed"};
  const auto multi = [](std::vector<std::string> lines) {
    lines.insert(lines.begin(), "+OK");
    lines.push_back(".");
    return lines;
  };
  if (command == "USER alice" || command == "RSET" || command.rfind("DELE ", 0) == 0)
    return {"+OK"};
  if (command == "PASS secret") return {"+OK logged in"};
  if (command == "QUIT") return {"+OK bye"};
  if (command == "STAT") {
    size_t total = 0;
    for (const std::string& m : model.messages) total += m.size();
    return {"+OK " + std::to_string(count) + " " + std::to_string(total)};
  }
  if (command == "CAPA") {
    if (!model.capa) return {"-ERR unknown command"};
    std::vector<std::string> lines = {"TOP", "UIDL", "USER"};
    if (model.pipelining) lines.push_back("PIPELINING");
    return multi(lines);
  }
  if (command == "UIDL") {
    std::vector<std::string> lines;
    // A message in the gaps is missing from the full listing only; asking for its UIDL by number
    // still gets an answer.
    for (int i = 1; i <= count; ++i)
      if (!model.uidlGaps.count(i)) lines.push_back(std::to_string(i) + " u" + std::to_string(i));
    return multi(lines);
  }
  if (!known) return {"-ERR no such message"};
  const std::string& text = model.messages[static_cast<size_t>(n) - 1];
  if (command.rfind("UIDL ", 0) == 0)
    return {"+OK " + std::to_string(n) + " u" + std::to_string(n)};
  if (command.rfind("LIST ", 0) == 0) {
    // A listSize of 0 or more replaces the true size of every message.
    const long long size =
        model.listSize >= 0 ? model.listSize : static_cast<long long>(text.size());
    return {"+OK " + std::to_string(n) + " " + std::to_string(size)};
  }
  if (command.rfind("RETR ", 0) == 0) return multi(Lines(text));
  if (command.rfind("TOP ", 0) == 0) {
    if (model.noTop) return {"-ERR unknown command"};
    const std::vector<std::string> all = Lines(text);
    std::vector<std::string> lines;
    size_t i = 0;
    for (; i < all.size() && !all[i].empty(); ++i) lines.push_back(all[i]);
    if (i < all.size()) lines.push_back(all[i++]);
    for (long long body = 0; i < all.size() && body < word(2); ++i, ++body) lines.push_back(all[i]);
    return multi(lines);
  }
  return {"-ERR unknown command"};
}

}  // namespace

// Answers commands strictly in the order they were sent, while feeding replies may append new ones
// to host.sent. The loop ends after QUIT, a drop, a refused line or when nothing is left to
// answer.
ServeResult Pop3Fixture::Serve(const ServerModel& model, int stopAfterLines, Pop3Mode mode,
                               std::function<void()> afterLine) {
  mode_ = mode;
  session.Begin(mode, setup);
  host.sent.clear();
  ServeResult out;
  int fed = 0;
  const auto feed = [&](const std::string& line) {
    std::wstring error;
    const int r = mode == Pop3Mode::kCheck ? Pop3CheckLine(session, host, line, error, box, shown)
                                           : Pop3ExecLine(session, host, line, error, box, shown);
    if (++fed == stopAfterLines) StopPop3Session(session, host);
    if (afterLine) afterLine();
    if (r == 1) return true;
    out.result = 0;
    out.error = error;
    return false;
  };
  bool going = feed("+OK ready");
  for (size_t answered = 0; going && answered < host.sent.size(); ++answered) {
    // Commands sent but not yet answered, this one included. It goes above 1 when the client sends
    // ahead of the replies.
    out.mostUnanswered = std::max(out.mostUnanswered, host.sent.size() - answered);
    // A copy, since feeding the reply can grow host.sent and leave a reference dangling.
    const std::string command = host.sent[answered];
    std::vector<std::string> reply = ModelReply(model, command);
    if (command == model.dropIn) {
      // Half the lines, rounded down: a reply of five keeps two, a single-line reply disappears
      // entirely.
      reply.resize(reply.size() / 2);
      out.dropped = true;
    }
    for (const std::string& line : reply)
      if (!(going = feed(line))) break;
    if (out.dropped || command == "QUIT") break;
    // QUIT has already left the loop above, so this reply belonged to another command.
    if (session.QuitAnswered()) out.quitAnsweredEarly = true;
  }
  out.commands = host.sent;
  return out;
}

// Puts the box into one text so that whole states can be compared at once. Unset fields get a
// placeholder, which keeps a missing body apart from an empty one.
std::string Pop3Fixture::BoxSummary() const {
  std::string text = "LastNo " + std::to_string(box.LastNo) + " " +
                     box.LastMessageId.value_or("-") + " MailCnt " + std::to_string(box.MailCnt) +
                     "\n";
  for (const ItemPtr& item : box.Items) {
    if (!item) continue;
    text += std::to_string(item->No) + " " + ToUtf8(item->Uidl.value_or(L"-")) + " " +
            ToUtf8(item->MessageId.value_or(L"-")) + " download " + std::to_string(item->Download) +
            " mark " + std::to_string(item->Mark) + " new " + std::to_string(item->New) + "\n" +
            item->Body.value_or("(no body)") + "\n";
  }
  return text;
}

// Meant for an empty box: items are appended, but the last number and the mail count are set to
// count, not added to.
void Pop3Fixture::FillBox(int count, bool uidl) {
  for (int n = 1; n <= count; ++n) box.Items.push_back(ListedItem(n, n, uidl));
  box.LastNo = count;
  box.LastMessageId = ToSystem(MessageId(count));
  box.MailCnt = count;
}

std::vector<int> Pop3Fixture::Numbers() const {
  std::vector<int> numbers;
  for (const ItemPtr& item : box.Items) numbers.push_back(item ? item->No : -1);
  return numbers;
}

}  // namespace velmo::pop3test
