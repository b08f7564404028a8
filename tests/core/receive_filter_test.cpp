/*
 * Follows received mail from a single filter condition, through the combined effect of an
 * account's rules, to the items that end up in the boxes. Rules are taken in order, and an earlier
 * decision can shut out later ones, so many cases use the same rules in both orders. The last
 * group calls CreateReceivedItem, which adds to the account box, copies to the save box, discards,
 * or fails without leaving anything behind.
 */
#include "core/receive_filter.h"

#include <gtest/gtest.h>

#include "alloc_failure.h"
#include "core/received_item.h"

namespace velmo {
namespace {

// Two To lines, encoded words in two character sets and a keyword in the body give the matching
// tests something to join, decode and search. The blank line is where the header-only test cuts
// the text.
const std::string kFromBoss =
    "From: Boss <boss@example.com>\r\n"
    "To: me@example.com\r\n"
    "To: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>\r\n"
    "Subject: [sale] =?ISO-2022-JP?B?GyRCJEckOSRoGyhC?=\r\n"
    "Message-Id: <boss-1@example.com>\r\n"
    "\r\n"
    "Body with keyword in it.\r\n";

// Misses any rule that looks for the boss, but is still hit by a Subject rule with the pattern
// "*".
const std::string kFromOther =
    "From: other@example.net\r\n"
    "Subject: hello\r\n"
    "Message-Id: <other-1@example.net>\r\n"
    "\r\n"
    "nothing\r\n";

// Rules come out enabled. Leaving the second header empty gives a rule with one condition;
// otherwise both conditions must match.
FilterRule Rule(int action, const wchar_t* header1, const wchar_t* content1,
                const wchar_t* header2 = L"", const wchar_t* content2 = L"") {
  FilterRule rule;
  rule.Enable = 1;
  rule.Action = action;
  rule.Header1 = header1;
  rule.Content1 = content1;
  rule.Header2 = header2;
  rule.Content2 = content2;
  return rule;
}

// FilterEnable has to be set or the rules are ignored. The name turns up again as the BoxName of
// copies in the save box.
MailBox Account(std::vector<FilterRule> rules) {
  MailBox account;
  account.Name = L"Work";
  account.FilterEnable = 1;
  account.Filters = std::move(rules);
  return account;
}

TEST(MatchCondition, HeadersAndBody) {
  // A pattern has to cover the whole value: "*" stands for any run of characters, "?" for exactly
  // one, and brackets are literal. An empty pattern matches even a field that has text. "?*" asks
  // for at least one character, so it fails on the missing Cc field where "*" succeeds. In the
  // body, "*KEYWORD*" finds the lower-case word, so case is ignored there.
  struct Case {
    const wchar_t* field;
    const wchar_t* pattern;
    bool match;
  } cases[] = {
      {L"Subject:", L"*sale*", true},
      {L"subject:", L"*でしょ*", false},
      {L"Subject:", L"*です*", true},  // ISO-2022-JP encoded word, decoded
      {L"Subject:", L"[sale]*", true},
      {L"Subject:", L"sale", false},        // a bare word must be the whole value
      {L"To:", L"me@example.com,*", true},  // both To lines joined by ","
      {L"To:", L"*,山田 <yamada@example.jp>", true},
      {L"Cc:", L"*", true},  // a missing field is the empty text
      {L"Cc:", L"?*", false},
      {L"Subject:", L"", true},
      {L"BODY", L"*KEYWORD*", true},
      {L"body", L"*absent*", false},
      {L"X-Unknown:", L"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchCondition(kFromBoss, c.field, c.pattern), c.match)
        << ::testing::PrintToString(std::wstring(c.field)) << " "
        << ::testing::PrintToString(std::wstring(c.pattern));
  // Text without a blank line has an empty body: the empty pattern and "*" match it, "?*" does
  // not.
  EXPECT_TRUE(MatchCondition("Subject: x\r\n", L"body", L""));
  EXPECT_TRUE(MatchCondition("Subject: x\r\n", L"body", L"*"));
  EXPECT_FALSE(MatchCondition("Subject: x\r\n", L"body", L"?*"));
  EXPECT_TRUE(MatchCondition("Subject: x\r\n", L"Subject:", L"?"));
  EXPECT_FALSE(MatchCondition("Subject: xy\r\n", L"Subject:", L"?"));
}

TEST(EvaluateFilters, Precedence) {
  const int kDont = kFilterActionDontReceive, kRecv = kFilterActionReceive,
            kRMark = kFilterActionReceiveMark, kDMark = kFilterActionDeleteMark,
            kRead = kFilterActionRead, kSave = kFilterActionSave;
  // Every rule below matches kFromBoss unless it says otherwise.
  const wchar_t* yes = L"*boss*";
  const wchar_t* no = L"*nobody*";
  struct Case {
    const char* name;
    std::vector<FilterRule> rules;
    // A bit set with one bit for each action number, which is why the unknown action 9 is expected
    // as 1u << 9.
    unsigned effects;
    // Set only if do-not-receive is the sole effect. With a save or a mark beside it the item
    // still has to be built, so this stays false.
    bool discard;
  };
  // Two choices go to the first rule that makes them: receive or not, and which mark. Receive also
  // shuts out later marks, read and save, so receive then delete mark gives kFilterReceive alone,
  // while delete mark then receive gives both bits. Do-not-receive shuts out none of these, and
  // read and save add up. If no rule applies, the result is kFilterReceive.
  const Case cases[] = {
      {"no rule matches: receive", {Rule(kDont, L"From:", no)}, kFilterReceive, false},
      {"only do-not-receive: discard", {Rule(kDont, L"From:", yes)}, kFilterDontReceive, true},
      {"first receive decision wins",
       {Rule(kRecv, L"From:", yes), Rule(kDont, L"From:", yes)},
       kFilterReceive,
       false},
      {"first receive decision wins (other way)",
       {Rule(kDont, L"From:", yes), Rule(kRecv, L"From:", yes)},
       kFilterDontReceive,
       true},
      {"do-not-receive with save is kept for the copy",
       {Rule(kDont, L"Subject:", L"*sale*"), Rule(kSave, L"From:", yes)},
       kFilterDontReceive | kFilterSave,
       false},
      {"first mark wins",
       {Rule(kRMark, L"From:", yes), Rule(kDMark, L"From:", yes)},
       kFilterReceiveMark,
       false},
      {"first mark wins (other way)",
       {Rule(kDMark, L"From:", yes), Rule(kRMark, L"From:", yes)},
       kFilterDeleteMark,
       false},
      {"receive before a mark excludes it",
       {Rule(kRecv, L"From:", yes), Rule(kDMark, L"Subject:", L"*")},
       kFilterReceive,
       false},
      {"a mark before receive stays",
       {Rule(kDMark, L"Subject:", L"*"), Rule(kRecv, L"From:", yes)},
       kFilterDeleteMark | kFilterReceive,
       false},
      {"receive excludes read and save",
       {Rule(kRecv, L"From:", yes), Rule(kRead, L"From:", yes), Rule(kSave, L"From:", yes)},
       kFilterReceive,
       false},
      {"read and save accumulate",
       {Rule(kRead, L"From:", yes), Rule(kSave, L"From:", yes), Rule(kRMark, L"From:", yes)},
       kFilterRead | kFilterSave | kFilterReceiveMark,
       false},
      {"do-not-receive does not exclude marks",
       {Rule(kDont, L"From:", yes), Rule(kDMark, L"From:", yes)},
       kFilterDontReceive | kFilterDeleteMark,
       false},
      {"an unknown higher action counts like read", {Rule(9, L"From:", yes)}, 1u << 9, false},
      {"second condition must match too",
       {Rule(kDont, L"From:", yes, L"Subject:", L"hello"),
        Rule(kRead, L"From:", yes, L"Subject:", L"*sale*")},
       kFilterRead,
       false},
      {"disabled rule and rule without header are skipped",
       {[&] {
          // Both rules in this case would discard the mail if they counted, so a result of plain
          // receive shows that each was skipped.
          FilterRule r = Rule(kDont, L"From:", yes);
          r.Enable = 0;
          return r;
        }(),
        Rule(kDont, L"", yes)},
       kFilterReceive,
       false},
  };
  for (const Case& c : cases) {
    const FilterDecision d = EvaluateFilters(Account(c.rules), kFromBoss);
    EXPECT_EQ(d.effects, c.effects) << c.name;
    EXPECT_EQ(d.discard, c.discard) << c.name;
  }

  // The same rule discards this mail in the table above; with the account's switch off it has no
  // effect.
  MailBox off = Account({Rule(kDont, L"From:", yes)});
  off.FilterEnable = 0;
  EXPECT_FALSE(EvaluateFilters(off, kFromBoss).discard);
  // Empty mail text is kept, although "*" would match a missing From field.
  EXPECT_FALSE(EvaluateFilters(Account({Rule(kDont, L"From:", L"*")}), "").discard);
}

// The framework creates a new fixture object for each test, so the save box starts empty every
// time.
class CreateReceivedItemTest : public ::testing::Test {
 protected:
  MailBox save;
};

TEST_F(CreateReceivedItemTest, NoFiltersAddsAnUnreadItem) {
  MailBox account = Account({});
  const ReceivedItem r = CreateReceivedItem(account, &save, kFromBoss, 321);
  ASSERT_EQ(r.outcome, ReceiveOutcome::kAdded);
  ASSERT_EQ(account.ItemCount(), 1);
  // The result holds a plain pointer to the item that the box owns, so it must not outlive its
  // place there.
  EXPECT_EQ(account.Items[0].get(), r.item);
  EXPECT_EQ(r.item->Status, kItemUnread);
  EXPECT_EQ(r.item->Size, L"321");
  EXPECT_EQ(save.ItemCount(), 0);
}

TEST_F(CreateReceivedItemTest, DiscardedButCopiedToTheSaveBox) {
  // The save rule makes the item get built although the account refuses it. The outcome is still
  // kDiscarded with a null item, and just the save box grows.
  MailBox account = Account({Rule(kFilterActionDontReceive, L"Subject:", L"*sale*"),
                             Rule(kFilterActionSave, L"From:", L"*boss@*")});
  const ReceivedItem r = CreateReceivedItem(account, &save, kFromBoss, 100);
  EXPECT_EQ(r.outcome, ReceiveOutcome::kDiscarded);
  EXPECT_EQ(r.item, nullptr);
  EXPECT_EQ(account.ItemCount(), 0);
  ASSERT_EQ(save.ItemCount(), 1);
  EXPECT_EQ(save.Items[0]->BoxName, L"Work");
  EXPECT_EQ(save.Items[0]->MessageId, L"<boss-1@example.com>");

  // The same message again finds its copy already there.
  CreateReceivedItem(account, &save, kFromBoss, 100);
  EXPECT_EQ(save.ItemCount(), 1);
}

TEST_F(CreateReceivedItemTest, ReceiveRuleShieldsOneSenderFromTheDeleteMark) {
  // The order matters: the receive rule comes first, so for the boss it shuts out the delete mark,
  // while the other sender matches only the second rule. Swapped, both mails would be marked.
  MailBox account = Account({Rule(kFilterActionReceive, L"From:", L"*boss@example.com*"),
                             Rule(kFilterActionDeleteMark, L"Subject:", L"*")});
  EXPECT_EQ(CreateReceivedItem(account, &save, kFromBoss, 1).item->Mark, kItemUnread);
  EXPECT_EQ(CreateReceivedItem(account, &save, kFromOther, 1).item->Mark, kItemDeleteMark);
  EXPECT_EQ(account.ItemCount(), 2);
}

TEST_F(CreateReceivedItemTest, ActionsOnHeaderOnlyItems) {
  // Adding 4 keeps the CR LF CR LF itself, so the header ends properly and the body is empty.
  const std::string headerOnly = kFromBoss.substr(0, kFromBoss.find("\r\n\r\n") + 4);
  MailBox account =
      Account({Rule(kFilterActionRead, L"From:", L"*"), Rule(kFilterActionSave, L"From:", L"*"),
               Rule(kFilterActionReceiveMark, L"From:", L"*")});
  ReceivedItem r = CreateReceivedItem(account, &save, headerOnly, 500);
  ASSERT_EQ(r.outcome, ReceiveOutcome::kAdded);
  // Without a body, the read and save rules do nothing: the status stays none and no copy is made.
  // The receive mark still applies.
  EXPECT_EQ(r.item->Status, kItemNone);
  EXPECT_EQ(r.item->Mark, kItemReceiveMark);
  EXPECT_EQ(save.ItemCount(), 0);

  // The same three rules on the full mail all take effect.
  r = CreateReceivedItem(account, &save, kFromBoss, 500);
  EXPECT_EQ(r.item->Status, kItemRead);
  EXPECT_EQ(r.item->Mark, kItemReceiveMark);
  ASSERT_EQ(save.ItemCount(), 1);
  EXPECT_EQ(save.Items[0]->Mark, kItemRead);  // the copy carries no mark
}

TEST_F(CreateReceivedItemTest, OnlyDoNotReceiveBuildsNothing) {
  MailBox account = Account({Rule(kFilterActionDontReceive, L"From:", L"*")});
  const ReceivedItem r = CreateReceivedItem(account, &save, kFromBoss, 1);
  EXPECT_EQ(r.outcome, ReceiveOutcome::kDiscarded);
  EXPECT_EQ(account.ItemCount(), 0);
}

TEST_F(CreateReceivedItemTest, OutOfMemoryAddsNothing) {
  MailBox account = Account({});
  int failures = 0;
  // The allowance grows by one each round, moving the failure through the whole build. The account
  // is kept across rounds and fills up once rounds succeed, so counts are compared with the one
  // taken just before the call.
  for (long allowed = 0; allowed < 200; ++allowed) {
    ReceivedItem r;
    const int before = account.ItemCount();
    {
      velmo::testing::FailAllocations fail(allowed);
      r = CreateReceivedItem(account, &save, kFromBoss, 1);
    }
    // There is no state in between: a failed call leaves the box as it was and returns no item, a
    // successful one adds exactly one.
    if (r.outcome == ReceiveOutcome::kFailed) {
      ++failures;
      EXPECT_EQ(account.ItemCount(), before);
      EXPECT_EQ(r.item, nullptr);
    } else {
      EXPECT_EQ(r.outcome, ReceiveOutcome::kAdded);
      EXPECT_EQ(account.ItemCount(), before + 1);
    }
  }
  // Without this the loop would also pass if no allocation ever failed.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace velmo
