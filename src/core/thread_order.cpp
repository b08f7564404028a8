#include "core/thread_order.h"

#include <new>
#include <string_view>
#include <unordered_map>

namespace velmo {
namespace {

// Latest earlier item whose MessageId equals the key, scanning from i-1 down to 0.
int ScanForParent(const std::vector<ItemPtr>& items, int i, const OptText& key) {
  if (!key) return -1;
  for (int j = i - 1; j >= 0; --j) {
    const MailItem* p = items[j].get();
    if (p && p->MessageId && *p->MessageId == *key) return j;
  }
  return -1;
}

// MessageId -> latest position seen so far. Since it is filled in index order, a lookup
// while placing item i answers exactly what the backward scan from i-1 would find first.
class ParentIndex {
 public:
  explicit ParentIndex(size_t count) { latest_.reserve(count); }
  int Find(const OptText& key) const {
    if (!key) return -1;
    const auto it = latest_.find(std::wstring_view(*key));
    return it == latest_.end() ? -1 : it->second;
  }
  void Add(const MailItem& item, int index) {
    if (item.MessageId) latest_[std::wstring_view(*item.MessageId)] = index;
  }

 private:
  std::unordered_map<std::wstring_view, int> latest_;
};

// Places item i after its parent's subtree, or at the end of the chain.
void Place(std::vector<ItemPtr>& items, int i, int parent, int& tail) {
  MailItem& q = *items[i];
  const int count = static_cast<int>(items.size());
  if (parent >= 0) {
    q.Indent = items[parent]->Indent + 1;
    int steps = 0;
    for (int s = items[parent]->NextNo; s != 0 && s < count && items[s] && steps < count;
         s = items[s]->NextNo, ++steps) {
      MailItem& successor = *items[s];
      if (successor.Indent < q.Indent) {
        q.PrevNo = successor.PrevNo;
        q.NextNo = s;
        items[successor.PrevNo]->NextNo = i;
        successor.PrevNo = i;
        return;
      }
    }
  }
  items[tail]->NextNo = i;
  q.PrevNo = tail;
  tail = i;
}

template <typename FindParent, typename Remember>
void Link(std::vector<ItemPtr>& items, FindParent&& findParent, Remember&& remember) {
  int tail = 0;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    if (!items[i]) continue;
    MailItem& q = *items[i];
    q.NextNo = q.Indent = q.PrevNo = 0;
    int parent = findParent(i, q.InReplyTo);
    if (parent < 0) parent = findParent(i, q.References);
    Place(items, i, parent, tail);
    remember(q, i);
  }
}

void NumberPositions(std::vector<ItemPtr>& items) {
  int k = 0;
  for (size_t step = 0; step < items.size(); ++step) {
    items[k]->PrevNo = static_cast<int>(step);
    k = items[k]->NextNo;
    if (k == 0 || k >= static_cast<int>(items.size()) || !items[k]) break;
  }
}

}  // namespace

bool BuildThreadOrder(std::vector<ItemPtr>& items, ParentLookup lookup) {
  if (items.empty()) return true;
  if (!items[0]) return false;
  if (items[0]->NextNo != 0) return true;

  bool linked = false;
  if (lookup == ParentLookup::kIndexed) {
    try {
      ParentIndex index(items.size());
      Link(
          items, [&](int, const OptText& key) { return index.Find(key); },
          [&](const MailItem& q, int i) { index.Add(q, i); });
      linked = true;
    } catch (const std::bad_alloc&) {
      // Without room for the index the scan gives the same order, only slower; every
      // item's fields are reset again as it is placed.
    }
  }
  if (!linked)
    Link(
        items, [&](int i, const OptText& key) { return ScanForParent(items, i, key); },
        [](const MailItem&, int) {});
  NumberPositions(items);
  return true;
}

void InvalidateThreadOrder(std::vector<ItemPtr>& items) {
  if (!items.empty() && items[0]) items[0]->NextNo = 0;
}

}  // namespace velmo
