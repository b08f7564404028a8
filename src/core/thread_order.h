#pragma once
// The thread view's order of a box's items.
#include <memory>
#include <vector>

#include "core/mail_item.h"

namespace velmo {

// How a reply finds its parent among the earlier items. Both give the same order: the
// index is the fast way to find the latest earlier item with a given id, the scan the
// plain walk from the item before backwards.
enum class ParentLookup { kIndexed, kScan };

// Builds PrevNo (thread position), NextNo (chain) and Indent of every item, unless the
// first item's NextNo says the order is still valid. Needs an occupied first slot: returns
// false, changing nothing, when the first slot is null (compact the array first).
bool BuildThreadOrder(std::vector<ItemPtr>& items, ParentLookup lookup = ParentLookup::kIndexed);

// Marks the order stale so that the next build runs.
void InvalidateThreadOrder(std::vector<ItemPtr>& items);

}  // namespace velmo
