#include "imap/imap_folders.h"

#include <gtest/gtest.h>

#include "imap/imap_identity.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"

namespace velmo {
namespace {

// Returns the failure's message, or an empty string when the line parses, so a malformed line that
// is wrongly accepted shows up as a mismatch too.
std::string ListFailure(const std::string& line, const std::string* literal = nullptr) {
  try {
    ParseListLine(line, literal);
  } catch (const ImapFailure& failure) {
    return failure.message;
  }
  return "";
}

TEST(ListLine, ParsesAttributesDelimiterAndName) {
  // The name keeps its modified UTF-7 form here; decoding is left to the catalog.
  ListEntry e = ParseListLine("* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"", nullptr);
  EXPECT_EQ(e.name, "Entw&APw-rfe");
  EXPECT_EQ(e.delimiter, "/");
  EXPECT_TRUE(e.selectable);
  // Keywords and attributes match in any case, NIL becomes an empty delimiter, and the second
  // space before the name is skipped.
  e = ParseListLine("* list (\\noselect \\HasChildren) NIL  Archive", nullptr);
  EXPECT_EQ(e.name, "Archive");
  EXPECT_EQ(e.delimiter, "");
  EXPECT_FALSE(e.selectable);
  EXPECT_FALSE(ParseListLine("* LIST (\\NonExistent) \".\" x", nullptr).selectable);
  EXPECT_EQ(ParseListLine("* LIST () \".\" inBox", nullptr).name, "INBOX");
  EXPECT_EQ(ParseListLine("* LIST () \".\" \"a \\\"q\\\" \\\\b\"", nullptr).name, "a \"q\" \\b");
}

TEST(ListLine, LiteralNameEqualsQuotedName) {
  const std::string literal = "Sent Items";
  // The line holds only the marker, and the ten bytes of the name are passed beside it.
  const ListEntry a = ParseListLine("* LIST () \"/\" {10}", &literal);
  const ListEntry b = ParseListLine("* LIST () \"/\" \"Sent Items\"", nullptr);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.delimiter, b.delimiter);
}

TEST(ListLine, MalformedLinesFailWithTheirMessage) {
  const std::string five = "abcde";
  const std::string control = "ab\x01";
  const struct {
    std::string line;
    const std::string* literal;
    const char* error;
  } rows[] = {
      {"* LIST \\Noselect \"/\" x", nullptr, imap_text::kListResponse},
      {"* LIST (\\Noselect \"/\" x", nullptr, imap_text::kBadResponse},
      {"* LIST ((\\Noselect)) \"/\" x", nullptr, imap_text::kListAttributes},
      {"* LIST ()", nullptr, imap_text::kListMissingField},
      {"* LIST ()x \"/\" x", nullptr, imap_text::kListDelimiter},
      {"* LIST () \"/\\x\" x", nullptr, imap_text::kBadQuoted},
      {"* LIST () \"/", nullptr, imap_text::kBadQuoted},
      {"* LIST () ", nullptr, imap_text::kListMissingField},
      {"* LIST () \"//\" x", nullptr, imap_text::kListDelimiter},
      {"* LIST () / x", nullptr, imap_text::kListDelimiter},
      {"* LIST () \"/\"", nullptr, imap_text::kListMissingName},
      {"* LIST () \"/\" {5}", nullptr, imap_text::kListMissingLiteral},
      {"* LIST () \"/\" a b", nullptr, imap_text::kListExtraFields},
      {"* LIST () \"/\" \"\"", nullptr, imap_text::kListNameLength},
      {"* LIST () \"/\" x", &five, imap_text::kListMissingMarker},
      {"* LIST () \"/\" {4}", &five, imap_text::kListLiteralSize},
      {"* LIST () \"/\" {4097}", &five, imap_text::kListNameTooLong},
      {"* LIST () \"/\" {3}", &control, imap_text::kListNameCharacter},
  };
  for (const auto& row : rows) EXPECT_EQ(ListFailure(row.line, row.literal), row.error) << row.line;
}

// Each entry is a character count, a colon, the name and a semicolon. Counts from 1 to 127 are
// accepted. A malformed list gives no value at all, which differs from the empty list that empty
// text gives.
TEST(FolderListText, ReadsEntriesAndRejectsAMalformedListWhole) {
  EXPECT_EQ(*ParseFolderList(L"5:INBOX;4:Sent;"), (std::vector<std::wstring>{L"INBOX", L"Sent"}));
  EXPECT_TRUE(ParseFolderList(L"")->empty());
  EXPECT_FALSE(ParseFolderList(L"5:INBOX;9:Sent;"));  // claims more than remain
  EXPECT_FALSE(ParseFolderList(L"5:INBOX;0:;"));
  EXPECT_FALSE(ParseFolderList(L"128:" + std::wstring(128, L'a') + L";"));
  EXPECT_TRUE(ParseFolderList(L"127:" + std::wstring(127, L'a') + L";"));
  EXPECT_FALSE(ParseFolderList(L"5:INBOX"));
  // The second name contains the separators themselves. It survives because its count of 6, not
  // the next semicolon, decides where it ends.
  const std::vector<std::wstring> names = {L"INBOX", L"\u53d7\u4fe1;1:x", L"a"};
  EXPECT_EQ(*ParseFolderList(FormatFolderList(names)), names);
}

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() {
    box.Server = L"imap.velmo.test";
    box.Port = 993;
    box.User = L"alice";
    box.ReceiveProtocol = 1;
    box.ImapFolder = L"INBOX";
  }
  static ListEntry Entry(const std::string& name, bool selectable = true) {
    ListEntry e;
    e.name = name;
    e.selectable = selectable;
    return e;
  }
  // The catalog gives a null pointer when it has no names for the box; the tests then see an empty
  // list.
  std::vector<std::wstring> Names() const {
    const auto* names = catalog.Names(box);
    return names ? *names : std::vector<std::wstring>();
  }
  MailBox box;
  ImapCatalog catalog;
};

TEST_F(CatalogTest, ListBuildsTheCatalogWithInboxFirst) {
  const std::uint32_t before = catalog.Generation();
  // Three of the six entries fall away: the folder that cannot be selected, the second Sent, and
  // "&AGE-", which encodes a plain "a" and so is not valid modified UTF-7.
  EXPECT_TRUE(catalog.UpdateFromList(box, {Entry("Sent"), Entry("INBOX"), Entry("[Gmail]", false),
                                           Entry("&ZeVnLIqe-"), Entry("&AGE-"), Entry("Sent")}));
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"INBOX", L"Sent", L"\u65e5\u672c\u8a9e"}));
  EXPECT_GT(catalog.Generation(), before);
  const std::uint32_t after = catalog.Generation();
  // This list lacks INBOX, yet the catalog comes out the same because INBOX is put in anyway. With
  // no change the call returns false and the generation stays.
  EXPECT_FALSE(catalog.UpdateFromList(box, {Entry("Sent"), Entry("&ZeVnLIqe-")}));
  EXPECT_EQ(catalog.Generation(), after);
}

TEST_F(CatalogTest, SavedValueLoadsBackOnlyForTheSameAccountAndFolder) {
  catalog.UpdateFromList(box, {Entry("Sent"), Entry("&ZeVnLIqe-")});
  const std::wstring value = catalog.Save(box);
  const std::string identity = *CatalogIdentity(box);
  EXPECT_EQ(value, std::wstring(identity.begin(), identity.end()) +
                       L"5:INBOX;4:Sent;3:\u65e5\u672c\u8a9e;");

  ImapCatalog loaded;
  loaded.Load(box, value);
  EXPECT_EQ(loaded.Count(box), 3);
  std::wstring name;
  // Indexes start at zero, so 2 is the last of three names and 3 is refused.
  EXPECT_TRUE(loaded.Name(box, 2, name));
  EXPECT_EQ(name, L"\u65e5\u672c\u8a9e");
  EXPECT_FALSE(loaded.Name(box, 3, name));

  MailBox other = MailBox();
  other.Server = box.Server;
  other.Port = box.Port;
  other.User = L"bob";
  other.ReceiveProtocol = 1;
  ImapCatalog foreign;
  foreign.Load(other, value);  // another user: the identity does not match
  EXPECT_EQ(foreign.Count(other), 0);
  box.ImapFolder = L"Sent";  // a changed configured folder makes the value unusable
  ImapCatalog changed;
  changed.Load(box, value);
  EXPECT_EQ(changed.Count(box), 0);
  box.ImapFolder = L"INBOX";
  ImapCatalog broken;
  // Without its final semicolon the last entry is incomplete, and the whole value is dropped, not
  // just that entry.
  broken.Load(box, value.substr(0, value.size() - 1));
  EXPECT_EQ(broken.Count(box), 0);
  ImapCatalog noInbox;
  // Loading does not add a missing INBOX as UpdateFromList does; it refuses the value.
  noInbox.Load(box, std::wstring(identity.begin(), identity.end()) + L"4:Sent;");
  EXPECT_EQ(noInbox.Count(box), 0);
}

TEST_F(CatalogTest, FolderMarksFollowTheShownFolder) {
  box.CurrentFolder = L"Sent";
  // No folder is passed when setting a mark: it goes to the box's CurrentFolder. Reading names the
  // folder, so the same number under INBOX stays unmarked.
  catalog.FolderMarkSet(box, 2, true);
  EXPECT_TRUE(catalog.FolderMarked(box, 2, L"Sent"));
  EXPECT_FALSE(catalog.FolderMarked(box, 2, L"INBOX"));
  catalog.FolderMarkSet(box, 2, false);
  EXPECT_FALSE(catalog.FolderMarked(box, 2, L"Sent"));
}

TEST(ImapIdentity, DependsOnServerPortUserAndFolder) {
  MailBox a;
  a.Server = L"imap.velmo.test";
  a.Port = 993;
  a.User = L"alice";
  MailBox b;
  // Differs from the first box only in the server's letter case, which must not change the
  // identity.
  b.Server = L"IMAP.velmo.TEST";
  b.Port = 993;
  b.User = L"alice";
  EXPECT_EQ(ImapIdentityFor(a, L"INBOX"), ImapIdentityFor(b, L"INBOX"));
  b.User = L"bob";
  EXPECT_NE(ImapIdentityFor(a, L"INBOX"), ImapIdentityFor(b, L"INBOX"));
  EXPECT_NE(ImapIdentityFor(a, L"INBOX"), ImapIdentityFor(a, L"Sent"));
  const std::string id = ImapIdentityFor(a, L"INBOX");
  // The identity is 71 characters long: the prefix "IMAP1:", 64 more and one at the end.
  EXPECT_EQ(id.size(), 6u + 64u + 1u);
  EXPECT_EQ(id.substr(0, 6), "IMAP1:");

  MailItem item;
  // Builds the identity followed by generation and UID, here "7:42". Reading gives 0 whenever the
  // identity or generation differs, so 0 means no match and cannot serve as a UID itself.
  item.Uidl = ImapItemIdentity(id, 7, 42);
  EXPECT_EQ(ImapItemUid(id, 7, item), 42u);
  EXPECT_EQ(ImapItemUid(id, 8, item), 0u);
  EXPECT_EQ(ImapItemUid(ImapIdentityFor(b, L"INBOX"), 7, item), 0u);
  item.Uidl = ImapItemIdentity(id, 7, 0);
  EXPECT_EQ(ImapItemUid(id, 7, item), 0u);
  // One more than the largest 32-bit number, 4294967295, so it is refused as a UID.
  item.Uidl = std::wstring(id.begin(), id.end()) + L"7:4294967296";
  EXPECT_EQ(ImapItemUid(id, 7, item), 0u);
}

}  // namespace
}  // namespace velmo
