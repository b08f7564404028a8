// The sign-in flow's pieces: the client file, PKCE against the RFC 7636 example, the
// authorization address, the browser's redirect, token answers and the stored grant.
#include "google/oauth_client.h"

#include <gtest/gtest.h>

#include <random>

namespace velmo::google {
namespace {

constexpr char kClient[] =
    R"({"installed":{"client_id":"id-1.apps","project_id":"p","auth_uri":"https://a.example/auth",)"
    R"("token_uri":"https://a.example/token","client_secret":"s\u0065cret",)"
    R"("redirect_uris":["http://localhost"]}})";

TEST(ClientFile, ReadsAnInstalledClient) {
  const auto client = ParseClientFile(kClient);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->clientId, "id-1.apps");
  EXPECT_EQ(client->clientSecret.str(), "secret");
  EXPECT_EQ(client->authUri, "https://a.example/auth");
  EXPECT_EQ(client->tokenUri, "https://a.example/token");
}

TEST(ClientFile, RefusesWhatCannotServe) {
  const char* bad[] = {
      "",
      "{",
      R"({"web":{"client_id":"a","client_secret":"b","auth_uri":"https://x","token_uri":"https://y"}})",
      R"({"installed":{"client_id":"a","auth_uri":"https://x","token_uri":"https://y"}})",
      R"({"installed":{"client_id":"a","client_secret":"b","auth_uri":"http://x/a","token_uri":"https://y/t"}})",
      R"({"installed":{"client_id":"a","client_secret":"b","auth_uri":"https://x/a","token_uri":"https://y/t"}} x)",
      R"({"installed":{"client_id":"a\ud800","client_secret":"b","auth_uri":"https://x/a","token_uri":"https://y/t"}})",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseClientFile(text)) << text;
  std::string deep(40, '[');
  EXPECT_FALSE(ParseClientFile(deep + std::string(40, ']')));
}

TEST(Pkce, ChallengeOfTheRfcExample) {
  EXPECT_EQ(ChallengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto pkce = MakePkce();
  ASSERT_TRUE(pkce);
  EXPECT_EQ(pkce->verifier.str().size(), 43u);
  EXPECT_EQ(pkce->challenge, ChallengeOf(pkce->verifier.str()));
  EXPECT_NE(MakePkce()->verifier.str(), pkce->verifier.str());
  EXPECT_EQ(RandomState().size(), 32u);
}

TEST(AuthorizationUrl, CarriesTheLoopbackRedirectAndTheChallenge) {
  const auto client = ParseClientFile(kClient);
  Pkce pkce;
  pkce.challenge = "CH";
  const std::string url = AuthorizationUrl(*client, pkce, LoopbackRedirect(5123), "st", "a+b@x.jp");
  EXPECT_EQ(url,
            "https://a.example/auth?client_id=id-1.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123"
            "&response_type=code&scope=https%3A%2F%2Fmail.google.com%2F&code_challenge=CH"
            "&code_challenge_method=S256&state=st&access_type=offline&prompt=consent"
            "&login_hint=a%2Bb%40x.jp");
}

TEST(Redirect, RequestLines) {
  struct Case {
    const char* line;
    bool valid;
    const char* code;
    const char* state;
    const char* error;
  } cases[] = {
      {"GET /?state=s1&code=4%2F0Ab+c HTTP/1.1", true, "4/0Ab c", "s1", ""},
      {"GET /?error=access_denied&state=s1 HTTP/1.1", true, "", "s1", "access_denied"},
      {"GET / HTTP/1.1", true, "", "", ""},
      {"GET /favicon.ico HTTP/1.1", false, "", "", ""},
      {"POST /?code=x HTTP/1.1", false, "", "", ""},
      {"GET /?code=%zz HTTP/1.1", true, "%zz", "", ""},
  };
  for (const Case& c : cases) {
    const RedirectAnswer answer = ParseRedirectRequest(c.line);
    EXPECT_EQ(answer.valid, c.valid) << c.line;
    EXPECT_EQ(answer.code.str(), c.code) << c.line;
    EXPECT_EQ(answer.state, c.state) << c.line;
    EXPECT_EQ(answer.error, c.error) << c.line;
  }
}

TEST(TokenAnswer, GrantsAndRefusals) {
  TokenAnswer good = ParseTokenAnswer(
      R"({"access_token":"ya29.a","expires_in":3599,"refresh_token":"1//r","scope":"x","token_type":"Bearer"})");
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(good.accessToken.str(), "ya29.a");
  EXPECT_EQ(good.refreshToken.str(), "1//r");
  EXPECT_EQ(good.expiresIn, 3599);
  const TokenAnswer refused =
      ParseTokenAnswer(R"({"error":"invalid_grant","error_description":"Bad Request"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "invalid_grant: Bad Request");
  for (const char* bad : {R"({"access_token":"a b","expires_in":10})", R"({"access_token":"a"})",
                          R"({"access_token":"a","expires_in":-5})", "[]"})
    EXPECT_FALSE(ParseTokenAnswer(bad).ok) << bad;
}

TEST(Bodies, FormEncodedWithEverySecret) {
  const auto client = ParseClientFile(kClient);
  EXPECT_EQ(CodeExchangeBody(*client, "c/1", "v", "http://127.0.0.1:9").str(),
            "grant_type=authorization_code&code=c%2F1&code_verifier=v&client_id=id-1.apps"
            "&client_secret=secret&redirect_uri=http%3A%2F%2F127.0.0.1%3A9");
  EXPECT_EQ(RefreshBody(*client, "1//r").str(),
            "grant_type=refresh_token&refresh_token=1%2F%2Fr&client_id=id-1.apps"
            "&client_secret=secret");
  EXPECT_EQ(TokenFileText("a@x.jp", "tok", 1700000000).str(), "1700000000\na@x.jp\ntok");
}

TEST(Grant, RoundTripAndDamage) {
  Grant grant;
  grant.clientId = "id";
  grant.clientSecret = Secret("sec");
  grant.tokenUri = "https://t.example/token";
  grant.refreshToken = Secret("rt");
  const Secret text = GrantText(grant);
  const auto back = ParseGrantText(text.str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->clientId, "id");
  EXPECT_EQ(back->clientSecret.str(), "sec");
  EXPECT_EQ(back->tokenUri, "https://t.example/token");
  EXPECT_EQ(back->refreshToken.str(), "rt");
  for (const char* bad : {"", "v2\nid\nsec\nhttps://t/x\nrt", "v1\nid\nsec\nhttp://t/x\nrt",
                          "v1\nid\nsec\nhttps://t/x", "v1\nid\nsec\nhttps://t/x\nrt\nmore"})
    EXPECT_FALSE(ParseGrantText(bad)) << bad;
}

TEST(Robustness, MutatedClientFilesAndAnswersAreReadOrRefused) {
  const std::string corpus[] = {
      kClient, R"({"access_token":"a","expires_in":5,"refresh_token":"r","x":[1,{"y":null}]})",
      "v1\nid\nsec\nhttps://t/x\nrt"};
  std::mt19937 random(3);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = corpus[round % 3];
    for (int e = 0; e < 1 + static_cast<int>(random() % 4) && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = "{}[]\",:\\u0"[random() % 10];
          break;
        case 1:
          bytes.erase(at, 1 + random() % 6);
          break;
        case 2:
          bytes.insert(at, std::string(1 + random() % 3, "[{\""[random() % 3]));
          break;
        default:
          bytes.resize(at);
          break;
      }
    }
    if (const auto client = ParseClientFile(bytes)) {
      EXPECT_EQ(client->authUri.rfind("https://", 0), 0u);
      EXPECT_EQ(client->tokenUri.rfind("https://", 0), 0u);
    }
    const TokenAnswer answer = ParseTokenAnswer(bytes);
    if (answer.ok) {
      EXPECT_FALSE(answer.accessToken.empty());
    }
    ParseGrantText(bytes);
    ParseRedirectRequest("GET /?" + bytes + " HTTP/1.1");
  }
}

}  // namespace
}  // namespace velmo::google
