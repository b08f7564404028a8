// The sandboxed page: exact bytes of the static form, the policy's script hash against the
// script the page really carries, and the size limit.
#include "ui/html_page.h"

#include <gtest/gtest.h>

#include "mime/transfer.h"
#include "store/sha256.h"

namespace velmo {
namespace {

// Checks the page built around a mail's HTML in its two forms. The static form puts the mail
// Base64-encoded into a sandboxed frame and its policy forbids scripts; the interactive form
// carries one script, which the policy admits by its SHA-256 hash. Both forms share one size
// limit. The policy is also tested alone for each combination of its two options.
TEST(HtmlPageTest, StaticFormIsExactAndRunsNoScript) {
  HtmlPageOptions options;
  const std::optional<std::string> page = BuildHtmlPage("<p>a</p>", options);
  ASSERT_TRUE(page);
  // Compared byte for byte, from the byte order mark to the closing tag. The eight bytes of the
  // mail appear as twelve Base64 characters, the last one padding.
  EXPECT_EQ(
      *page,
      "\xEF\xBB\xBF<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
      "content=\"no-referrer\"><meta http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; object-src 'none'; frame-src data:; style-src "
      "'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'; img-src data:; "
      "script-src 'none'\"><title>Velmo HTML mail</title><style>html,body{margin:0;height:100%;"
      "background:white}iframe{display:block;width:100%;height:100%;border:0}</style></head>"
      "<body><iframe title=\"Mail content\" sandbox=\"\" referrerpolicy=\"no-referrer\" "
      "src=\"data:text/html;charset=utf-8;base64,PHA+YTwvcD4=\"></iframe></body></html>");
  EXPECT_EQ(page->find("<script"), std::string::npos);
}

TEST(HtmlPageTest, PolicyVariesOnlyWhereTheOptionsSay) {
  // The two options act separately: remoteImages only widens img-src, and interactiveLinks only
  // replaces 'none' with a hash in script-src. The four rows cover each combination.
  struct Case {
    bool images, links;
    const char* imgAndScript;
  } cases[] = {
      {false, false, "img-src data:; script-src 'none'"},
      {true, false, "img-src data: https: http:; script-src 'none'"},
      {true, true, "img-src data: https: http:; script-src 'sha256-"},
      {false, true, "img-src data:; script-src 'sha256-"},
  };
  for (const Case& c : cases) {
    HtmlPageOptions options;
    options.remoteImages = c.images;
    options.interactiveLinks = c.links;
    const std::optional<std::string> policy = HtmlPagePolicy(options);
    ASSERT_TRUE(policy);
    EXPECT_NE(policy->find(c.imgAndScript), std::string::npos) << *policy;
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(policy->rfind("default-src 'none'; object-src 'none'; frame-src data:; ", 0), 0u);
  }
}

// The hash in the policy must be the hash of the script element the page really holds.
TEST(HtmlPageTest, InteractiveFormHashesItsOwnScript) {
  for (bool confirm : {true, false}) {
    HtmlPageOptions options;
    options.interactiveLinks = true;
    options.confirmLinks = confirm;
    const std::string html = "<a href=\"https://example.com/\">リンク</a><script>alert(1)</script>";
    const std::optional<std::string> page = BuildHtmlPage(html, options);
    ASSERT_TRUE(page);
    const size_t open = page->find("<script>");
    const size_t close = page->find("</script>", open);
    ASSERT_NE(open, std::string::npos);
    ASSERT_EQ(page->find("<script>", open + 1), std::string::npos);  // the mail's is encoded
    // The 8 is the length of the opening tag. The browser hashes exactly the text between the
    // tags, so one extra space or line break on either side would stop the script from running.
    const std::string script = page->substr(open + 8, close - open - 8);
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256Of(script, digest));
    // The expected text ends with the quote that closes the content attribute, so the hash has to
    // be the only script source and the last item in the policy.
    const std::string expected = "script-src 'sha256-" +
                                 Base64Encode(std::string_view(
                                     reinterpret_cast<const char*>(digest.data()), digest.size())) +
                                 "'\"";
    EXPECT_NE(page->find(expected), std::string::npos);
    EXPECT_NE(page->find("sandbox=\"allow-same-origin\""), std::string::npos);
    // The attribute must be there when confirmLinks is set and absent when it is not; both loop
    // rounds go through this line.
    EXPECT_EQ(page->find("<div id=\"mail-data\" hidden data-confirm>") != std::string::npos,
              confirm);
    // The mail has to be the element's entire content, so the encoded text is matched together
    // with the bracket before it and the closing tag after it.
    std::string data = ">";
    data += Base64Encode(html);
    data += "</div>";
    EXPECT_NE(page->find(data), std::string::npos);
    EXPECT_NE(page->find("VelmoPlus.linkConfirmation.v1"), std::string::npos);
    EXPECT_TRUE(page->ends_with("</body></html>"));
  }
}

TEST(HtmlPageTest, MailOverFourMebibytesGivesNoPage) {
  HtmlPageOptions options;
  // The limit is inclusive and counts the mail's own bytes before encoding: exactly
  // kMaxPageMailHtml gives a page, one byte more gives none in either form.
  std::string html(kMaxPageMailHtml, 'a');
  EXPECT_TRUE(BuildHtmlPage(html, options));
  html.push_back('a');
  EXPECT_FALSE(BuildHtmlPage(html, options));
  options.interactiveLinks = true;
  EXPECT_FALSE(BuildHtmlPage(html, options));
}

}  // namespace
}  // namespace velmo
