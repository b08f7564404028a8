// The update file's version text and the newer-than rule.
#include "shell/update_check.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

std::optional<VersionNumber> Parse(const std::string& text) {
  return ParseVersionString(text.data(), text.size());
}

TEST(UpdateCheck, ParsesOnlyWellFormedVersions) {
  struct Case {
    std::string text;
    unsigned long date, build;  // 0, 0: refused
  };
  const Case cases[] = {
      {"1.2.8-2026.11.05-66\r\n", 20261105, 66},
      {"1.2.8-2026.11.05-66", 20261105, 66},
      {"1.2.8-2028.02.29-1\n\n", 20280229, 1},
      {"1.2.8-2026.02.30-67", 0, 0},
      {"1.2.8-2026.13.01-67", 0, 0},
      {"1.2.8-2026.11.05-0", 0, 0},
      {"1.2.9-2026.11.05-66", 0, 0},
      {"1.2.8-2026.11.05-6a", 0, 0},
      {"1.2.8-2026/11/05-66", 0, 0},
      {"1.2.8-2026.11.05-", 0, 0},
      {"1.2.8-2026.11.05-123456789", 20261105, 123456789},
      {"1.2.8-2026.11.05-1234567890", 0, 0},
      {"<html><body>Not Found</body></html>", 0, 0},
      {" 1.2.8-2026.11.05-66", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<VersionNumber> v = Parse(c.text);
    if (c.build == 0) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->date, c.date) << c.text;
      EXPECT_EQ(v->build, c.build) << c.text;
    }
  }
}

TEST(UpdateCheck, BodyCutAtItsLimitFailsTheLengthTest) {
  // What the fetch reads of a 65-byte body: its first 64 bytes.
  const std::string body = "1.2.8-2026.11.05-66" + std::string(46, '\n');
  ASSERT_EQ(body.size(), 65u);
  EXPECT_TRUE(Parse(body));  // the whole body ends in line breaks only
  const std::string padded = "1.2.8-2026.11.05-66" + std::string(46, '0');
  EXPECT_FALSE(ParseVersionString(padded.data(), kUpdateBodyLimit));
}

TEST(UpdateCheck, NewerMeansHigherBuildOrSameBuildLaterDate) {
  const VersionNumber own = OwnVersion();
  ASSERT_EQ(own.date, 20261105u);
  ASSERT_EQ(own.build, 66u);
  struct Case {
    VersionNumber remote;
    bool newer;
  };
  const Case cases[] = {
      {{20261105, 66}, false}, {{20261106, 66}, true},  {{20250101, 67}, true},
      {{20271231, 65}, false}, {{20261104, 66}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNewerVersion(c.remote, own), c.newer) << c.remote.date << "-" << c.remote.build;
}

TEST(UpdateCheck, PageAddressesNameThePortOnlyWhenNotStandard) {
  EXPECT_EQ(UpdatePageUrl(L"example.invalid", 443, kChangeLogPath),
            L"https://example.invalid/VelmoP/changelog.html");
  EXPECT_EQ(UpdatePageUrl(L"localhost", 8443, kDownloadPath),
            L"https://localhost:8443/VelmoP/#downloads");
}

}  // namespace
}  // namespace velmo
