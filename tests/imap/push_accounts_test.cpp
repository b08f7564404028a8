// Which accounts may be watched, read from the box records.
#include "imap/push/push_accounts.h"

#include <gtest/gtest.h>

#include <functional>

#include "imap/imap_test_support.h"

namespace velmo {
namespace {

std::unique_ptr<MailBox> Eligible() {
  auto b = std::make_unique<MailBox>();
  b->ReceiveProtocol = 1;
  b->PopSSL = 1;
  b->PopSSLType = 0;
  b->PopSSLVerify = 1;
  b->Server = L"mail.example";
  b->User = L"alice";
  imaptest::SetSecret(b->Pass, L"pw");
  b->Port = 993;
  return b;
}

TEST(PushAccounts, Eligibility) {
  const struct {
    const char* what;
    std::function<void(MailBox&)> change;
    bool eligible;
  } cases[] = {
      {"as made", [](MailBox&) {}, true},
      {"POP3", [](MailBox& b) { b.ReceiveProtocol = 0; }, false},
      {"no TLS", [](MailBox& b) { b.PopSSL = 0; }, false},
      {"STARTTLS type", [](MailBox& b) { b.PopSSLType = 4; }, false},
      {"unverified", [](MailBox& b) { b.PopSSLVerify = 0; }, false},
      {"no server", [](MailBox& b) { b.Server.reset(); }, false},
      {"empty user", [](MailBox& b) { b.User = L""; }, false},
      {"no password", [](MailBox& b) { b.Pass.Clear(); }, false},
      {"session password",
       [](MailBox& b) {
         b.Pass.Clear();
         imaptest::SetSecret(b.TmpPass, L"t");
       },
       true},
      {"Gmail OAuth without password",
       [](MailBox& b) {
         b.Pass.Clear();
         b.GoogleOAuth = 1;
         b.Server = L"imap.gmail.com";
       },
       true},
      {"OAuth on another host",
       [](MailBox& b) {
         b.Pass.Clear();
         b.GoogleOAuth = 1;
       },
       false},
      {"hidden current folder",
       [](MailBox& b) {
         b.CurrentFolder = L"Junk";
         b.ImapHiddenFolders = L"4:Junk;";
       },
       false},
      {"INBOX is never hidden",
       [](MailBox& b) {
         b.CurrentFolder = L"INBOX";
         b.ImapHiddenFolders = L"5:INBOX;";
       },
       true},
  };
  for (const auto& c : cases) {
    auto box = Eligible();
    c.change(*box);
    EXPECT_EQ(PushEligible(*box, L"imap.gmail.com"), c.eligible) << c.what;
  }
}

TEST(PushAccounts, AccountsAndFolderNames) {
  std::vector<std::unique_ptr<MailBox>> boxes;
  boxes.push_back(std::make_unique<MailBox>());  // a local box
  boxes.push_back(Eligible());
  boxes.back()->ImapNotifyFolders = L"2:仕事;5:Lists;x:bad;4:Late;";
  boxes.back()->ImapFolder = L"Archive";
  const std::vector<PushAccount> accounts = PushAccountsOf(boxes, 1, L"imap.gmail.com");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].index, 1);
  EXPECT_TRUE(accounts[0].selected);
  EXPECT_EQ(accounts[0].descriptor.folder, L"Archive");
  EXPECT_EQ(accounts[0].descriptor.password, L"pw");
  // Reading stops at the first malformed entry.
  EXPECT_EQ(accounts[0].notifyFolders, (std::vector<std::wstring>{L"仕事", L"Lists"}));
}

}  // namespace
}  // namespace velmo
