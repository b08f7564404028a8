// Results of the preview channel applied to the items of a box.
#include <gtest/gtest.h>

#include <functional>

#include "imap/imap_identity.h"
#include "imap/push/preview_results.h"

namespace velmo {
namespace {

const std::string kMessage =
    "From: a@velmo.test\r\nSubject: hello\r\nMessage-ID: <m1@velmo.test>\r\n\r\n.dot "
    "line\r\nbody\r\n";

struct Fixture {
  Fixture() {
    box.ReceiveProtocol = 1;
    box.Server = L"localhost";
    box.Port = 993;
    box.User = L"alice";
    auto item = std::make_unique<MailItem>();
    item->ImapHeadersOnly = 1;
    item->Uidl = ImapItemIdentity(ImapIdentityFor(box, L"INBOX"), 7, 5);
    item->Size = std::to_wstring(kMessage.size());
    item->MessageId = L"<m1@velmo.test>";
    item->No = 12;
    item->New = 1;
    item->Mark = 3;
    box.Items.push_back(std::move(item));
  }
  MailItem& Item() { return *box.Items[0]; }
  PreviewResultData Result(std::string bytes = kMessage) {
    PreviewResultData r;
    r.request.uidl = *Item().Uidl;
    r.request.uid = 5;
    r.request.uidValidity = 7;
    r.request.size = kMessage.size();
    r.bytes = std::move(bytes);
    r.success = true;
    return r;
  }
  MailBox box;
  PreviewChannel channel;
};

TEST(PreviewResults, BodyReplacesTheItemInPlace) {
  Fixture f;
  MailItem* before = &f.Item();
  const PreviewOutcome o = TakePreviewResult(f.box, before, f.Result(), f.channel);
  EXPECT_EQ(o.applied, before);
  EXPECT_EQ(&f.Item(), before);  // the list keeps its pointer
  EXPECT_EQ(f.Item().ImapHeadersOnly, 0);
  EXPECT_EQ(f.Item().Download, 1);
  EXPECT_EQ(f.Item().No, 12);
  EXPECT_EQ(f.Item().New, 1);
  EXPECT_EQ(f.Item().Mark, 3);
  EXPECT_EQ(f.Item().Subject, L"hello");
  ASSERT_TRUE(f.Item().Body);
  EXPECT_NE(f.Item().Body->find("..dot line"), std::string::npos);  // kept dot-stuffed

  // A partial body is not a download of the whole message.
  Fixture p;
  PreviewResultData partial = p.Result(kMessage.substr(0, kMessage.size() - 5));
  EXPECT_TRUE(ApplyPreviewBody(p.box, p.Item(), partial));
  EXPECT_EQ(p.Item().Download, 0);
}

TEST(PreviewResults, ChangedItemsAreLeftAlone) {
  const struct {
    const char* what;
    std::function<void(Fixture&, PreviewResultData&)> change;
  } cases[] = {
      {"has its body now", [](Fixture& f, PreviewResultData&) { f.Item().ImapHeadersOnly = 0; }},
      {"other size", [](Fixture& f, PreviewResultData&) { f.Item().Size = L"1"; }},
      {"other generation", [](Fixture&, PreviewResultData& r) { r.request.uidValidity = 8; }},
      {"other Message-Id", [](Fixture& f, PreviewResultData&) { f.Item().MessageId = L"<x@y>"; }},
      {"NUL", [](Fixture&, PreviewResultData& r) { r.bytes[3] = '\0'; }},
      {"more than the size", [](Fixture&, PreviewResultData& r) { r.bytes += "x"; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    PreviewResultData r = f.Result();
    c.change(f, r);
    f.channel.AddResult(r);  // the worker recorded it as done
    f.channel.TakeResults();
    const PreviewOutcome o = TakePreviewResult(f.box, &f.Item(), r, f.channel);
    EXPECT_EQ(o.applied, nullptr) << c.what;
    EXPECT_FALSE(f.Item().Body && f.Item().ImapHeadersOnly == 1) << c.what;
    // Forgotten, so selecting the item again fetches it anew.
    EXPECT_EQ(f.channel.done.count(r.request.uidl), 0u) << c.what;
  }
}

TEST(PreviewResults, FailedClosedAndDeleted) {
  Fixture f;
  PreviewResultData failed = f.Result("");
  failed.success = false;
  EXPECT_TRUE(TakePreviewResult(f.box, &f.Item(), failed, f.channel).showFailure);
  EXPECT_FALSE(TakePreviewResult(f.box, nullptr, failed, f.channel).showFailure);
  failed.request.prefetch = true;
  EXPECT_FALSE(TakePreviewResult(f.box, &f.Item(), failed, f.channel).showFailure);

  PreviewResultData closed = f.Result("");
  closed.success = false;
  closed.closed = true;
  EXPECT_TRUE(TakePreviewResult(f.box, &f.Item(), closed, f.channel).retrySelected);

  // The user deleted the item meanwhile: the result is dropped.
  const PreviewResultData late = f.Result();
  f.box.Items.clear();
  const PreviewOutcome o = TakePreviewResult(f.box, nullptr, late, f.channel);
  EXPECT_EQ(o.applied, nullptr);
  EXPECT_FALSE(o.showFailure || o.retrySelected);
}

}  // namespace
}  // namespace velmo
