/*
 * Plays a script of server bytes and expected client lines against an IMAP session in memory. The
 * builders append turns to a Dialogue; Play starts the session and passes the turns to Continue,
 * which feeds server turns to the session and compares client turns with the lines RecordingHost
 * stored. The index checked_ marks how far those lines have been compared and carries over into
 * later Continue calls, so a scenario can be played in parts.
 */
#include "imap/imap_test_support.h"

#include "core/item_parse.h"
#include "imap/imap_identity.h"

namespace velmo::imaptest {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void SetSecret(SecretText& field, const wchar_t* text) { field = SecretText(std::wstring(text)); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The index is compared with the number of lines recorded so far: failSendAt = 2 lets two commands
// through and refuses the third. The refused line is not recorded and the setting clears itself,
// so a later send succeeds and takes index 2.
bool RecordingHost::Send(std::string_view bytes) {
  if (failSendAt >= 0 && static_cast<int>(sent.size()) == failSendAt) {
    failSendAt = -1;
    return false;
  }
  std::string line(bytes);
  // One call must carry a complete line; its CR LF is cut off because C turns are written without
  // it.
  EXPECT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") << line;
  if (line.size() >= 2) line.resize(line.size() - 2);
  sent.push_back(line);
  return true;
}

void RecordingHost::OnEvent(const ImapEvent& event) { events.push_back(event); }

int RecordingHost::Count(ImapEventKind kind) const {
  int n = 0;
  for (const ImapEvent& e : events) n += e.kind == kind;
  return n;
}

Dialogue& Dialogue::Raw(std::string bytes) {
  turns.push_back({true, std::move(bytes)});
  return *this;
}

Dialogue& Dialogue::C(std::string line) {
  turns.push_back({false, std::move(line)});
  return *this;
}

// The literal length counts bytes, CR LF included: the text "ab\r\n" is announced as {4}, and the
// closing parenthesis follows directly after those four bytes.
Dialogue& Dialogue::FetchLiteral(int seq, const std::string& items, const std::string& section,
                                 const std::string& text) {
  return Raw("* " + std::to_string(seq) + " FETCH (" + items + " " + section + " {" +
             std::to_string(text.size()) + "}\r\n" + text + ")\r\n");
}

Dialogue& Dialogue::Login(bool uidPlus) {
  S("* OK IMAP ready");
  C("N1 CAPABILITY");
  S(std::string("* CAPABILITY IMAP4rev1 ") + (uidPlus ? "UIDPLUS " : "") + "IDLE");
  S("N1 OK done");
  C("N2 LOGIN \"alice\" \"secret\"");
  return S("N2 OK logged in");
}

// The message count stays at 3 whatever the box holds. The folder goes between the quotes
// unescaped, so it must already be in wire form.
Dialogue& Dialogue::Select(int tag, unsigned validity, unsigned next, const std::string& folder) {
  const std::string t = std::string("N").append(std::to_string(tag));
  C(t + " SELECT \"" + folder + "\"");
  S("* 3 EXISTS");
  S("* OK [UIDVALIDITY " + std::to_string(validity) + "] UIDs valid");
  S("* OK [UIDNEXT " + std::to_string(next) + "] Predicted next UID");
  return S(t + " OK [READ-WRITE] Select completed");
}

Dialogue& Dialogue::Append(const Dialogue& other) {
  turns.insert(turns.end(), other.turns.begin(), other.turns.end());
  return *this;
}

std::string MessageText(int n, int bodyLines) {
  std::string text = "From: sender" + std::to_string(n) + "@velmo.test\r\nSubject: message " +
                     std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
                     "@velmo.test>\r\n\r\n";
  for (int i = 1; i <= bodyLines; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::string Base64MessageText(int n) {
  return "From: sender" + std::to_string(n) + "@velmo.test\r\nSubject: message " +
         std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
         "@velmo.test>\r\nContent-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nbGluZSAx\r\n";
}

// Needs a message with a blank line, which is kept as the end of the header.
std::string HeaderOf(const std::string& message) {
  return message.substr(0, message.find("\r\n\r\n") + 4);
}

ImapFixture::ImapFixture() {
  box.Name = L"imap";
  box.Server = L"imap.velmo.test";
  box.Port = 993;
  box.User = L"alice";
  SetSecret(box.Pass, L"secret");
  box.ReceiveProtocol = 1;
  box.PopSSL = 1;
  box.PopSSLType = 0;
  box.PopSSLVerify = 1;
  box.ImapFolder = L"INBOX";
  box.ImapDays = 0;
  setup.options.ImapLazyBody = 1;
  setup.options.ImapPartialKB = 0;
  setup.options.ImapHeaderBatch = 50;
}

// The folder is a literal, so changing box.ImapFolder in a test does not change the identity of
// cached items.
std::string ImapFixture::Identity() const { return ImapIdentityFor(box, L"INBOX"); }

MailItem* ImapFixture::AddCached(int n, unsigned validity, unsigned uid, bool whole, int mark) {
  return AddCachedText(MessageText(n), validity, uid, whole, mark);
}

// A header-only item is parsed from the header alone but still gets the size of the full text. A
// mark of 0 selects kItemRead. The box owns the item, so the returned pointer is good only while
// the box keeps it.
MailItem* ImapFixture::AddCachedText(const std::string& text, unsigned validity, unsigned uid,
                                     bool whole, int mark) {
  auto item = std::make_unique<MailItem>();
  ParseItemHeader(*item, whole ? text : HeaderOf(text), static_cast<std::int64_t>(text.size()),
                  false);
  item->No = box.ItemCount() + 1;
  item->Uidl = ImapItemIdentity(Identity(), validity, uid);
  item->Download = whole ? 1 : 0;
  item->ImapHeadersOnly = whole ? 0 : 1;
  if (!whole) item->Body = std::string();
  item->Status = kItemRead;
  item->Mark = mark ? mark : kItemRead;
  box.Items.push_back(std::move(item));
  return box.Items.back().get();
}

std::vector<std::wstring> ImapFixture::Subjects() const {
  std::vector<std::wstring> out;
  // A null item or missing subject gives an empty string, keeping positions equal to those in the
  // box.
  for (const ItemPtr& item : box.Items) out.push_back(item && item->Subject ? *item->Subject : L"");
  return out;
}

// Only the sent lines and their index start afresh; recorded events and the box contents carry
// over from an earlier play.
PlayResult ImapFixture::Play(ImapMode mode, const Dialogue& dialogue, Split split) {
  mode_ = mode;
  session.Begin(mode, setup);
  host.sent.clear();
  checked_ = 0;
  return Continue(dialogue, split);
}

PlayResult ImapFixture::Continue(const Dialogue& dialogue, Split split) {
  PlayResult out;
  for (size_t i = 0; i < dialogue.turns.size(); ++i) {
    const Turn& turn = dialogue.turns[i];
    if (turn.server) {
      // After a failure the remaining server bytes are skipped, but client turns are still
      // compared with lines already sent. Once those run out the play ends quietly, while a
      // session that has not failed gets a test failure.
      if (out.result == 0) continue;
      auto feed = [&](std::string_view bytes) {
        std::wstring error;
        const int r =
            mode_ == ImapMode::kReceive
                ? ImapReceiveData(session, host, bytes.data(), bytes.size(), error, box, shown)
                : ImapExecuteData(session, host, bytes.data(), bytes.size(), error, box, shown);
        // Only the first failure and its error text are kept; other return values leave the result
        // at 1.
        if (r == 0 && out.result != 0) {
          out.result = 0;
          out.error = error;
        }
      };
      if (split == Split::kWhole) {
        feed(turn.bytes);
      } else {
        for (size_t b = 0; b < turn.bytes.size() && out.result != 0; ++b)
          feed(std::string_view(turn.bytes).substr(b, 1));
      }
      continue;
    }
    if (checked_ >= host.sent.size()) {
      if (out.result != 0)
        ADD_FAILURE() << "turn " << i << ": expected the client to send \"" << turn.bytes
                      << "\", it sent nothing";
      return out;
    }
    EXPECT_EQ(host.sent[checked_], turn.bytes) << "turn " << i;
    ++checked_;
  }
  EXPECT_EQ(checked_, host.sent.size())
      << "unexpected client line: " << (checked_ < host.sent.size() ? host.sent[checked_] : "");
  return out;
}

}  // namespace velmo::imaptest
