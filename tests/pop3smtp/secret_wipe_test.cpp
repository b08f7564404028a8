// No heap block that held a password, its base64 form or a token goes back to the allocator
// unwiped while a session logs in. The test program's allocator looks into every block it
// frees while a watch is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/box_list.h"
#include "mime/transfer.h"
#include "pop3smtp/pop3_session.h"
#include "pop3smtp/smtp_session.h"
#include "smtp_test_support.h"

namespace {

// Long enough that no string keeps it in place instead of on the heap.
constexpr char kPassword[] = "correct-horse-battery-staple-0123456789";
constexpr wchar_t kWidePassword[] = L"correct-horse-battery-staple-0123456789";
constexpr char kToken[] = "ya29.a0-token-that-must-never-be-left-behind-0123456789";

constexpr size_t kHeader = 16;  // keeps the default alignment of the blocks handed out
constexpr size_t kMaxNeedles = 4;
std::string_view g_needles[kMaxNeedles];
std::atomic<bool> g_watching{false};
std::atomic<int> g_leaks{0};

void ScanFreedBlock(const char* data, size_t size) {
  for (const std::string_view needle : g_needles) {
    if (needle.empty() || needle.size() > size) continue;
    for (size_t i = 0; i + needle.size() <= size; ++i)
      if (std::memcmp(data + i, needle.data(), needle.size()) == 0) {
        ++g_leaks;
        return;
      }
  }
}

// Watches the frees of the scope for the needles (at most kMaxNeedles; views of storage
// that outlives the scope).
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(std::initializer_list<std::string_view> needles) {
    size_t i = 0;
    for (const std::string_view n : needles) g_needles[i++] = n;
    g_leaks = 0;
    g_watching = true;
  }
  ~FreedBlockWatch() {
    g_watching = false;
    for (std::string_view& n : g_needles) n = {};
  }
  int Leaks() const { return g_leaks; }
};

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  return static_cast<char*>(block) + kHeader;
}

void operator delete(void* data) noexcept {
  if (!data) return;
  char* block = static_cast<char*>(data) - kHeader;
  if (g_watching) ScanFreedBlock(static_cast<char*>(data), *reinterpret_cast<size_t*>(block));
  std::free(block);
}

void operator delete(void* data, size_t) noexcept { operator delete(data); }

namespace velmo::test {
namespace {

// A host that keeps nothing of what is sent.
class DiscardingPop3Host : public Pop3Host {
 public:
  bool Send(std::string_view) override {
    ++sends;
    return true;
  }
  bool StartTls(std::wstring&) override { return true; }
  void OnEvent(const Pop3Event&) override {}
  int sends = 0;
};

class DiscardingSmtpHost : public SmtpHost {
 public:
  bool Send(std::string_view) override {
    ++sends;
    return true;
  }
  int SendSome(const char*, int length) override { return length; }
  bool StartTls(std::wstring&) override { return true; }
  bool TlsRunning() const override { return true; }
  bool WatchWrites(bool) override { return true; }
  void OnEvent(const SmtpEvent&) override {}
  int sends = 0;
};

TEST(SecretWipe, Pop3PassAndApop) {
  const std::string_view password(kPassword);
  for (const int apop : {0, 1}) {
    SCOPED_TRACE(apop);
    MailBox box;
    box.User = L"alice";
    box.APOP = apop;
    AssignSecret(box.Pass, kWidePassword);
    Pop3Session session;
    session.Begin(Pop3Mode::kCheck, Pop3SessionSetup());
    DiscardingPop3Host host;
    std::wstring error;
    const char* lines[] = {"+OK ready <1.2@velmo.test>", "+OK", "+OK"};
    int leaks = 0;
    {
      const FreedBlockWatch watch{password};
      for (const char* line : lines) {
        if (session.State() == kPop3Stat) break;
        EXPECT_EQ(Pop3CheckLine(session, host, line, error, box, false), 1);
      }
      leaks = watch.Leaks();
    }
    EXPECT_EQ(session.State(), kPop3Stat);
    EXPECT_EQ(leaks, 0);
  }
}

class SmtpSecretWipe : public SmtpFixture {
 protected:
  void SetUp() override {
    SmtpFixture::SetUp();
    MailBox& a = Account();
    a.SmtpAuth = 1;
    a.SmtpSSL = 1;
    a.SmtpSSLType = 0;
    a.SmtpSSLVerify = 1;
    AssignSecret(a.Pass, kWidePassword);
    item = AddOutgoing(L"a@x.jp");
  }
  // Plays the lines with the watch on; the number of blocks that still held a needle.
  int LeaksWhile(std::initializer_list<std::string_view> needles,
                 std::initializer_list<const char*> lines) {
    EXPECT_TRUE(Begin(item));
    DiscardingSmtpHost quiet;
    const FreedBlockWatch watch(needles);
    for (const char* line : lines) EXPECT_EQ(session.OnLine(quiet, line, error), 1) << line;
    EXPECT_EQ(session.State(), kSmtpMailFrom);
    return watch.Leaks();
  }
  MailItem* item = nullptr;
};

TEST_F(SmtpSecretWipe, LoginPlainAndXoauth2) {
  const std::string loginAnswer = Base64Encode(kPassword);
  const std::string plainAnswer = Base64Encode(std::string("\0me\0", 4) + kPassword);
  Account().SmtpAuthType = 2;
  EXPECT_EQ(LeaksWhile({kPassword, loginAnswer}, {"220 hi", "250 AUTH LOGIN", "334 VXNlcm5hbWU6",
                                                  "334 UGFzc3dvcmQ6", "235 ok", "250 ok"}),
            0);
  Account().SmtpAuthType = 3;
  EXPECT_EQ(LeaksWhile({kPassword, plainAnswer}, {"220 hi", "250 AUTH PLAIN", "235 ok", "250 ok"}),
            0);

  Account().GoogleOAuth = 1;
  Account().SmtpServer = L"smtp.gmail.com";
  Account().User = L"me@gmail.com";
  const std::string xoauth2 = Base64Encode(std::string("user=me@gmail.com\x01"
                                                       "auth=Bearer ") +
                                           kToken + "\x01\x01");
  setup.xoauth2 = [&xoauth2](const std::wstring&, std::string& out) {
    out.reserve(xoauth2.size());
    out.assign(xoauth2);
    return true;
  };
  EXPECT_EQ(LeaksWhile({xoauth2}, {"220 hi", "250 AUTH XOAUTH2", "235 ok", "250 ok"}), 0);
}

}  // namespace
}  // namespace velmo::test
