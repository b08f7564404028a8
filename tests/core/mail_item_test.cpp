/*
 * Checks the rules that keep a mail item consistent and decide how long it lives. The first tests
 * cover how opening and marking change Status and Mark, and how the icon key, overlay and dimming
 * follow from the fields. The copy tests start from one filled item, so a value that is carried
 * over can be told from one that is reset. The last test follows an item whose composer is still
 * open: it leaves its box, is held outside any box, and must be taken back by window handle before
 * the count of held items returns to zero.
 */
#include "core/mail_item.h"

#include <gtest/gtest.h>

#include "alloc_failure.h"
#include "core/mail_box.h"

namespace velmo {
namespace {

// Gives a non-null handle with no window behind it. Equal numbers give equal handles,
// FakeWindow(3) being 0x1003 each time, which the lookup of held items relies on.
HWND FakeWindow(int n) { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1000 + n)); }

// Status and Mark differ here, so a copy whose Mark comes out as read must have taken it from
// Status and not from the source's Mark.
MailItem Received() {
  MailItem item;
  item.No = 7;
  item.Status = kItemRead;
  item.Mark = kItemDeleteMark;
  item.New = 1;
  item.Download = 1;
  item.Subject = L"subject";
  item.Uidl = L"uidl-7";
  item.MessageId = L"<m@x>";
  item.Date = L"2024/01/02 03:04";
  item.Body = std::string("body\r\n");
  item.ReceivedAt = 1234;
  item.StoreCacheValid = 1;
  item.StoreFileSize = 99;
  return item;
}

TEST(ItemState, OpeningAndMarkingKeepTheInvariants) {
  // A Mark that only mirrors an unread Status follows it to read, while a delete or receive mark
  // stays. Items with no status or a sent status are left alone, and PreviewSeen stays 0 for them.
  struct Case {
    int status, mark, wantStatus, wantMark, wantSeen;
  } cases[] = {
      {kItemUnread, kItemUnread, kItemRead, kItemRead, 1},
      {kItemUnread, kItemDeleteMark, kItemRead, kItemDeleteMark, 1},
      {kItemUnread, kItemReceiveMark, kItemRead, kItemReceiveMark, 1},
      {kItemNone, kItemNone, kItemNone, kItemNone, 0},
      {kItemSent, kItemSent, kItemSent, kItemSent, 0},
  };
  for (const Case& c : cases) {
    MailItem item;
    item.Status = c.status;
    item.Mark = c.mark;
    MarkItemOpened(item);
    EXPECT_EQ(item.Status, c.wantStatus);
    EXPECT_EQ(item.Mark, c.wantMark);
    EXPECT_EQ(item.PreviewSeen, c.wantSeen);
  }
  // An empty body still counts as a body: the item becomes unread and its receive mark falls back
  // to the status.
  MailItem item;
  item.Mark = kItemReceiveMark;
  SetItemBody(item, "");
  EXPECT_EQ(item.Body, "");
  EXPECT_EQ(item.Status, kItemUnread);
  EXPECT_EQ(item.Mark, kItemUnread);
}

TEST(ItemState, IconOrderKeys) {
  // For marks 1 and 2 the Download flag splits the key, as in {1, 1} to 1 and {1, 0} to 2. The
  // other marks are tried with a single Download value.
  struct Case {
    int mark, download, key;
  } cases[] = {{1, 1, 1}, {1, 0, 2}, {2, 1, 3}, {2, 0, 4}, {5, 0, 5},
               {7, 0, 6}, {3, 0, 7}, {4, 1, 8}, {6, 0, 9}, {0, 1, 10}};
  for (const Case& c : cases) {
    MailItem item;
    item.Mark = c.mark;
    item.Download = c.download;
    EXPECT_EQ(IconOrderKey(item), c.key) << c.mark << "/" << c.download;
  }
}

TEST(ItemState, LargeImapOverlayAndDimming) {
  // The limit is exclusive: 67108864 bytes (64 * 1024 * 1024) is not large, one byte more is. A
  // number too long for 64 bits still counts as large, and "7e8" is not read as an exponent. A
  // uidl of another form gives false whatever the size.
  struct Case {
    const wchar_t* uidl;
    const wchar_t* size;
    bool large;
  } cases[] = {
      {L"IMAP1:abc:1:2", L"67108865", true},
      {L"IMAP1:abc:1:2", L"67108864", false},
      {L"IMAP1:abc:1:2", L"99999999999999999999999", true},
      {L"IMAP1:abc:1:2", L"7e8", false},
      {L"IMAP1:abc:1:2", L"", false},
      {L"imap1:abc", L"67108865", false},
      {L"pop-uidl", L"67108865", false},
  };
  for (const Case& c : cases) {
    MailItem item;
    item.Uidl = c.uidl;
    item.Size = c.size;
    // With New set, both overlays apply to a large item, so this also checks that kLarge wins over
    // kNew.
    item.New = 1;
    EXPECT_EQ(IsLargeImapItem(item), c.large) << c.size;
    EXPECT_EQ(OverlayOf(item), c.large ? ItemOverlay::kLarge : ItemOverlay::kNew);
  }
  // A default item dims only when the second argument is true, and a receive mark lifts the
  // dimming even then.
  MailItem headerOnly;
  EXPECT_TRUE(IsDrawnDimmed(headerOnly, true));
  EXPECT_FALSE(IsDrawnDimmed(headerOnly, false));
  headerOnly.Mark = kItemReceiveMark;
  EXPECT_FALSE(IsDrawnDimmed(headerOnly, true));
}

TEST(ItemState, TextWithTransferEncoding) {
  struct Case {
    const wchar_t* type;
    const wchar_t* encoding;
    bool want;
  } cases[] = {
      {L"text/plain", L"base64", true}, {L"TEXT/html", L"Quoted-Printable", true},
      {L"text/plain", L"8bit", false},  {L"image/png", L"base64", false},
      {nullptr, L"base64", false},      {L"text/plain", nullptr, false},
  };
  for (const Case& c : cases) {
    MailItem item;
    // A null table entry leaves the field unset, which must give false even if the other field
    // would qualify.
    if (c.type) item.ContentType = c.type;
    if (c.encoding) item.Encoding = c.encoding;
    EXPECT_EQ(IsTextWithTransferEncoding(item), c.want);
  }
}

TEST(CopyItem, CopiesDeeplyWithoutServerIdentity) {
  MailItem source = Received();
  source.EditWindow = FakeWindow(1);
  MailItem copy;
  ASSERT_TRUE(CopyItem(source, copy));
  EXPECT_EQ(copy.Subject, L"subject");
  EXPECT_EQ(copy.Body, "body\r\n");
  EXPECT_EQ(copy.ReceivedAt, 1234u);
  EXPECT_EQ(copy.Uidl, std::nullopt);
  EXPECT_EQ(copy.No, 0);
  EXPECT_EQ(copy.New, 0);
  EXPECT_EQ(copy.Mark, kItemRead);  // the delete mark is not copied
  // Run-time ties to a composer and to the store's file stay with the original.
  EXPECT_EQ(copy.EditWindow, nullptr);
  EXPECT_EQ(copy.StoreCacheValid, 0);
  // Changing the source's string in place shows that the copy has storage of its own.
  source.Subject->assign(L"changed");
  EXPECT_EQ(copy.Subject, L"subject");
}

TEST(CopyItemToBox, AppendsACopyNamedAfterTheAccount) {
  MailBox box;
  MailItem source = Received();
  // The source has no BoxName yet, so the copy takes the account name; further down, a source with
  // its own BoxName keeps it.
  MailItem* copy = CopyItemToBox(box, source, L"Work", false);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(box.ItemCount(), 1);
  EXPECT_EQ(box.Items[0].get(), copy);
  EXPECT_EQ(copy->BoxName, L"Work");
  EXPECT_EQ(copy->MessageId, L"<m@x>");

  source.BoxName = L"Own";
  EXPECT_EQ(CopyItemToBox(box, source, L"Work", false)->BoxName, L"Own");

  source.EditWindow = FakeWindow(2);
  // With the last argument true the copy starts afresh as outgoing mail: status, mark, date and
  // message id are cleared, while the content stays.
  MailItem* outgoing = CopyItemToBox(box, source, std::nullopt, true);
  ASSERT_NE(outgoing, nullptr);
  EXPECT_EQ(outgoing->Status, kItemNone);
  EXPECT_EQ(outgoing->Mark, kItemNone);
  EXPECT_EQ(outgoing->Date, std::nullopt);
  EXPECT_EQ(outgoing->MessageId, std::nullopt);
  EXPECT_EQ(outgoing->EditWindow, nullptr);
  EXPECT_EQ(outgoing->Subject, L"subject");
  EXPECT_EQ(box.Items[0]->NextNo, 0);  // thread order marked stale
}

TEST(CopyItemToBox, RefusesHeaderOnlyImapItemsAndSurvivesMemoryFailure) {
  MailBox box;
  MailItem imap = Received();
  imap.ImapHeadersOnly = 1;
  EXPECT_EQ(CopyItemToBox(box, imap, L"a", false), nullptr);
  EXPECT_EQ(box.ItemCount(), 0);

  const MailItem source = Received();
  // Each round moves the point of failure further into the copy. Wherever it hits, the box must
  // hold one item and return it, or hold none and return null.
  for (long allowed = 0; allowed < 12; ++allowed) {
    MailBox target;
    MailItem* copy;
    {
      velmo::testing::FailAllocations fail(allowed);
      copy = CopyItemToBox(target, source, L"a", false);
    }
    EXPECT_EQ(target.ItemCount(), copy ? 1 : 0);
  }
}

TEST(FreeItems, AnItemEditedByAComposerOutlivesItsBox) {
  MailItem* edited = nullptr;
  {
    MailBox box;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendItem(box, std::make_unique<MailItem>()));
    edited = box.Items[1].get();
    // Only the middle item is being edited, so FreeItems has to release the other two and hold
    // this one, yet leave all three slots null.
    edited->EditWindow = FakeWindow(3);
    edited->Subject = L"draft";
    FreeItems(box.Items);
    for (const ItemPtr& slot : box.Items) EXPECT_EQ(slot, nullptr);
  }
  EXPECT_EQ(HeldEditItemCount(), 1u);
  // Asking with a handle that no held item belongs to returns null and leaves the held item where
  // it is.
  EXPECT_EQ(TakeHeldEditItem(FakeWindow(4)), nullptr);
  // The composer clears EditWindow before it asks for the item back.
  edited->EditWindow = nullptr;
  // EditWindow is already null here, so the match goes by the handle the item had when it was let
  // go. Ownership passes to the caller.
  ItemPtr back = TakeHeldEditItem(FakeWindow(3));
  ASSERT_EQ(back.get(), edited);
  EXPECT_EQ(back->Subject, L"draft");
  EXPECT_EQ(HeldEditItemCount(), 0u);

  // A box that simply goes away lets go of its items the same way.
  {
    MailBox box;
    ASSERT_TRUE(AppendItem(box, std::make_unique<MailItem>()));
    box.Items[0]->EditWindow = FakeWindow(5);
    edited = box.Items[0].get();
  }
  // Only the address is compared; the returned pointer is a temporary that frees the item at the
  // end of the statement.
  EXPECT_EQ(TakeHeldEditItem(FakeWindow(5)).get(), edited);
}

}  // namespace
}  // namespace velmo
