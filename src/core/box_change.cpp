#include "core/box_change.h"

#include <algorithm>
#include <unordered_set>

namespace velmo {

bool BoxChange::Removes(const MailBox* box, const MailItem* item) const {
  if (Kind != BoxChangeKind::kRemoving || box != Box) return false;
  if (All || BoxGoes) return true;
  return std::find(Items.begin(), Items.end(), item) != Items.end();
}

bool BoxChange::RemovesAll(const MailBox* box) const {
  return Kind == BoxChangeKind::kRemoving && box == Box && (All || BoxGoes);
}

void BoxChanges::Subscribe(BoxChangeHolder& holder) {
  if (std::find(holders_.begin(), holders_.end(), &holder) == holders_.end())
    holders_.push_back(&holder);
}

void BoxChanges::Unsubscribe(BoxChangeHolder& holder) {
  auto it = std::find(holders_.begin(), holders_.end(), &holder);
  if (it == holders_.end()) return;
  if (raising_ > 0)
    *it = nullptr;
  else
    holders_.erase(it);
}

void BoxChanges::Raise(const BoxChange& change) {
  ++raising_;
  // Holders subscribed during the delivery hear from the next event on.
  const size_t count = holders_.size();
  for (size_t i = 0; i < count; ++i)
    if (holders_[i]) holders_[i]->OnBoxChange(change);
  if (--raising_ == 0)
    holders_.erase(std::remove(holders_.begin(), holders_.end(), nullptr), holders_.end());
}

void BoxChanges::Added(const MailBox& box, int from) {
  if (from >= box.ItemCount()) return;
  BoxChange change;
  change.Kind = BoxChangeKind::kAdded;
  change.Box = &box;
  change.From = from < 0 ? 0 : from;
  Raise(change);
}

void BoxChanges::Changed(const MailBox& box, std::vector<const MailItem*> items) {
  if (items.empty()) return;
  BoxChange change;
  change.Kind = BoxChangeKind::kChanged;
  change.Box = &box;
  change.Items = std::move(items);
  Raise(change);
}

void BoxChanges::ChangedAll(const MailBox& box) {
  BoxChange change;
  change.Kind = BoxChangeKind::kChanged;
  change.Box = &box;
  change.All = true;
  Raise(change);
}

bool BoxChanges::Append(MailBox& box, ItemPtr&& item) {
  const int from = box.ItemCount();
  if (!AppendItem(box, std::move(item))) return false;
  Added(box, from);
  return true;
}

int BoxChanges::Remove(MailBox& box, const std::vector<const MailItem*>& items) {
  const std::unordered_set<const MailItem*> asked(items.begin(), items.end());
  std::unordered_set<const MailItem*> doomed;
  std::vector<const MailItem*> present;
  for (const ItemPtr& slot : box.Items)
    if (slot && asked.count(slot.get()) && doomed.insert(slot.get()).second)
      present.push_back(slot.get());
  if (present.empty()) return 0;
  BoxChange change;
  change.Kind = BoxChangeKind::kRemoving;
  change.Box = &box;
  change.Items = std::move(present);
  Raise(change);
  int freed = 0;
  for (ItemPtr& slot : box.Items)
    if (slot && doomed.count(slot.get())) {
      FreeItems(&slot, 1);
      ++freed;
    }
  // A compaction that cannot allocate leaves null slots, which every reader skips.
  CompactItems(box);
  return freed;
}

void BoxChanges::Replace(MailBox& box, std::vector<ItemPtr>&& items) {
  RemovingAll(box, false);
  FreeItems(box.Items);
  box.Items = std::move(items);
  items.clear();
  Rebuilt(box);
}

void BoxChanges::BoxGoing(const MailBox& box) { RemovingAll(box, true); }

void BoxChanges::RemovingAll(const MailBox& box, bool boxGoes) {
  BoxChange change;
  change.Kind = BoxChangeKind::kRemoving;
  change.Box = &box;
  change.All = true;
  change.BoxGoes = boxGoes;
  Raise(change);
}

void BoxChanges::Rebuilt(const MailBox& box) {
  BoxChange change;
  change.Kind = BoxChangeKind::kRebuilt;
  change.Box = &box;
  Raise(change);
}

}  // namespace velmo
