#include "core/box_change.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace velmo {
namespace {

ItemPtr NewItem(const wchar_t* subject) {
  auto item = std::make_unique<MailItem>();
  item->Subject = std::wstring(subject);
  return item;
}

// A holder that reads every announced item while the event is delivered: an item freed
// before its kRemoving would be read after it was freed.
struct RecordingHolder : BoxChangeHolder {
  std::vector<std::wstring> log;
  std::function<void(const BoxChange&)> also;
  void OnBoxChange(const BoxChange& change) override {
    std::wstring line;
    switch (change.Kind) {
      case BoxChangeKind::kAdded:
        line = L"added " + std::to_wstring(change.From);
        break;
      case BoxChangeKind::kChanged:
        line = L"changed";
        break;
      case BoxChangeKind::kRemoving:
        line = change.BoxGoes ? L"box goes" : L"removing";
        break;
      case BoxChangeKind::kRebuilt:
        line = L"rebuilt";
        break;
    }
    for (const MailItem* item : change.Items) line += L" " + item->Subject.value_or(L"?");
    if (change.All) {
      line += L" all";
      for (const ItemPtr& item : change.Box->Items)
        if (item) line += L" " + item->Subject.value_or(L"?");
    }
    log.push_back(line);
    if (also) also(change);
  }
};

class BoxChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* subject : {L"a", L"b", L"c"})
      ASSERT_TRUE(AppendItem(box, NewItem(subject)));
    changes.Subscribe(holder);
  }
  MailBox box;
  BoxChanges changes;
  RecordingHolder holder;
};

TEST_F(BoxChangesTest, HoldersHearEveryChangeWhileTheItemsStillLive) {
  const MailItem* b = box.ItemAt(1);
  ASSERT_TRUE(changes.Append(box, NewItem(L"d")));
  changes.Changed(box, {b});
  EXPECT_EQ(changes.Remove(box, {b, box.ItemAt(3), nullptr}), 2);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(*box.ItemAt(1)->Subject, L"c");
  std::vector<ItemPtr> fresh;
  fresh.push_back(NewItem(L"x"));
  changes.Replace(box, std::move(fresh));
  changes.BoxGoing(box);
  const std::vector<std::wstring> expected = {L"added 3",          L"changed b", L"removing b d",
                                              L"removing all a c", L"rebuilt",   L"box goes all x"};
  EXPECT_EQ(holder.log, expected);
}

TEST_F(BoxChangesTest, NothingIsRaisedForItemsOfAnotherBox) {
  MailBox other;
  ASSERT_TRUE(AppendItem(other, NewItem(L"z")));
  EXPECT_EQ(changes.Remove(box, {other.ItemAt(0)}), 0);
  EXPECT_TRUE(holder.log.empty());
  EXPECT_EQ(box.ItemCount(), 3);
}

TEST_F(BoxChangesTest, AHolderMayLeaveOrAnotherJoinDuringADelivery) {
  RecordingHolder second;
  holder.also = [&](const BoxChange&) {
    changes.Unsubscribe(holder);
    changes.Subscribe(second);
  };
  changes.Added(box, 0);
  changes.Added(box, 2);
  EXPECT_EQ(holder.log, std::vector<std::wstring>{L"added 0"});
  EXPECT_EQ(second.log, std::vector<std::wstring>{L"added 2"});
}

TEST(BoxChangeTest, RemovesNamesTheBoxByIdentity) {
  MailBox one, two;
  MailItem item;
  BoxChange change;
  change.Kind = BoxChangeKind::kRemoving;
  change.Box = &one;
  change.Items = {&item};
  EXPECT_TRUE(change.Removes(&one, &item));
  EXPECT_FALSE(change.Removes(&two, &item));
  EXPECT_FALSE(change.RemovesAll(&one));
  change.All = true;
  EXPECT_TRUE(change.RemovesAll(&one));
  change.Kind = BoxChangeKind::kRebuilt;
  EXPECT_FALSE(change.Removes(&one, &item));
}

}  // namespace
}  // namespace velmo
