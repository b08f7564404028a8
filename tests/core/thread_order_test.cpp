/*
 * Checks how the items of a box are arranged into threads by way of their PrevNo, NextNo and
 * Indent fields. A parent is looked for among earlier items, first by In-Reply-To and then by
 * References, through an index or a backward scan that must agree. A finished order is kept until
 * it is marked stale, so a test that builds twice on the same items has to invalidate in between.
 */
#include "core/thread_order.h"

#include <gtest/gtest.h>

#include <random>

#include "alloc_failure.h"

namespace velmo {
namespace {

// A null pointer, written as 0 in the tables, means the item lacks that header.
struct ItemRow {
  const wchar_t* id;
  const wchar_t* inReplyTo;
  const wchar_t* references;
};

// The place of a row in the list is the item's box index, which the expected pairs refer to.
std::vector<ItemPtr> Box(std::initializer_list<ItemRow> rows) {
  std::vector<ItemPtr> items;
  for (const ItemRow& s : rows) {
    auto item = std::make_unique<MailItem>();
    if (s.id) item->MessageId = s.id;
    if (s.inReplyTo) item->InReplyTo = s.inReplyTo;
    if (s.references) item->References = s.references;
    items.push_back(std::move(item));
  }
  return items;
}

// Box indexes in thread order, each with its depth.
std::vector<std::pair<int, int>> Order(const std::vector<ItemPtr>& items) {
  // PrevNo is read as the item's position in thread order. Positions nobody claims keep {-1, -1}:
  // those at the end come from null slots and are trimmed, but a gap in the middle stays and makes
  // the comparison fail.
  std::vector<std::pair<int, int>> order(items.size(), {-1, -1});
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) continue;
    const int pos = items[i]->PrevNo;
    // A position out of range is left out instead of being written past the vector, so it shows up
    // as a wrong order.
    if (pos >= 0 && pos < static_cast<int>(order.size()))
      order[pos] = {static_cast<int>(i), items[i]->Indent};
  }
  while (!order.empty() && order.back().first < 0) order.pop_back();
  return order;
}

using P = std::vector<std::pair<int, int>>;

TEST(ThreadOrder, RepliesFollowTheirParent) {
  struct Case {
    const char* name;
    std::vector<ItemPtr> items;
    P want;
  };
  // For a, x, b replying to a, and c replying to b, the order is 0, 2, 3, 1 with depths 0, 1, 2,
  // 0: b and c move in front of x. A later reply to a goes behind the whole branch of b. A reply
  // that stands before its parent finds none and starts a thread at depth 0.
  Case cases[] = {
      {"two replies to the first", Box({{L"a", 0, 0}, {L"b", L"a", 0}, {L"c", L"a", 0}}),
       P{{0, 0}, {1, 1}, {2, 1}}},
      {"reply before its parent starts a thread", Box({{L"b", L"a", 0}, {L"a", 0, 0}}),
       P{{0, 0}, {1, 0}}},
      {"reply moves in front of a later thread",
       Box({{L"a", 0, 0}, {L"x", 0, 0}, {L"b", L"a", 0}, {L"c", L"b", 0}}),
       P{{0, 0}, {2, 1}, {3, 2}, {1, 0}}},
      {"a later shallow reply goes after the deeper ones",
       Box({{L"a", 0, 0}, {L"b", L"a", 0}, {L"c", L"b", 0}, {L"d", L"a", 0}, {L"x", 0, 0}}),
       P{{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}}},
      {"References when In-Reply-To finds nothing",
       Box({{L"a", 0, 0}, {L"x", 0, 0}, {L"b", L"unknown", L"a"}}), P{{0, 0}, {2, 1}, {1, 0}}},
      {"In-Reply-To wins over References", Box({{L"a", 0, 0}, {L"x", 0, 0}, {L"b", L"x", L"a"}}),
       P{{0, 0}, {1, 0}, {2, 1}}},
      {"the latest earlier item with the id is the parent",
       Box({{L"dup", 0, 0}, {L"y", 0, 0}, {L"dup", 0, 0}, {L"r", L"dup", 0}}),
       P{{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
      {"ids compare case-sensitively", Box({{L"<A>", 0, 0}, {L"b", L"<a>", 0}}), P{{0, 0}, {1, 0}}},
      {"no self parent", Box({{L"a", 0, 0}, {L"s", L"s", 0}}), P{{0, 0}, {1, 0}}},
  };
  for (Case& c : cases) {
    for (ParentLookup lookup : {ParentLookup::kIndexed, ParentLookup::kScan}) {
      // Both lookups run on the same items. Without this reset the second build would keep the
      // first one's order and test nothing.
      for (ItemPtr& item : c.items) item->NextNo = 0;
      ASSERT_TRUE(BuildThreadOrder(c.items, lookup));
      EXPECT_EQ(Order(c.items), c.want) << c.name;
    }
  }
}

TEST(ThreadOrder, SkipsNullSlotsAndKeepsAValidOrder) {
  std::vector<ItemPtr> items = Box({{L"a", 0, 0}, {L"x", 0, 0}, {L"b", L"a", 0}});
  // The hole shifts x to index 2 and b to index 3, but takes no position in the order: b still
  // gets position 1.
  items.insert(items.begin() + 1, nullptr);
  ASSERT_TRUE(BuildThreadOrder(items));
  EXPECT_EQ(Order(items), (P{{0, 0}, {3, 1}, {2, 0}}));

  // A valid order (first item's NextNo set) is left alone.
  items[3]->PrevNo = 42;
  ASSERT_TRUE(BuildThreadOrder(items));
  EXPECT_EQ(items[3]->PrevNo, 42);
  InvalidateThreadOrder(items);
  ASSERT_TRUE(BuildThreadOrder(items));
  EXPECT_EQ(items[3]->PrevNo, 1);

  // The first item carries the sign of a valid order, so a box whose first slot is null is
  // refused. An empty box has nothing to arrange and succeeds.
  std::vector<ItemPtr> holed = Box({{L"a", 0, 0}});
  holed.insert(holed.begin(), nullptr);
  EXPECT_FALSE(BuildThreadOrder(holed));
  std::vector<ItemPtr> empty;
  EXPECT_TRUE(BuildThreadOrder(empty));
}

// Random boxes with short threads, duplicate ids, forward references and holes.
std::vector<ItemPtr> RandomBox(std::mt19937& random, int count) {
  std::vector<ItemPtr> items;
  for (int i = 0; i < count; ++i) {
    // The first slot is never left null, since BuildThreadOrder would refuse such a box.
    if (i > 0 && random() % 20 == 0) {
      items.push_back(nullptr);
      continue;
    }
    auto item = std::make_unique<MailItem>();
    // Ids are drawn from count + 5 values, so some repeat and some references name no item in the
    // box.
    item->MessageId = L"<" + std::to_wstring(random() % (count + 5)) + L">";
    if (random() % 2) item->InReplyTo = L"<" + std::to_wstring(random() % (count + 5)) + L">";
    if (random() % 3 == 0) item->References = L"<" + std::to_wstring(random() % (count + 5)) + L">";
    items.push_back(std::move(item));
  }
  return items;
}

TEST(ThreadOrder, IndexedLookupMatchesTheBackwardScan) {
  // The fixed seed yields the same boxes on every run, with sizes from 1 to 296 in steps of 5.
  std::mt19937 random(99);
  for (int round = 0; round < 60; ++round) {
    std::vector<ItemPtr> items = RandomBox(random, 1 + round * 5);
    ASSERT_TRUE(BuildThreadOrder(items, ParentLookup::kScan));
    const P scanned = Order(items);
    InvalidateThreadOrder(items);
    ASSERT_TRUE(BuildThreadOrder(items, ParentLookup::kIndexed));
    EXPECT_EQ(Order(items), scanned) << "round " << round;
    size_t present = 0;
    for (const ItemPtr& item : items) present += item ? 1 : 0;
    // The order must be as long as the number of non-null slots, so that no item drops out of both
    // results unnoticed.
    EXPECT_EQ(scanned.size(), present);
  }
}

TEST(ThreadOrder, FallsBackToTheScanWhenTheIndexCannotBeBuilt) {
  std::mt19937 random(5);
  std::vector<ItemPtr> items = RandomBox(random, 200);
  ASSERT_TRUE(BuildThreadOrder(items, ParentLookup::kScan));
  const P scanned = Order(items);
  // These allowances make memory run out at once, after one allocation, or further into the work
  // on 200 slots. The build must still succeed and match the order scanned beforehand with memory
  // available.
  for (long allowed : {0L, 1L, 50L}) {
    InvalidateThreadOrder(items);
    bool built;
    {
      velmo::testing::FailAllocations fail(allowed);
      built = BuildThreadOrder(items);
    }
    EXPECT_TRUE(built);
    EXPECT_EQ(Order(items), scanned);
  }
}

}  // namespace
}  // namespace velmo
