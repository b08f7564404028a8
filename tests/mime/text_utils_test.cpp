/*
 * Checks the text helpers around messages: MIME type lookup, mailto parsing, template and
 * command-line expansion, quoting, and handing a file to an external viewer. Most tests compare
 * one call with a literal result. The viewer tests change the shared object behind
 * CurrentTextSettings, and the template test reads its ReHeader, so a test that alters the
 * settings must hold a SettingsGuard to put them back. The viewer fixture also creates a real file
 * in the temp folder and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "mime/date.h"
#include "mime/external_viewer.h"
#include "mime/mailto.h"
#include "mime/mime_types.h"
#include "mime/text_settings.h"
#include "mime/text_template.h"

namespace velmo {
namespace {

// Copies the settings on construction and writes the copy back on destruction, so the restore
// happens even when a failed assertion leaves the test early. It cannot be copied, since a second
// guard would write the settings back at another moment.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(CurrentTextSettings()) { ResetLocalOffset(); }
  ~SettingsGuard() {
    CurrentTextSettings() = saved_;
    ResetLocalOffset();
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  TextSettings saved_;
};

// Only the text after the last dot counts: "old.tar.zip" maps as zip, ".eml" is all extension, and
// "jpg" without a dot falls back to application/octet-stream.
TEST(MimeTypes, ExtensionsMapThroughTheTableWithoutCase) {
  const struct {
    const wchar_t* name;
    const wchar_t* type;
  } cases[] = {
      {L"PHOTO.JPG", L"image/jpeg"},
      {L"a.jpeg", L"image/jpeg"},
      {L"page.HTM", L"text/html"},
      {L"old.tar.zip", L"application/x-zip-compressed"},
      {L"clip.mov", L"video/quicktime"},
      {L".eml", L"message/rfc822"},
      {L"notes.txt", L"application/octet-stream"},
      {L"NOTES.TXT", L"application/octet-stream"},
      {L"a.unknown", L"application/octet-stream"},
      {L"jpg", L"application/octet-stream"},
      {L"", L"application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeTypeOf(c.name), c.type) << c.name;

  // The reverse lookup does not mirror the table: text/plain gives .txt although .txt maps to
  // application/octet-stream. The fallback type has no extension, and a type must match in full,
  // so image/jpe finds nothing.
  EXPECT_EQ(ExtensionOf(L"IMAGE/Jpeg"), std::optional<std::wstring>(L".jpg"));
  EXPECT_EQ(ExtensionOf(L"application/postscript"), std::optional<std::wstring>(L".eps"));
  EXPECT_EQ(ExtensionOf(L"text/plain"), std::optional<std::wstring>(L".txt"));
  EXPECT_FALSE(ExtensionOf(L"application/octet-stream").has_value());
  EXPECT_FALSE(ExtensionOf(L"image/jpe").has_value());
}

TEST(Mailto, DecodesAddressAndParameters) {
  MailtoFields fields;
  ParseMailtoUrl(L"mailto:user%40example.com?subject=Hello%20World&cc=boss@example.com", fields,
                 false);
  EXPECT_EQ(fields.To, std::optional<std::wstring>(L"user@example.com"));
  EXPECT_EQ(fields.Subject, std::optional<std::wstring>(L"Hello World"));
  EXPECT_EQ(fields.Cc, std::optional<std::wstring>(L"boss@example.com"));
  EXPECT_FALSE(fields.Bcc.has_value());
  EXPECT_FALSE(fields.Body.has_value());
}

// The recipient is set three times, a@x, then b@y, then c@z, and the last stays. The subject's
// bytes 93 FA become the one character 日, while the body keeps its decoded bytes as a narrow
// string. An item without "=" is skipped, and mailbox and attach are filled only when the last
// argument is true.
TEST(Mailto, NamesIgnoreCaseLaterValuesWinAndExtrasNeedPermission) {
  const wchar_t* url =
      L"  MAILTO:a@x?Subject = Hi&  BODY=%82%a0%0D%0Aend&to=b@y&TO=c@z&replyto=r@x&bcc=d@x"
      L"&nonsense&mailbox=acc&attach=C%3A%5Cf.txt&subject=%93%fa";
  MailtoFields plain;
  ParseMailtoUrl(url, plain, false);
  EXPECT_EQ(plain.To, std::optional<std::wstring>(L"c@z"));
  EXPECT_EQ(plain.Subject, std::optional<std::wstring>(L"日"));
  EXPECT_EQ(plain.Body, std::optional<std::string>("\x82\xa0\r\nend"));
  EXPECT_EQ(plain.ReplyTo, std::optional<std::wstring>(L"r@x"));
  EXPECT_EQ(plain.Bcc, std::optional<std::wstring>(L"d@x"));
  EXPECT_FALSE(plain.MailBox.has_value());
  EXPECT_FALSE(plain.Attach.has_value());

  MailtoFields extras;
  ParseMailtoUrl(url, extras, true);
  EXPECT_EQ(extras.MailBox, std::optional<std::wstring>(L"acc"));
  EXPECT_EQ(extras.Attach, std::optional<std::wstring>(L"C:\\f.txt"));

  MailtoFields spaced;
  ParseMailtoUrl(L"mailto:?subject = Hi", spaced, false);
  // A mailto URL without an address yields a present but empty To, unlike an absent parameter,
  // which leaves its field unset.
  EXPECT_EQ(spaced.To, std::optional<std::wstring>(L""));
  EXPECT_EQ(spaced.Subject, std::optional<std::wstring>(L"Hi"));
}

// Only percent escapes are decoded. Treating "+" as a space, as in form data, would damage
// addresses such as user+tag.
TEST(Mailto, PlusIsAPlus) {
  MailtoFields fields;
  ParseMailtoUrl(L"mailto:user+tag@example.com?subject=1+1%3D2&cc=a+b@x", fields, false);
  EXPECT_EQ(fields.To, std::optional<std::wstring>(L"user+tag@example.com"));
  EXPECT_EQ(fields.Subject, std::optional<std::wstring>(L"1+1=2"));
  EXPECT_EQ(fields.Cc, std::optional<std::wstring>(L"a+b@x"));
}

// Without the scheme, only the leading blanks go: "%40" stays encoded and "?subject=no" remains
// part of To.
TEST(Mailto, TextWithoutTheSchemeIsTheRecipientList) {
  MailtoFields fields;
  ParseMailtoUrl(L"  a%40x, b@y?subject=no", fields, true);
  EXPECT_EQ(fields.To, std::optional<std::wstring>(L"a%40x, b@y?subject=no"));
  EXPECT_FALSE(fields.Subject.has_value());
}

TEST(Templates, ExpandsFieldsAndDropsUnknownPairs) {
  TemplateFields fields;
  fields.From = L"F";
  fields.To = L"T";
  fields.Cc = L"C";
  fields.Bcc = L"B";
  fields.Subject = L"S";
  fields.Date = L"D";
  fields.MessageId = L"<id@x>";
  // Field letters work in either case. "%%" gives a percent sign, while the unknown "%x" and the
  // lone "%" at the end vanish.
  EXPECT_EQ(ExpandTemplate(L"%f|%T|%c|%B|%s|%D|%i|%%|%x|end%", fields),
            L"F|T|C|B|S|D|<id@x>|%||end");
  // An id without angle brackets expands to nothing.
  fields.MessageId = L"id@x";
  EXPECT_EQ(ExpandTemplate(L"[%I]", fields), L"[]");
  EXPECT_EQ(ExpandTemplate(CurrentTextSettings().ReHeader, fields),
            L"\r\nF wrote:\r\n(D)\r\n");

  // "%2" and the final "%" disappear but the blanks before them stay, hence the two trailing
  // spaces.
  EXPECT_EQ(ExpandCommandLine(L"-n \"%1\" %% %2 %", L"C:\\a b.txt", false),
            L"-n \"C:\\a b.txt\" %  ");
  EXPECT_EQ(ExpandCommandLine(L"%1", L"f", true), L" f");
}

TEST(Templates, SettingEscapesRoundTrip) {
  // An unknown pair such as "\q" is dropped whole, whereas a single backslash at the end is kept.
  EXPECT_EQ(UnescapeSetting(L"a\\nb\\tc\\\\d\\qe\\"), L"a\r\nb\tc\\de\\");
  EXPECT_EQ(EscapeSetting(L"a\r\nb\tc\\d"), L"a\\nb\\tc\\\\d");
  // The text holds a literal backslash followed by n. Escaping doubles the backslash, which keeps
  // the pair from coming back as a line break.
  const std::wstring text = L"line1\r\n\tline2 \\n literal\r\n\r\n";
  EXPECT_EQ(UnescapeSetting(EscapeSetting(text)), text);
}

// Blank lines at the end are dropped, but those in the middle get a mark. Inner line ends stay as
// they were, the result ends in CR LF, and empty text still gives one marked line.
TEST(Templates, QuoteTextMarksEveryLine) {
  const struct {
    const wchar_t* text;
    const wchar_t* mark;
    const wchar_t* expected;
  } cases[] = {
      {L"a\r\nb\r\n\r\n", L"> ", L"> a\r\n> b\r\n"},
      {L"a\r\n\r\nb", L"> ", L"> a\r\n> \r\n> b\r\n"},
      {L"a\nb\n", L">", L">a\n>b\r\n"},
      {L"single", L"| ", L"| single\r\n"},
      {L"", L"> ", L"> \r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text, c.mark), c.expected) << c.text;
}

TEST(ExternalViewer, FileNameLivesInTheDataFolderWithAShortSuffix) {
  SettingsGuard guard;
  TextSettings& settings = CurrentTextSettings();
  settings.DataFolder = L"C:\\data\\";
  settings.ViewFileSuffix = L"txt";
  EXPECT_EQ(ExternalViewerFilePath(), L"C:\\data\\$velmo_view.txt");
  settings.DataFolder = L"C:\\data";
  // Twenty letters are cut to sixteen, and the folder gets its missing backslash.
  settings.ViewFileSuffix = L"abcdefghijklmnopqrst";
  EXPECT_EQ(ExternalViewerFilePath(), L"C:\\data\\$velmo_view.abcdefghijklmnop");
}

// Each test starts with an existing file at the viewer path. guard_ is a member, so it saves the
// settings before SetUp changes them and restores them after TearDown.
class ExternalViewerOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    CurrentTextSettings().DataFolder = folder;
    // A viewer that cannot start: nothing real is ever opened by these tests.
    CurrentTextSettings().ViewApp = L"Z:\\no\\such\\folder\\viewer.exe";
    path_ = ExternalViewerFilePath();
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle was opened without sharing, so it has to be closed before the code under test can
    // delete or open the file.
    CloseHandle(file);
  }
  void TearDown() override { DeleteFileW(path_.c_str()); }

  bool Exists() const { return GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES; }

  // Builds hooks with fixed answers that record each path they receive. They capture the fixture,
  // so they must not outlive it.
  FileTrustHooks Hooks(bool markResult, bool confirmResult) {
    FileTrustHooks hooks;
    hooks.markFromInternet = [this, markResult](const std::wstring& p) {
      marked_.push_back(p);
      return markResult;
    };
    hooks.confirmOpenUnmarked = [this, confirmResult](const std::wstring& p) {
      confirmed_.push_back(p);
      return confirmResult;
    };
    return hooks;
  }

  SettingsGuard guard_;
  std::wstring path_;
  std::vector<std::wstring> marked_, confirmed_;
};

TEST_F(ExternalViewerOpen, RefusingAnUnmarkedFileDeletesIt) {
  EXPECT_FALSE(OpenInExternalViewer(path_, Hooks(false, false)));
  EXPECT_EQ(marked_, std::vector<std::wstring>{path_});
  EXPECT_EQ(confirmed_, std::vector<std::wstring>{path_});
  EXPECT_FALSE(Exists());
}

TEST_F(ExternalViewerOpen, MissingHooksCountAsRefusal) {
  EXPECT_FALSE(OpenInExternalViewer(path_, FileTrustHooks{}));
  EXPECT_FALSE(Exists());
}

// Both calls return false because the viewer cannot start, so the surviving file and the recorded
// paths carry the result. A marked file is not asked about; an unmarked one is asked about once.
TEST_F(ExternalViewerOpen, MarkedOrConfirmedFileIsKeptAndHandedToTheViewer) {
  EXPECT_FALSE(OpenInExternalViewer(path_, Hooks(true, false)));  // the viewer does not exist
  EXPECT_TRUE(confirmed_.empty());
  EXPECT_TRUE(Exists());

  EXPECT_FALSE(OpenInExternalViewer(path_, Hooks(false, true)));
  EXPECT_EQ(confirmed_, std::vector<std::wstring>{path_});
  EXPECT_TRUE(Exists());
}

}  // namespace
}  // namespace velmo
