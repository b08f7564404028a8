#include "pop3smtp/pop3_test_support.h"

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

Dialogue& Dialogue::Login() {
  return S("+OK ready").C("USER alice").S("+OK").C("PASS secret").S("+OK logged in");
}

std::string MessageText(int n, int bodyLines, const std::string& extraHeader) {
  std::string text = "From: sender" + std::to_string(n) + "@velmo.test\r\n" + "Subject: message " +
                     std::to_string(n) + "\r\n" + "Message-ID: <m" + std::to_string(n) +
                     "@velmo.test>\r\n" + extraHeader + "\r\n";
  for (int i = 1; i <= bodyLines; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::wstring MessageId(int n) { return L"<m" + std::to_wstring(n) + L"@velmo.test>"; }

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
  EXPECT_EQ(checked_, host.sent.size())
      << "unexpected client line: " << (checked_ < host.sent.size() ? host.sent[checked_] : "");
  return out;
}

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
