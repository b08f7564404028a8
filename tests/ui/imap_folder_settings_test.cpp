// The rules of the IMAP folder display and notification settings.
#include "ui/imap_folder_settings.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

const std::vector<std::wstring> kCatalog = {L"INBOX", L"Sent", L"送信済み", L"Junk"};

std::vector<bool> Checks(const std::vector<ImapFolderRow>& rows) {
  std::vector<bool> out;
  for (const ImapFolderRow& r : rows) out.push_back(r.checked);
  return out;
}

TEST(ImapFolderSettings, RowsStartChecked) {
  const struct {
    const wchar_t* list;
    bool notify;
    std::vector<bool> checks;
  } cases[] = {
      {L"", false, {true, true, true, true}},
      {L"4:Junk;4:送信済み;", false, {true, true, false, false}},
      {L"5:INBOX;", false, {true, true, true, true}},           // INBOX is always shown
      {L"", true, {true, false, false, false}},                 // and always watched
      {L"4:Sent;x;4:Junk;", true, {true, true, false, false}},  // reading stops at "x"
  };
  for (const auto& c : cases)
    EXPECT_EQ(Checks(ImapFolderRows(kCatalog, c.list, c.notify)), c.checks) << c.notify;
}

TEST(ImapFolderSettings, OkBuildsTheList) {
  std::vector<ImapFolderRow> rows = ImapFolderRows(kCatalog, L"", false);
  // Hiding everything but INBOX, then opening again: only INBOX is checked.
  for (ImapFolderRow& r : rows) r.checked = ImapFolderUncheckRefused(r.name, false);
  const std::optional<std::wstring> hidden = BuildImapFolderList(rows, L"", false);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, L"4:Sent;4:送信済み;4:Junk;");
  EXPECT_EQ(Checks(ImapFolderRows(kCatalog, *hidden, false)),
            (std::vector<bool>{true, false, false, false}));

  // A hidden folder the server no longer reports keeps its setting, after the rows.
  rows = ImapFolderRows(kCatalog, L"3:Old;4:Junk;", false);
  EXPECT_EQ(*BuildImapFolderList(rows, L"3:Old;4:Junk;", false), L"4:Junk;3:Old;");

  // Notification form: the checked rows, INBOX included when checked.
  rows = ImapFolderRows(kCatalog, L"", true);
  rows[2].checked = true;
  EXPECT_EQ(*BuildImapFolderList(rows, L"", true), L"5:INBOX;4:送信済み;");
  EXPECT_TRUE(ImapFolderUncheckRefused(L"inbox", false));
  EXPECT_FALSE(ImapFolderUncheckRefused(L"INBOX", true));
}

TEST(ImapFolderSettings, LongNamesAndTheLimit) {
  const std::wstring name(127, L'x');
  std::vector<ImapFolderRow> rows = {{L"INBOX", true}, {name, false}};
  const std::optional<std::wstring> one = BuildImapFolderList(rows, L"", false);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->substr(0, 4), L"127:");
  // 8191 characters fit, one more does not.
  rows.clear();
  std::wstring exact;
  for (int i = 0; exact.size() + 133 <= kImapFolderListChars; ++i) {
    std::wstring n = std::to_wstring(100 + i) + std::wstring(124, L'n');
    rows.push_back({n, false});
    exact += L"127:" + n + L";";
  }
  const size_t room = kImapFolderListChars - exact.size();  // below 133
  ASSERT_GE(room, 4u);
  size_t length = 1;
  while (std::to_wstring(length).size() + length + 2 < room) ++length;
  ASSERT_EQ(std::to_wstring(length).size() + length + 2, room);
  const std::wstring last(length, L'z');
  rows.push_back({last, false});
  const std::optional<std::wstring> full = BuildImapFolderList(rows, L"", false);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), kImapFolderListChars);
  rows.back().name += L'z';
  EXPECT_FALSE(BuildImapFolderList(rows, L"", false));
}

TEST(ImapFolderSettings, InitialFontSize) {
  const int cases[][3] = {{0, 9, 12}, {0, 14, 14}, {10, 20, 10}, {40, 9, 32}, {3, 9, 8}};
  for (const auto& c : cases) EXPECT_EQ(InitialImapFolderFontSize(c[0], c[1]), c[2]);
}

}  // namespace
}  // namespace velmo
