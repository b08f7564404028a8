#include "core/save_box_copy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo {
namespace {

MailItem* Add(MailBox& box, const wchar_t* subject, std::optional<std::wstring> id, bool body) {
  auto item = std::make_unique<MailItem>();
  item->Subject = std::wstring(subject);
  item->MessageId = std::move(id);
  if (body) item->Body = std::string("text");
  MailItem* raw = item.get();
  EXPECT_TRUE(AppendItem(box, std::move(item)));
  return raw;
}

struct Holder : BoxChangeHolder {
  std::vector<std::wstring> removed;
  void OnBoxChange(const BoxChange& change) override {
    if (change.Kind == BoxChangeKind::kRemoving)
      for (const MailItem* item : change.Items) removed.push_back(*item->Subject);
  }
};

TEST(SaveBoxCopy, PlanFindsTheItemOfTheSameMessageIdUnlessItIsCopiedToo) {
  MailBox saveBox, account;
  MailItem* kept = Add(saveBox, L"kept", std::wstring(L"<a@x>"), true);
  MailItem* bare = Add(saveBox, L"bare", std::wstring(L"<b@x>"), false);
  Add(saveBox, L"no id", std::nullopt, true);
  MailItem* withBody = Add(account, L"a", std::wstring(L"<a@x>"), true);
  MailItem* noBody = Add(account, L"a again", std::wstring(L"<a@x>"), false);
  MailItem* overBare = Add(account, L"b", std::wstring(L"<b@x>"), false);
  MailItem* emptyId = Add(account, L"empty", std::wstring(), true);
  MailItem* noId = Add(account, L"none", std::nullopt, true);
  MailItem* unknown = Add(account, L"c", std::wstring(L"<c@x>"), true);

  struct Row {
    const char* name;
    MailItem* item;
    std::vector<MailItem*> copying;
    MailItem* replaces;
    bool losesBody;
  };
  const Row rows[] = {
      {"same id, with body", withBody, {withBody}, kept, false},
      {"same id, the copy has no body", noBody, {noBody}, kept, true},
      {"neither has a body", overBare, {overBare}, bare, false},
      {"empty id", emptyId, {emptyId}, nullptr, false},
      {"no id", noId, {noId}, nullptr, false},
      {"id not in the save box", unknown, {unknown}, nullptr, false},
      {"within the save box: its own source", kept, {kept}, nullptr, false},
      {"the old item is copied in the same command", withBody, {withBody, kept}, nullptr, false},
  };
  for (const Row& row : rows) {
    const SaveBoxCopyPlan plan = PlanSaveBoxCopy(saveBox, *row.item, row.copying);
    EXPECT_EQ(plan.replaces, row.replaces) << row.name;
    EXPECT_EQ(plan.losesBody, row.losesBody) << row.name;
  }
}

TEST(SaveBoxCopy, TheCopyReplacesTheOldItemWhoseHoldersAreToldFirst) {
  MailBox saveBox, account;
  account.Name = std::wstring(L"仕事");
  Add(saveBox, L"other", std::wstring(L"<o@x>"), true);
  Add(saveBox, L"old", std::wstring(L"<a@x>"), true);
  MailItem* item = Add(account, L"new", std::wstring(L"<a@x>"), true);
  BoxChanges changes;
  Holder holder;
  changes.Subscribe(holder);

  const SaveBoxCopyPlan plan = PlanSaveBoxCopy(saveBox, *item, {item});
  MailItem* copy = ApplySaveBoxCopy(changes, saveBox, *item, account.Name, plan);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(holder.removed, std::vector<std::wstring>{L"old"});
  ASSERT_EQ(saveBox.ItemCount(), 2);
  EXPECT_EQ(*saveBox.ItemAt(0)->Subject, L"other");
  EXPECT_EQ(saveBox.ItemAt(1), copy);
  EXPECT_EQ(*copy->Subject, L"new");
  EXPECT_EQ(copy->BoxName, account.Name);
  EXPECT_EQ(copy->MessageId, item->MessageId);
  changes.Unsubscribe(holder);
}

TEST(SaveBoxCopy, AnItemThatCannotBeCopiedLeavesTheOldOneInPlace) {
  MailBox saveBox, account;
  Add(saveBox, L"old", std::wstring(L"<a@x>"), true);
  MailItem* item = Add(account, L"headers only", std::wstring(L"<a@x>"), false);
  item->ImapHeadersOnly = 1;
  BoxChanges changes;
  Holder holder;
  changes.Subscribe(holder);
  const SaveBoxCopyPlan plan = PlanSaveBoxCopy(saveBox, *item, {item});
  ASSERT_NE(plan.replaces, nullptr);
  EXPECT_EQ(ApplySaveBoxCopy(changes, saveBox, *item, account.Name, plan), nullptr);
  EXPECT_TRUE(holder.removed.empty());
  ASSERT_EQ(saveBox.ItemCount(), 1);
  EXPECT_EQ(*saveBox.ItemAt(0)->Subject, L"old");
  changes.Unsubscribe(holder);
}

}  // namespace
}  // namespace velmo
