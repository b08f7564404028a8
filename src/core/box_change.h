#pragma once
// The one road for changes to a box's items. BoxChanges is the only code that adds, replaces
// or frees the items of a box the user interface shows; the sessions, the window commands and
// the account operations call it. It tells every subscribed holder (the mail list, the viewer,
// the preview, composers of send-box items, pending on-demand fetches, the push folder check)
// through one event type. A holder names its box by identity (the MailBox address), never by
// its index, so reordering the accounts cannot unbind it.
//
// Order: kRemoving is raised while the items are still alive; holders drop every pointer to
// them then, and the items are freed only after every holder returned. kRebuilt follows a
// replacement of all items (the old ones were announced by a kRemoving with All set).
// Holders may subscribe or unsubscribe while an event is delivered.
#include <vector>

#include "core/mail_box.h"

namespace velmo {

enum class BoxChangeKind {
  kAdded,     // Box->Items[From..] are new
  kChanged,   // marks, states or texts of Items changed in place
  kRemoving,  // Items (or all, or the box itself) are freed after this event
  kRebuilt,   // every item was replaced; holders refill from the box
};

struct BoxChange {
  BoxChangeKind Kind = BoxChangeKind::kChanged;
  const MailBox* Box = nullptr;
  int From = 0;                        // kAdded
  std::vector<const MailItem*> Items;  // kChanged, kRemoving (empty with All)
  bool All = false;                    // kChanged, kRemoving: every item of the box
  bool BoxGoes = false;                // kRemoving: the box itself is freed (account delete)

  // True when the event takes `item` of `box` away.
  bool Removes(const MailBox* box, const MailItem* item) const;
  // True when the event takes the box or every item of it away.
  bool RemovesAll(const MailBox* box) const;
};

class BoxChangeHolder {
 public:
  virtual void OnBoxChange(const BoxChange& change) = 0;

 protected:
  ~BoxChangeHolder() = default;
};

class BoxChanges {
 public:
  BoxChanges() = default;
  BoxChanges(const BoxChanges&) = delete;
  BoxChanges& operator=(const BoxChanges&) = delete;

  void Subscribe(BoxChangeHolder& holder);
  void Unsubscribe(BoxChangeHolder& holder);

  // Announces items a caller appended (From = the first new index), or changed in place.
  void Added(const MailBox& box, int from);
  void Changed(const MailBox& box, std::vector<const MailItem*> items);
  void ChangedAll(const MailBox& box);
  // Appends one item and raises kAdded; false (item stays with the caller) when refused.
  bool Append(MailBox& box, ItemPtr&& item);
  // Tells the holders, then frees the items of the box that are in `items` (a composer's
  // item goes to the held list) and compacts the array. The count freed.
  int Remove(MailBox& box, const std::vector<const MailItem*>& items);
  // Tells the holders that every item goes, frees them and takes `items` (the new content,
  // possibly empty) into the box; then raises kRebuilt.
  void Replace(MailBox& box, std::vector<ItemPtr>&& items);
  // Frees every item of the box in place through `fill` (a loader that refills it);
  // the holders are told before and after.
  template <typename Fill>
  auto Rebuild(MailBox& box, Fill&& fill) {
    RemovingAll(box, false);
    auto result = fill(box);
    Rebuilt(box);
    return result;
  }
  // Before the box itself is freed (account delete): holders let go of it and its items.
  void BoxGoing(const MailBox& box);

  // The lower half of Replace/Rebuild, for code that must free the items itself.
  void RemovingAll(const MailBox& box, bool boxGoes);
  void Rebuilt(const MailBox& box);

  void Raise(const BoxChange& change);

 private:
  std::vector<BoxChangeHolder*> holders_;
  int raising_ = 0;  // nested deliveries; unsubscribed slots are nulled, then swept
};

}  // namespace velmo
