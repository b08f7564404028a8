// The account sheet without windows: what confirming writes into the account, the port
// proposals, the Gmail preset, the protocol switch of the stored mail and the filter rows.
#include "ui/account_sheet_model.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <memory>

#include "config/dpi_scale.h"
#include "config/secure.h"
#include "store/box_file.h"
#include "store/store_settings.h"
#include "ui/dialogs/account_messages.h"

namespace velmo {
namespace {

MailBox SampleAccount() {
  MailBox box;
  box.Name = L"仕事";
  box.Server = L"pop.example.jp";
  box.Port = 110;
  box.User = L"taro";
  AssignSecret(box.Pass, L"s3cret");
  box.ImapFolder = L"INBOX";
  box.ImapDays = 30;
  box.SmtpServer = L"smtp.example.jp";
  box.SmtpPort = 25;
  box.PopSSLVerify = 1;
  box.SmtpSSLVerify = 1;
  // Type 6 without verification differs from the 0 and 1 that an IMAP confirmation must set, so
  // the IMAP test can see that both were replaced.
  box.PopSSLType = 6;
  box.PopSSLVerify = 0;
  // The cached addresses and the run-time password start out filled, so that clearing them on
  // confirmation is visible.
  box.ServerAddress = 0x7f000001;
  box.SmtpServerAddress = 0x7f000001;
  AssignSecret(box.TmpPass, L"typed");
  box.FilterEnable = 1;
  // One rule is enabled with a single condition, the other disabled with two, so the row tests
  // cover both states and both header pairs.
  box.Filters = {{1, 3, L"Subject:", L"*広告*", L"", L""},
                 {0, 5, L"From:", L"boss@example.jp", L"To:", L"me@example.jp"}};
  return box;
}

TEST(AccountSheetModel, ConfirmedFieldsAreWrittenAsThePagesSay) {
  struct Case {
    const wchar_t* days;
    const wchar_t* folder;
    const wchar_t* port;
    int wantDays;
    const wchar_t* wantFolder;
    int wantPort;
  };
  // Days above 36500 are cut to that limit, while empty or non-numeric days keep the account's 30.
  // The port has no such fallback: an empty text or "x1" gives 0, not the earlier 110. An empty
  // folder becomes INBOX.
  const Case cases[] = {
      {L"99999", L"", L"993", 36500, L"INBOX", 993},
      {L"", L"Archive", L"143", 30, L"Archive", 143},
      {L"abc", L"INBOX", L"", 30, L"INBOX", 0},
      {L"0", L"受信", L"x1", 0, L"受信", 0},
      {L"36500", L"INBOX", L"995", 36500, L"INBOX", 995},
      {L"45", L"INBOX", L"110", 45, L"INBOX", 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "days " << c.days << " port " << c.port);
    // A fresh account for each row makes the kept value the sample's 30 and not the result of the
    // row before.
    MailBox box = SampleAccount();
    // Starting from the account's own fields leaves everything but the three changed texts as it
    // was.
    AccountSheetFields f = FieldsFromBox(box);
    f.ImapDays = c.days;
    f.ImapFolder = c.folder;
    f.Port = c.port;
    ASSERT_TRUE(WriteSheetToBox(f, box));
    EXPECT_EQ(box.ImapDays, c.wantDays);
    EXPECT_EQ(box.ImapFolder, c.wantFolder);
    EXPECT_EQ(box.Port, c.wantPort);
    // Every confirmation forgets the cached addresses and the passwords typed at run time.
    EXPECT_EQ(box.ServerAddress, 0u);
    EXPECT_EQ(box.SmtpServerAddress, 0u);
    EXPECT_FALSE(box.TmpPass.has_value());
  }
}

TEST(AccountSheetModel, ReplyToWithLineBreakKeepsTheSheetOpen) {
  // A carriage return or a line feed is enough for a refusal, alone or as a pair and also at the
  // very end. An empty address passes.
  const struct {
    const wchar_t* text;
    SheetRefusal want;
  } cases[] = {{L"reply@example.jp", SheetRefusal::kNone},
               {L"", SheetRefusal::kNone},
               {L"a@example.jp\r\nBcc: x@example.jp", SheetRefusal::kReplyToLineBreak},
               {L"a@example.jp\nb", SheetRefusal::kReplyToLineBreak},
               {L"a\r", SheetRefusal::kReplyToLineBreak}};
  for (const auto& c : cases) {
    // The other fields keep their defaults, so the result depends on the reply address alone.
    AccountSheetFields f;
    f.ReplyTo = c.text;
    EXPECT_EQ(CheckSheet(f), c.want) << testing::PrintToString(std::wstring(c.text));
  }
}

TEST(AccountSheetModel, FieldsLeaveTheAccountAloneAndNeverCarryThePassword) {
  MailBox box = SampleAccount();
  AccountSheetFields f = FieldsFromBox(box);
  // The fields only tell that a password exists; its text is not copied into them.
  EXPECT_TRUE(f.Pass.Stored);
  EXPECT_TRUE(f.Pass.Typed.empty());
  f.Name = L"変更";
  f.Filters.clear();
  f.FilterEnable = false;
  EXPECT_EQ(*box.Name, L"仕事");  // nothing reaches the account before confirmation
  EXPECT_EQ(box.Filters.size(), 2u);

  // An untouched password field keeps the password; a typed one replaces it; an emptied
  // one removes it.
  MailBox kept = SampleAccount();
  // Edited is false here, so the empty Typed value must not be taken for an emptied password.
  WriteSheetToBox(FieldsFromBox(kept), kept);
  EXPECT_EQ(*kept.Pass, L"s3cret");
  AccountSheetFields typed = FieldsFromBox(kept);
  typed.Pass.Edited = true;
  typed.Pass.Typed = SecretString(L"new-pass");
  WriteSheetToBox(typed, kept);
  EXPECT_EQ(*kept.Pass, L"new-pass");
  AccountSheetFields emptied = FieldsFromBox(kept);
  // Edited together with an empty text means removal. The account then holds no password at all,
  // not an empty one, and Stored turns false.
  emptied.Pass.Edited = true;
  emptied.Pass.Typed = SecretString(L"");
  WriteSheetToBox(emptied, kept);
  EXPECT_FALSE(kept.Pass.has_value());
  EXPECT_FALSE(FieldsFromBox(kept).Pass.Stored);
}

TEST(AccountSheetModel, PortProposals) {
  // Protocol 1 proposes the IMAP port over TLS and protocol 0 the plain POP port; the SSL switch
  // then chooses between the two POP ports.
  EXPECT_EQ(ReceivePortForProtocol(1), 993);
  EXPECT_EQ(ReceivePortForProtocol(0), 110);
  EXPECT_EQ(ReceivePortForSsl(true), 995);
  EXPECT_EQ(ReceivePortForSsl(false), 110);
  // The first argument is authentication, the second SSL. SSL matters only without authentication,
  // where it decides between 465 and 25.
  EXPECT_EQ(SmtpPortFor(true, true), 587);  // authentication wins over SSL
  EXPECT_EQ(SmtpPortFor(true, false), 587);
  EXPECT_EQ(SmtpPortFor(false, true), 465);
  EXPECT_EQ(SmtpPortFor(false, false), 25);
}

TEST(AccountSheetModel, ImapConfirmationFixesTheReceiveTls) {
  MailBox box = SampleAccount();
  box.APOP = 1;
  AccountSheetFields f = FieldsFromBox(box);
  // The fields ask for IMAP with TLS off and APOP on. Confirming must override both, whatever the
  // pages hold.
  f.ReceiveProtocol = 1;
  f.PopSSL = false;
  f.APOP = true;
  WriteSheetToBox(f, box);
  EXPECT_EQ(box.ReceiveProtocol, 1);
  EXPECT_EQ(box.APOP, 0);
  EXPECT_EQ(box.PopSSL, 1);
  EXPECT_EQ(box.PopSSLType, 0);  // whatever the TLS dialog stored
  EXPECT_EQ(box.PopSSLVerify, 1);
}

TEST(AccountSheetModel, GmailPresetMakesAnImapAccountWithTlsBothWays) {
  MailBox box = SampleAccount();
  // The address is emptied so that the preset has to fill it from the user name.
  box.MailAddress = L"";
  box.User = L"taro@gmail.com";
  // These three settings contradict what the preset needs, so each of them has to be overwritten
  // and not just left alone.
  box.SmtpSSLVerify = 0;
  box.AuthUserPass = 1;
  box.PopBeforeSmtp = 1;
  ApplyGmailPreset(box);
  EXPECT_EQ(box.ReceiveProtocol, 1);
  EXPECT_EQ(box.Port, 993);
  EXPECT_EQ(*box.Server, L"imap.gmail.com");
  EXPECT_EQ(*box.SmtpServer, L"smtp.gmail.com");
  EXPECT_EQ(box.SmtpPort, 465);
  EXPECT_EQ(box.PopSSL, 1);
  EXPECT_EQ(box.PopSSLVerify, 1);
  EXPECT_EQ(box.SmtpSSL, 1);
  EXPECT_EQ(box.SmtpSSLType, 0);
  EXPECT_EQ(box.SmtpSSLVerify, 1);
  EXPECT_EQ(box.SmtpAuth, 1);
  EXPECT_EQ(box.AuthUserPass, 0);
  EXPECT_EQ(box.PopBeforeSmtp, 0);
  EXPECT_EQ(*box.MailAddress, L"taro@gmail.com");
  // The preset is applied a second time with an address present, which must survive.
  box.MailAddress = L"other@example.jp";
  ApplyGmailPreset(box);
  EXPECT_EQ(*box.MailAddress, L"other@example.jp");  // only an empty address is filled
}

TEST(AccountSheetModel, TlsChoicesMapBothWays) {
  // The index is the position in the choice list and the value is the type stored in the account.
  // Position 7 holds type 4, for example, and position 1 holds type 7, so the two numbers must not
  // be mixed up.
  const int types[kTlsChoiceCount] = {0, 7, 6, 5, 1, 2, 3, 4};
  for (int position = 0; position < kTlsChoiceCount; ++position) {
    EXPECT_EQ(TlsTypeFromPosition(position), types[position]);
    EXPECT_EQ(TlsPositionFromType(types[position]), position);
  }
  // An unknown stored type selects the first position.
  EXPECT_EQ(TlsPositionFromType(99), 0);
  EXPECT_STREQ(TlsChoiceLabel(7), L"STARTTLS");
  MailBox box;
  // The first flag selects sending (true) or receiving (false), and the number is a list position,
  // not a type: position 7 is stored as type 4, position 2 as type 6.
  StoreTlsChoice(box, true, 7, true);
  StoreTlsChoice(box, false, 2, false);
  EXPECT_EQ(box.SmtpSSLType, 4);
  EXPECT_EQ(box.SmtpSSLVerify, 1);
  EXPECT_EQ(box.PopSSLType, 6);
  EXPECT_EQ(box.PopSSLVerify, 0);
}

TEST(AccountSheetModel, SmtpAuthenticationDialogStoresItsChoice) {
  MailBox box = SampleAccount();
  SmtpAuthFields f = SmtpAuthFromBox(box);
  EXPECT_TRUE(f.UsePopLogin);
  EXPECT_FALSE(f.Pass.Stored);
  // UsePopLogin is the opposite of the account's AuthUserPass, so false here is stored as 1 below.
  f.UsePopLogin = false;
  f.User = L"smtp-user";
  f.Pass.Edited = true;
  f.Pass.Typed = SecretString(L"smtp-pass");
  f.AuthType = 3;
  StoreSmtpAuth(f, box);
  EXPECT_EQ(box.AuthUserPass, 1);
  EXPECT_EQ(*box.SmtpUser, L"smtp-user");
  EXPECT_EQ(*box.SmtpPass, L"smtp-pass");
  EXPECT_EQ(box.SmtpAuthType, 3);
  SmtpAuthFields again = SmtpAuthFromBox(box);
  EXPECT_TRUE(again.Pass.Stored);
  // The fields read back have Edited unset and no typed text, so storing them again must not erase
  // the password.
  StoreSmtpAuth(again, box);  // untouched: the password stays
  EXPECT_EQ(*box.SmtpPass, L"smtp-pass");
}

// ---------------------------------------------------------------------------------------
// The stored mail follows the receive protocol.

class ProtocolSwitch : public ::testing::Test {
 protected:
  // Builds the ports that ConfirmSheet works through. Messages, saved names and calls are
  // recorded, while saving and loading use real files in a folder of this process, so a switch
  // back really reads what was written.
  void SetUp() override {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    folder_ =
        std::wstring(base) + L"velmo-account-switch-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    CurrentStoreSettings() = StoreSettings();
    CurrentStoreSettings().DataFolder = folder_ + L"\\";
    ports_.message = [this](const std::wstring& text, const std::wstring& caption, UINT) {
      messages_.push_back(caption + L"|" + text);
      return IDOK;
    };
    // The name is recorded before the result is decided, so saved_ lists failed attempts as well.
    // failSave_ is read at the call, so a test can set it after SetUp.
    ports_.save = [this](MailBox& box, const std::wstring& name) {
      saved_.push_back(name);
      return failSave_ ? false : SaveBox(name, box, kSaveBodies);
    };
    ports_.load = [](MailBox& box, const std::wstring& name) { return LoadBox(name, box); };
    ports_.releaseViews = [this] { ++released_; };
    ports_.refresh = [this] { ++refreshed_; };
  }
  void TearDown() override {
    SHFILEOPSTRUCTW op{};
    // SHFileOperationW expects a list of paths closed by two null characters. One is added here
    // and c_str() supplies the other.
    const std::wstring from = folder_ + std::wstring(1, L'\0');
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
    // The settings must not go on pointing at the folder that was just deleted.
    CurrentStoreSettings() = StoreSettings();
  }
  static void AddItem(MailBox& box, const wchar_t* subject) {
    auto item = std::make_unique<MailItem>();
    item->Subject = subject;
    // The id comes from the item count before the append, so the first item gets uidl-0 and the
    // second uidl-1.
    item->Uidl = L"uidl-" + std::to_wstring(box.ItemCount());
    item->Body = std::string("body\r\n");
    item->Download = 1;
    ASSERT_TRUE(AppendItem(box, std::move(item)));
  }
  void Confirm(MailBox& box, int protocol) {
    // Only the protocol differs from the account's own fields, so whatever the test observes comes
    // from the switch.
    AccountSheetFields f = FieldsFromBox(box);
    f.ReceiveProtocol = protocol;
    ConfirmSheet(f, box, 2, ports_);
  }

  std::wstring folder_;
  ProtocolSwitchPorts ports_;
  std::vector<std::wstring> messages_, saved_;
  // When true, the save port reports failure without writing a file.
  bool failSave_ = false;
  // Count the calls to release the views and to refresh them.
  int released_ = 0, refreshed_ = 0;
};

TEST_F(ProtocolSwitch, PopToImapAndBackBringsThePopListBack) {
  MailBox box = SampleAccount();
  // With no id present, the switch must create one. It becomes part of both cache file names.
  box.ReceiveCacheId.clear();
  AddItem(box, L"一通目");
  AddItem(box, L"二通目");
  box.MailCnt = 5;
  Confirm(box, 1);
  ASSERT_EQ(box.ReceiveProtocol, 1);
  ASSERT_EQ(box.ReceiveCacheId.size(), 32u);
  EXPECT_EQ(box.ReceiveCacheId.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  // The list is saved under the protocol being left, not the one being entered.
  EXPECT_EQ(saved_.back(), L"MailCache-" + box.ReceiveCacheId + L"-pop.dat");
  EXPECT_EQ(box.ItemCount(), 0);  // no IMAP cache yet
  EXPECT_EQ(box.MailCnt, 0);
  EXPECT_EQ(released_, 1);
  EXPECT_EQ(refreshed_, 1);

  AddItem(box, L"IMAP");
  // Switching back saves the IMAP item under its own name and then loads the two POP items written
  // by the first switch. The same cache id must be used again, or that file would not be found.
  Confirm(box, 0);
  ASSERT_EQ(box.ReceiveProtocol, 0);
  EXPECT_EQ(saved_.back(), L"MailCache-" + box.ReceiveCacheId + L"-imap.dat");
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(*box.ItemAt(0)->Subject, L"一通目");
  EXPECT_EQ(*box.ItemAt(1)->Subject, L"二通目");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ProtocolSwitch, RefusedWhileAComposerEditsAnItem) {
  MailBox box = SampleAccount();
  AddItem(box, L"編集中");
  // The handle is made up; a value other than null is enough to mark the item as being edited.
  box.ItemAt(0)->EditWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
  Confirm(box, 1);
  EXPECT_EQ(box.ReceiveProtocol, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], std::wstring(L"Velmo Plus|") + account_msg::kCloseEditorFirst);
  // The refusal comes before the first save, so no cache file is written and the item stays.
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(box.ItemCount(), 1);
  // Removes the made-up handle before the box and its items are destroyed.
  box.ItemAt(0)->EditWindow = nullptr;
}

TEST_F(ProtocolSwitch, FailedSaveKeepsTheProtocolAndTheMail) {
  MailBox box = SampleAccount();
  AddItem(box, L"残る");
  // The list cannot be written, so the switch has to stop there: emptying the box after a failed
  // save would lose the mail.
  failSave_ = true;
  Confirm(box, 1);
  EXPECT_EQ(box.ReceiveProtocol, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], std::wstring(L"エラー|") + account_msg::kCannotPreserveCache);
  EXPECT_EQ(box.ItemCount(), 1);
  // The views are released only once the save has succeeded, so a failed switch leaves them as
  // they were.
  EXPECT_EQ(released_, 0);
}

TEST_F(ProtocolSwitch, UnchangedProtocolTouchesNoFile) {
  MailBox box = SampleAccount();
  AddItem(box, L"そのまま");
  // Protocol 0 is what the account already has, so confirming must neither save nor exchange the
  // list.
  Confirm(box, 0);
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(box.ItemCount(), 1);
}

// ---------------------------------------------------------------------------------------
// Filter rows.

TEST(FilterRows, RulesRoundTripThroughTheRows) {
  MailBox box = SampleAccount();
  const std::vector<FilterRule> before = box.Filters;
  AccountSheetFields f = FieldsFromBox(box);
  ASSERT_EQ(f.Filters.size(), 2u);
  // State and action become display texts in a row: Enable 1 gives the first text and action 3 the
  // second. The headers and contents are taken over as they are.
  EXPECT_EQ(f.Filters[0],
            (FilterRow{L"使用", L"削除用にマーク", L"Subject:", L"*広告*", L"", L""}));
  EXPECT_EQ(f.Filters[1].State, L"未使用");
  EXPECT_EQ(f.Filters[1].Action, L"保存箱へコピー");
  // Disabling the filters keeps the rules.
  f.FilterEnable = false;
  // FilterEnable goes to 0 while both rules are written back from their texts, which must give the
  // same codes as before.
  WriteSheetToBox(f, box);
  EXPECT_EQ(box.FilterEnable, 0);
  ASSERT_EQ(box.Filters.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(box.Filters[i].Enable, before[i].Enable);
    EXPECT_EQ(box.Filters[i].Action, before[i].Action);
    EXPECT_EQ(box.Filters[i].Header1, before[i].Header1);
    EXPECT_EQ(box.Filters[i].Content1, before[i].Content1);
    EXPECT_EQ(box.Filters[i].Header2, before[i].Header2);
    EXPECT_EQ(box.Filters[i].Content2, before[i].Content2);
  }
}

TEST(FilterRows, ActionLabelsAndUnknownTexts) {
  // The position in this array is the action code, so the order matters as much as the texts.
  const wchar_t* labels[] = {L"受信しない",     L"受信する",       L"受信用にマーク",
                             L"削除用にマーク", L"開封済みにする", L"保存箱へコピー"};
  for (int code = 0; code < kFilterActionCount; ++code) {
    EXPECT_STREQ(FilterActionLabel(code), labels[code]);
    EXPECT_EQ(FilterActionFromLabel(labels[code]), code);
  }
  // Codes outside 0 to 5 get the label of action 0.
  EXPECT_STREQ(FilterActionLabel(6), L"受信しない");
  EXPECT_STREQ(FilterActionLabel(-1), L"受信しない");
  // The action text is none of the six labels, so both conversions must fall back to code 0.
  FilterRow row{L"使用", L"転送する", L"From:", L"*", L"", L""};
  EXPECT_EQ(RuleFromRow(row).Action, 0);
  EXPECT_EQ(RuleFieldsFromRow(row).Action, 0);
}

TEST(FilterRows, RuleDialogNeedsTheFirstHeaderOnly) {
  FilterRuleFields f;
  EXPECT_TRUE(f.Enable);
  EXPECT_EQ(f.Action, 0);
  // Content without a first header is refused. The returned text is the message, and a null
  // pointer means the rule is accepted.
  f.Content1 = L"*";
  EXPECT_STREQ(CheckRuleFields(f), L"項目1が設定されていません");
  f.Header1 = L"Subject:";
  f.Content2 = L"ignored";
  EXPECT_EQ(CheckRuleFields(f), nullptr);  // an empty second header is allowed
  f.Enable = false;
  f.Action = 4;
  // Longer than a row may hold: of the 300 characters, kFilterRowTextMax remain.
  f.Content1 = std::wstring(300, L'x');
  const FilterRow row = RowFromRuleFields(f);
  EXPECT_EQ(row.State, L"未使用");
  EXPECT_EQ(row.Action, L"開封済みにする");
  EXPECT_EQ(row.Content1.size(), kFilterRowTextMax);
  // Reading the row back turns the state and action texts into false and 4 again.
  const FilterRuleFields back = RuleFieldsFromRow(row);
  EXPECT_FALSE(back.Enable);
  EXPECT_EQ(back.Action, 4);
  EXPECT_EQ(back.Header1, L"Subject:");
}

TEST(FilterRows, MovesAndDeletes) {
  // Each move starts from a new a, b, c list, so the rows of the table do not build on one
  // another.
  auto rows = [] {
    std::vector<FilterRow> r(3);
    r[0].Header1 = L"a";
    r[1].Header1 = L"b";
    r[2].Header1 = L"c";
    return r;
  };
  auto order = [](const std::vector<FilterRow>& r) {
    std::wstring s;
    for (const FilterRow& row : r) s += row.Header1;
    return s;
  };
  // The result is the row's new index, or -1 if nothing moved: first row up, last row down, or an
  // index past the end. Moving row 1 up returns 0 and gives b, a, c.
  const struct {
    int index;
    bool up;
    int want;
    const wchar_t* wantOrder;
  } moves[] = {{0, true, -1, L"abc"},
               {2, false, -1, L"abc"},
               {1, true, 0, L"bac"},
               {1, false, 2, L"acb"},
               {5, true, -1, L"abc"}};
  for (const auto& m : moves) {
    std::vector<FilterRow> r = rows();
    EXPECT_EQ(MoveFilterRow(r, m.index, m.up), m.want);
    EXPECT_EQ(order(r), m.wantOrder);
  }
  std::vector<FilterRow> r = rows();
  // The result is the index to select next. Deleting b leaves a, c, and index 1 now holds c.
  EXPECT_EQ(DeleteFilterRow(r, 1), 1);  // the row that takes its place
  EXPECT_EQ(order(r), L"ac");
  EXPECT_EQ(DeleteFilterRow(r, 1), 0);  // the last row: the one before
  // Deleting the only remaining row leaves nothing to select, hence -1.
  EXPECT_EQ(DeleteFilterRow(r, 0), -1);
  EXPECT_TRUE(r.empty());
}

TEST(FilterRows, HeaderSuggestionsInOrder) {
  const std::vector<std::wstring>& h = FilterHeaderSuggestions();
  // The size, the ends and one entry in between pin the order of the list.
  ASSERT_EQ(h.size(), 15u);
  EXPECT_EQ(h.front(), L"From:");
  EXPECT_EQ(h[5], L"Reply-To:");
  EXPECT_EQ(h.back(), L"X-ML-Name:");
}

// --- The sheet's window arithmetic and the folder it shows. ---

TEST(SheetWindow, FirstRectComesFromTheRememberedSizeOrTheContent) {
  struct Case {
    int dpiPercent;
    SIZE natural, remembered;
    RECT work, want;
  };
  const RECT screen{0, 0, 1920, 1040};
  // The rectangle is centred in the work area: a width of 600 in 1920 starts at 660. At 200
  // percent a remembered 800 x 500 becomes 1600 x 1000 and starts at 160, 20. On the second
  // monitor the area's own origin is added, so 1920 + (1280 - 600) / 2 gives 2260.
  const Case cases[] = {
      // No remembered size: the content's size, centred.
      {100, {600, 500}, {0, 0}, screen, {660, 270, 1260, 770}},
      // One remembered value missing counts as none.
      {100, {600, 500}, {700, 0}, screen, {660, 270, 1260, 770}},
      // Remembered in 96-DPI units, scaled for the display.
      {100, {600, 500}, {800, 600}, screen, {560, 220, 1360, 820}},
      {200, {600, 500}, {800, 500}, screen, {160, 20, 1760, 1020}},
      // Never below 360 x 240 (scaled), never beyond the work area.
      {100, {200, 100}, {0, 0}, screen, {780, 400, 1140, 640}},
      {200, {200, 100}, {0, 0}, screen, {600, 280, 1320, 760}},
      {200, {600, 500}, {1500, 900}, screen, {0, 0, 1920, 1040}},
      // A second monitor's work area.
      {100, {600, 400}, {0, 0}, {1920, 40, 3200, 1064}, {2260, 352, 2860, 752}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dpiPercent << "% natural " << c.natural.cx << "x" << c.natural.cy
                 << " remembered " << c.remembered.cx << "x" << c.remembered.cy);
    SetDpiScalePercent(c.dpiPercent);
    const RECT r = FirstSheetRect(c.natural, c.remembered, c.work);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
  // The way back from pixels to 96-DPI units: the window is 1600 x 1000 pixels, so 800 x 500 is
  // kept. It is the reverse of the scaling checked above.
  SetDpiScalePercent(200);
  const SIZE kept = RememberedSheetSize(RECT{100, 50, 1700, 1050});
  EXPECT_EQ(kept.cx, 800);
  EXPECT_EQ(kept.cy, 500);
  // The scale applies to the whole process, so the 200 percent must not stay set for later tests.
  SetDpiScalePercent(0);
}

TEST(SheetWindow, PageControlsStretchFollowAndScroll) {
  // Extra is how much larger the page is than its content, and scroll is how far the page has been
  // scrolled.
  struct Case {
    unsigned anchors;
    SIZE extra;
    POINT scroll;
    RECT want;
  };
  const RECT original{10, 20, 110, 40};
  // Growing moves only the right or bottom edge, following moves both edges of that direction.
  // With an extra width of 50, the right edge goes from 110 to 160, and the left edge goes from 10
  // to 60 only when following.
  const Case cases[] = {
      {kAnchorNone, {50, 30}, {0, 0}, {10, 20, 110, 40}},
      {kGrowWidth, {50, 30}, {0, 0}, {10, 20, 160, 40}},
      {kGrowWidth | kGrowHeight, {50, 30}, {0, 0}, {10, 20, 160, 70}},
      {kFollowBottom, {50, 30}, {0, 0}, {10, 50, 110, 70}},
      {kFollowRight | kFollowBottom, {50, 30}, {0, 0}, {60, 50, 160, 70}},
      // A page smaller than its content never shrinks a control; it scrolls.
      {kGrowWidth | kFollowBottom, {-40, -25}, {15, 12}, {-5, 8, 95, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "anchors " << c.anchors);
    const RECT r = PlacePageControl(original, c.anchors, c.extra, c.scroll);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
  // The arguments are position, content size and visible size. With 400 in 300 the largest
  // position is 100, and content that fits entirely stays at 0.
  EXPECT_EQ(ClampScroll(50, 400, 300), 50);
  EXPECT_EQ(ClampScroll(150, 400, 300), 100);
  EXPECT_EQ(ClampScroll(-5, 400, 300), 0);
  EXPECT_EQ(ClampScroll(30, 200, 300), 0);
}

TEST(SheetFolderDisplay, ConfiguredFolderBeforeAndInboxForAHiddenOneAfter) {
  // One row describes both steps: the folder shown before the sheet opens, and the return to the
  // inbox after it closes if the configured folder is hidden.
  struct Case {
    int protocol;
    const wchar_t* configured;
    const wchar_t* current;
    const wchar_t* hidden;  // the one hidden folder, or null
    bool switchWorks;
    const wchar_t* wantBefore;  // folder switched to before the sheet, or null
    bool wantBeforeResult;
    const wchar_t* wantAfter;  // folder switched to after the sheet, or null
    bool wantAfterResult;
  };
  // POP accounts and an empty configured folder cause no switch. A hidden folder is not shown
  // beforehand but leads to INBOX afterwards, unless it is INBOX itself. A failed switch makes
  // that step return false, while having nothing to do counts as success.
  const Case cases[] = {
      {0, L"", L"Work", L"Work", true, nullptr, true, nullptr, true},
      {1, L"", L"", nullptr, true, nullptr, true, nullptr, true},
      {1, L"INBOX", L"Work", nullptr, true, L"INBOX", true, nullptr, true},
      {1, L"Archive", L"Work", nullptr, false, L"Archive", false, nullptr, true},
      {1, L"Archive", L"", L"Archive", true, nullptr, true, L"INBOX", true},
      {1, L"Archive", L"", L"Archive", false, nullptr, true, L"INBOX", false},
      {1, L"INBOX", L"", L"INBOX", true, nullptr, true, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "configured " << c.configured << " current " << c.current);
    MailBox box;
    box.ReceiveProtocol = c.protocol;
    box.ImapFolder = c.configured;
    box.CurrentFolder = c.current;
    std::vector<std::wstring> switched;
    FolderDisplayPorts ports;
    ports.switchFolder = [&](const std::wstring& folder) {
      // Recorded even when the switch is set to fail, so the attempt itself can be checked.
      switched.push_back(folder);
      return c.switchWorks;
    };
    // The null check comes first, because a string must not be compared with a null pointer.
    ports.isHidden = [&](const std::wstring& folder) { return c.hidden && folder == c.hidden; };
    EXPECT_EQ(ShowConfiguredFolder(box, ports), c.wantBeforeResult);
    EXPECT_EQ(switched,
              c.wantBefore ? std::vector<std::wstring>{c.wantBefore} : std::vector<std::wstring>{});
    // Without this, the folder from the first step would still be in the list when the second step
    // is checked.
    switched.clear();
    box.CurrentFolder.clear();  // as the successful switch back leaves it
    EXPECT_EQ(ReturnToInboxIfHidden(box, ports), c.wantAfterResult);
    EXPECT_EQ(switched,
              c.wantAfter ? std::vector<std::wstring>{c.wantAfter} : std::vector<std::wstring>{});
  }
}

}  // namespace
}  // namespace velmo
