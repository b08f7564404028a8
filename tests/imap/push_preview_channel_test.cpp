// The preview channel's requests and results, and its worker against the test stack's
// Dovecot: bodies come with BODY.PEEK and the messages stay unseen.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "imap/imap_identity.h"
#include "imap/push/preview_channel.h"
#include "imap/push/watch_dialogue.h"

namespace velmo {
namespace {

MailBox Account() {
  MailBox b;
  b.ReceiveProtocol = 1;
  b.Server = L"localhost";
  b.Port = 993;
  b.User = L"alice";
  return b;
}

ItemPtr HeaderOnly(const MailBox& box, std::uint32_t validity, std::uint32_t uid,
                   const wchar_t* size) {
  auto item = std::make_unique<MailItem>();
  item->ImapHeadersOnly = 1;
  item->Uidl = ImapItemIdentity(ImapIdentityFor(box, L"INBOX"), validity, uid);
  item->Size = size;
  return item;
}

PreviewRequestData Request(const wchar_t* uidl) {
  PreviewRequestData r;
  r.uidl = uidl;
  return r;
}

TEST(PreviewChannel, WhichItemsGetARequest) {
  const MailBox box = Account();
  const struct {
    const char* what;
    std::function<void(MailItem&)> change;
    std::uint64_t partial;
    bool request;
  } cases[] = {
      {"header-only", [](MailItem&) {}, 0, true},
      {"has its body", [](MailItem& i) { i.ImapHeadersOnly = 0; }, 0, false},
      {"no size", [](MailItem& i) { i.Size.reset(); }, 0, false},
      {"signed size", [](MailItem& i) { i.Size = L"+20"; }, 0, false},
      {"size with a blank", [](MailItem& i) { i.Size = L"20 "; }, 0, false},
      {"another folder's item",
       [&box](MailItem& i) { i.Uidl = ImapItemIdentity(ImapIdentityFor(box, L"Junk"), 7, 5); }, 0,
       false},
      {"70 MB whole", [](MailItem& i) { i.Size = L"73400320"; }, 0, false},
      {"70 MB partial", [](MailItem& i) { i.Size = L"73400320"; }, 32768, true},
      {"64 MB whole", [](MailItem& i) { i.Size = L"67108864"; }, 0, true},
  };
  for (const auto& c : cases) {
    ItemPtr item = HeaderOnly(box, 7, 5, L"20");
    c.change(*item);
    const std::optional<PreviewRequestData> r = BuildPreviewRequest(box, *item, c.partial);
    EXPECT_EQ(r.has_value(), c.request) << c.what;
    if (r && c.partial == 0) {
      EXPECT_EQ(r->uid, 5u);
      EXPECT_EQ(r->uidValidity, 7u);
    }
  }
}

// Three quick selections: the last is served first, then its prefetches; a body fetched
// already is not fetched again.
TEST(PreviewChannel, LastSelectionFirstAndDoneSkipped) {
  PreviewChannel channel;
  channel.SetRequests(Request(L"a"), {Request(L"b"), Request(L"c")});
  channel.SetRequests(Request(L"b"), {Request(L"c"), Request(L"d")});
  std::optional<PreviewRequestData> first = channel.TakeNext();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uidl, L"b");
  EXPECT_FALSE(first->prefetch);
  channel.AddResult({*first, "body", true, false});
  std::optional<PreviewRequestData> next = channel.TakeNext();
  EXPECT_EQ(next->uidl, L"c");
  EXPECT_TRUE(next->prefetch);
  channel.AddResult({*next, "body", true, false});
  channel.SetRequests(Request(L"e"), {Request(L"b"), Request(L"c")});
  EXPECT_EQ(channel.TakeNext()->uidl, L"e");
  EXPECT_FALSE(channel.TakeNext());  // b and c are done
  // A failed apply lets the body be fetched again.
  channel.ForgetDone(L"c");
  channel.SetRequests(Request(L"c"), {});
  EXPECT_EQ(channel.TakeNext()->uidl, L"c");
  EXPECT_EQ(channel.TakeResults().size(), 2u);

  // A request still waiting when the channel ends comes back closed.
  channel.SetRequests(Request(L"f"), {});
  channel.CloseWaiting();
  const std::vector<PreviewResultData> results = channel.TakeResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].closed);
  EXPECT_EQ(results[0].request.uidl, L"f");
}

// --- the worker against Dovecot ----------------------------------------------------------

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class PlainClient {
 public:
  explicit PlainClient(int port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Line();
  }
  ~PlainClient() {
    closesocket(s_);
    WSACleanup();
  }
  std::string Line() {
    std::string line;
    char c;
    while (recv(s_, &c, 1, 0) == 1) {
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
    }
    return line;
  }
  // Every line up to and with the tagged one.
  std::string Command(const std::string& text, const std::string& literal = "") {
    const std::string tag = std::string("T").append(std::to_string(++n_));
    Send(tag + " " + text + "\r\n");
    std::string all;
    if (!literal.empty()) {
      all += Line();  // "+ OK"
      Send(literal + "\r\n");
    }
    for (;;) {
      const std::string line = Line();
      all += line;
      if (line.empty() || line.rfind(tag + " ", 0) == 0) return all;
    }
  }

 private:
  void Send(const std::string& b) { send(s_, b.data(), static_cast<int>(b.size()), 0); }
  SOCKET s_;
  int n_ = 0;
};

std::uint32_t NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos
             ? 0
             : static_cast<std::uint32_t>(std::atoll(text.c_str() + at + key.size()));
}

bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

TEST(PreviewChannel, FetchesFromDovecotWithoutSeeing) {
  const std::string imaps = Env("VELMO_TEST_IMAPS_PORT"), imap = Env("VELMO_TEST_IMAP_PORT");
  if (imaps.empty() || imap.empty()) {
    if (!Env("VELMO_TEST_STACK_ERROR").empty()) FAIL() << Env("VELMO_TEST_STACK_ERROR");
    GTEST_SKIP() << "run through scripts/test";
  }
  const std::string folder = std::string("Preview").append(std::to_string(GetTickCount64()));
  const std::string message =
      "From: a@velmo.test\r\nTo: bob@velmo.test\r\nSubject: preview\r\n\r\nthe body\r\n";
  PlainClient client(std::atoi(imap.c_str()));
  client.Command("LOGIN bob bob-pass");
  client.Command("CREATE " + folder);
  client.Command("APPEND " + folder + " {" + std::to_string(message.size()) + "}", message);
  const std::string status = client.Command("STATUS " + folder + " (UIDVALIDITY)");
  const std::uint32_t validity = NumberAfter(status, "UIDVALIDITY ");
  ASSERT_NE(validity, 0u) << status;

  auto channel = std::make_shared<PreviewChannel>();
  channel->watcher = std::make_shared<Watch>();
  WatchDescriptor& d = channel->watcher->descriptor;
  d.server = L"localhost";
  d.port = std::atoi(imaps.c_str());
  d.user = L"bob";
  d.password = L"bob-pass";
  d.folder = std::wstring(folder.begin(), folder.end());
  ASSERT_TRUE(StartPreviewWorker(channel));
  PreviewRequestData good;
  good.uidl = L"good";
  good.uid = 1;
  good.uidValidity = validity;
  good.size = message.size();
  PreviewRequestData wrongSize = good;
  wrongSize.uidl = L"wrong";
  wrongSize.size += 1;
  channel->SetRequests(good, {wrongSize});
  std::vector<PreviewResultData> results;
  EXPECT_TRUE(WaitFor(
      [&] {
        for (PreviewResultData& r : channel->TakeResults()) results.push_back(std::move(r));
        return results.size() >= 2;
      },
      30000));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].success);
  EXPECT_EQ(results[0].bytes, message);
  EXPECT_FALSE(results[1].success);  // the server's RFC822.SIZE differs

  StopPreviewWorker(*channel);
  EXPECT_TRUE(WaitFor([&] { return channel->watcher->finished.load(); }, 3000));
  WaitForSingleObject(channel->watcher->thread.Get(), 5000);
  client.Command("SELECT " + folder);
  const std::string flags = client.Command("FETCH 1 (FLAGS)");
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;
  client.Command("DELETE " + folder);
}

}  // namespace
}  // namespace velmo
