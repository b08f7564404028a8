#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "mime/transfer.h"
#include "oauth/google_token.h"
#include "oauth/messages.h"
#include "oauth/sign_in.h"

namespace velmo {
namespace {

std::int64_t g_now = 0;
std::int64_t FakeNow() { return g_now; }

std::wstring Here() {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::string ReadText(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  char buffer[4096];
  DWORD read = 0;
  ReadFile(h, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(h);
  return std::string(buffer, read);
}

void WriteRaw(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

class OAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOAuthClockForTests(nullptr);
    g_now = OAuthNow();
    SetOAuthClockForTests(FakeNow);
    ResetSignInStateForTests();
    SetSignInProgramForTests(Here() + L"velmo-google-standin.exe");
    log_ = Here() + L"standin-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(L"VELMO_STANDIN_LOG", log_.c_str());
    SetEnvironmentVariableW(L"VELMO_STANDIN_WAIT_MS", nullptr);
    SetEnvironmentVariableW(L"VELMO_STANDIN_LIFETIME", nullptr);
  }
  void TearDown() override {
    WaitForSignIn();
    for (const char* key : {kKey, "other@gmail.com"}) DeleteFileW(GoogleTokenPath(key).c_str());
    DeleteFileW(log_.c_str());
    ResetSignInStateForTests();
    SetSignInProgramForTests(L"");
    SetOAuthClockForTests(nullptr);
  }
  void WaitForSignIn() {
    for (int i = 0; i < 400 && IsSignInRunning(kUser); ++i) Sleep(50);
  }
  void WriteToken(std::int64_t expiresIn, const std::string& account = kKey,
                  const std::string& token = "ya29.token") {
    ASSERT_TRUE(WriteGoogleTokenFile(
        kKey, std::to_string(g_now + expiresIn) + "\n" + account + "\n" + token));
  }
  std::string Log() { return ReadText(log_); }
  MailBox GmailAccount() {
    MailBox a;
    a.GoogleOAuth = 1;
    a.User = kUser;
    a.ReceiveProtocol = 1;
    a.Server = L"IMAP.gmail.com";
    a.PopSSL = 1;
    a.PopSSLVerify = 1;
    a.SmtpServer = L"smtp.gmail.com";
    a.SmtpSSL = 1;
    a.SmtpSSLVerify = 1;
    a.SmtpAuth = 1;
    return a;
  }

  static constexpr const char* kKey = "velmo.test+oauth@gmail.com";
  static constexpr const wchar_t* kUser = L"Velmo.Test+OAuth@Gmail.com";
  std::wstring log_;
};

TEST_F(OAuth, AccountKeyRules) {
  EXPECT_EQ(GoogleAccountKey(kUser), std::optional<std::string>(kKey));
  EXPECT_EQ(GoogleTokenPath(*GoogleAccountKey(L"A@B.C")), GoogleTokenPath("a@b.c"));
  const std::wstring path = GoogleTokenPath("a@b.c");
  EXPECT_TRUE(
      path.ends_with(L"\\Velmo\\GoogleOAuth\\d648b243a3e817eaa3309e00e183483f2867baadf522099f0c2121"
                     L"770536b25a.access"));
  for (const wchar_t* bad : {L"a b@x.jp", L"a@@x.jp", L"a@b@c", L"@x.jp", L"x.jp@", L"", L"nobody",
                             L"ä@x.jp", L"a\"b@x"}) {
    EXPECT_FALSE(GoogleAccountKey(bad)) << bad;
    EXPECT_FALSE(StartGoogleSignIn(bad, true)) << bad;
  }
  EXPECT_TRUE(GoogleAccountKey(std::wstring(250, L'a') + L"@x.j"));
  EXPECT_FALSE(GoogleAccountKey(std::wstring(251, L'a') + L"@x.jp"));
}

TEST_F(OAuth, TokenTextRules) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"valid", "1700000000\na@b.c\nya29.A-b_c~", true},
      {"twelve digits", "999999999999\na@b.c\nt", true},
      {"thirteen digits", "1000000000000\na@b.c\nt", false},
      {"no expiry", "\na@b.c\nt", false},
      {"signed expiry", "-5\na@b.c\nt", false},
      {"other account", "1700000000\nx@b.c\nt", false},
      {"empty token", "1700000000\na@b.c\n", false},
      {"space in token", "1700000000\na@b.c\nab cd", false},
      {"fourth field", "1700000000\na@b.c\nt\nextra", false},
      {"trailing line feed", "1700000000\na@b.c\nt\n", false},
      {"two fields", "1700000000\na@b.c", false},
      {"largest token", "1\na@b.c\n" + std::string(16384, 'x'), true},
      {"token too long", "1\na@b.c\n" + std::string(16385, 'x'), false},
  };
  for (const Case& c : cases) {
    std::string token;
    std::int64_t expiry = 0;
    EXPECT_EQ(ParseGoogleTokenText(c.text, "a@b.c", token, expiry), c.valid) << c.name;
  }
  std::string token;
  std::int64_t expiry = 0;
  ASSERT_TRUE(ParseGoogleTokenText("1700000000\na@b.c\nya29", "a@b.c", token, expiry));
  EXPECT_EQ(token, "ya29");
  EXPECT_EQ(expiry, 1700000000);
}

TEST_F(OAuth, TokenFilesMalformedOrForeignCountAsNone) {
  std::string token;
  std::int64_t expiry = 0;
  WriteToken(3600);
  ASSERT_TRUE(LoadGoogleToken(kUser, token, expiry));
  EXPECT_EQ(token, "ya29.token");
  EXPECT_EQ(expiry, g_now + 3600);
  // The same address in lower case reads the same file.
  EXPECT_TRUE(LoadGoogleToken(L"velmo.test+oauth@gmail.com", token, expiry));

  WriteToken(3600, "other@gmail.com");  // written for another address
  EXPECT_FALSE(LoadGoogleToken(kUser, token, expiry));
  const std::wstring path = GoogleTokenPath(kKey);
  WriteRaw(path, "1700000000\n" + std::string(kKey) + "\nplain");  // not protected
  EXPECT_FALSE(LoadGoogleToken(kUser, token, expiry));
  WriteRaw(path, "");
  EXPECT_FALSE(LoadGoogleToken(kUser, token, expiry));
  WriteRaw(path, std::string(65537, 'x'));
  EXPECT_FALSE(LoadGoogleToken(kUser, token, expiry));
  DeleteFileW(path.c_str());
  EXPECT_FALSE(LoadGoogleToken(kUser, token, expiry));
}

TEST_F(OAuth, Xoauth2Text) {
  WriteToken(31);
  char buffer[kXoauth2BufferSize];
  ASSERT_TRUE(BuildXoauth2(kUser, buffer, sizeof(buffer)));
  EXPECT_EQ(Base64Decode(buffer), std::string("user=") + kKey +
                                      "\x01"
                                      "auth=Bearer ya29.token\x01\x01");
  char small[16];
  EXPECT_FALSE(BuildXoauth2(kUser, small, sizeof(small)));
  WriteToken(30);  // not valid for more than 30 seconds
  EXPECT_FALSE(BuildXoauth2(kUser, buffer, sizeof(buffer)));
  WriteToken(3600, kKey, std::string(16384, 'T'));
  std::string text;
  EXPECT_TRUE(BuildXoauth2(kUser, text));
  EXPECT_LT(text.size(), kXoauth2BufferSize);
}

TEST_F(OAuth, FreshnessDecidesUseAndRefresh) {
  const MailBox account = GmailAccount();
  std::wstring error;
  WriteToken(1000);  // fresh: used, nothing started
  EXPECT_EQ(CheckGoogleAuthentication(account, false, error), 1);
  EXPECT_EQ(CheckGoogleAuthentication(account, true, error), 1);
  EXPECT_FALSE(IsSignInRunning(kUser));

  SetEnvironmentVariableW(L"VELMO_STANDIN_WAIT_MS", L"1500");
  WriteToken(200);  // usable, and a refresh starts in the background
  EXPECT_EQ(CheckGoogleAuthentication(account, true, error), 1);
  EXPECT_TRUE(IsSignInRunning(kUser));

  WriteToken(20);  // too close to expiry while the refresh runs
  error.clear();
  EXPECT_EQ(CheckGoogleAuthentication(account, false, error), 0);
  EXPECT_EQ(error, oauth_text::kLoginNeeded);
  WaitForSignIn();
  EXPECT_EQ(Log(), "refresh " + std::string(kKey) + "\n");  // started once

  // The program wrote a fresh token.
  EXPECT_EQ(CheckGoogleAuthentication(account, true, error), 1);
}

TEST_F(OAuth, RefreshesAreSpacedAndNeverDoubled) {
  SetEnvironmentVariableW(L"VELMO_STANDIN_WAIT_MS", L"1500");
  EXPECT_TRUE(StartGoogleSignIn(kUser, true));
  EXPECT_FALSE(StartGoogleSignIn(kUser, true));  // the button pressed twice
  EXPECT_FALSE(StartGoogleSignIn(kUser, false));
  WaitForSignIn();
  SetEnvironmentVariableW(L"VELMO_STANDIN_WAIT_MS", nullptr);
  EXPECT_FALSE(StartGoogleSignIn(kUser, false));  // within 60 seconds of the last start
  g_now += 61;
  EXPECT_TRUE(StartGoogleSignIn(kUser, false));
  WaitForSignIn();
  EXPECT_EQ(Log(), "login " + std::string(kKey) + "\nrefresh " + kKey + "\n");
  std::string token;
  std::int64_t expiry = 0;
  EXPECT_TRUE(LoadGoogleToken(kUser, token, expiry));
  EXPECT_TRUE(token.starts_with("standin-refresh-"));

  SetSignInProgramForTests(Here() + L"no-such-program.exe");
  g_now += 61;
  EXPECT_FALSE(StartGoogleSignIn(kUser, true));
}

TEST_F(OAuth, UpkeepRefreshesExpiringTokensOncePerMinute) {
  BoxList boxes;
  ASSERT_TRUE(InitBoxList(boxes));
  const int index = AddAccount(boxes, false);
  *boxes.Box(index) = GmailAccount();
  WriteToken(1000);
  GoogleTokenUpkeep(boxes);  // fresh enough: nothing
  EXPECT_FALSE(IsSignInRunning(kUser));
  WriteToken(300);
  GoogleTokenUpkeep(boxes);  // within the minute: no work at all
  EXPECT_EQ(Log(), "");
  g_now += 60;
  WriteToken(300);
  GoogleTokenUpkeep(boxes);
  WaitForSignIn();
  EXPECT_EQ(Log(), "refresh " + std::string(kKey) + "\n");
}

TEST_F(OAuth, PreconditionsOfReceivingAndSending) {
  WriteToken(1000);
  std::wstring error;
  MailBox plain;
  EXPECT_EQ(CheckGoogleAuthentication(plain, true, error), 1);  // not an OAuth account
  using Change = void (*)(MailBox&);
  const Change receiveBreakers[] = {
      [](MailBox& a) { a.ReceiveProtocol = 0; }, [](MailBox& a) { a.Server = L"imap.example.jp"; },
      [](MailBox& a) { a.PopSSL = 0; },          [](MailBox& a) { a.PopSSLType = 2; },
      [](MailBox& a) { a.PopSSLVerify = 0; },
  };
  for (Change change : receiveBreakers) {
    MailBox a = GmailAccount();
    change(a);
    EXPECT_EQ(CheckGoogleAuthentication(a, false, error), 0);
    EXPECT_EQ(error, oauth_text::kPreconditions);
    EXPECT_EQ(CheckGoogleAuthentication(a, true, error), 1);
  }
  const Change sendBreakers[] = {
      [](MailBox& a) { a.SmtpServer = L"smtp.example.jp"; },
      [](MailBox& a) { a.SmtpSSL = 0; },
      [](MailBox& a) { a.SmtpSSLType = 4; },
      [](MailBox& a) { a.SmtpSSLVerify = 0; },
      [](MailBox& a) { a.SmtpAuth = 0; },
      [](MailBox& a) { a.AuthUserPass = 1; },
      [](MailBox& a) { a.PopBeforeSmtp = 1; },
  };
  for (Change change : sendBreakers) {
    MailBox a = GmailAccount();
    change(a);
    EXPECT_EQ(CheckGoogleAuthentication(a, true, error), 0);
    EXPECT_EQ(error, oauth_text::kPreconditions);
  }
  // A user that is no valid key never uses OAuth.
  MailBox a = GmailAccount();
  a.User = L"two@at@gmail.com";
  EXPECT_EQ(CheckGoogleAuthentication(a, true, error), 0);
  EXPECT_EQ(error, oauth_text::kLoginNeeded);
}

}  // namespace
}  // namespace velmo
