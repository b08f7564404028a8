// Queueing as the composer saves: the send mark, the charsets, and the refusal of a
// transfer-encoding code the composition cannot write.
#include "pop3smtp/outgoing_queue.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

OutgoingMessage Sample() {
  OutgoingMessage message;
  message.account = L"acct";
  message.to = L"suzuki@example.jp";
  message.subject = L"見積もりの件";
  message.body = L"よろしくお願いします。\n";
  return message;
}

TEST(OutgoingQueue, QueuedItemCarriesTheSendMark) {
  MailBox sendBox;
  ASSERT_EQ(QueueOutgoing(sendBox, Sample()), 0);
  const MailItem& item = *sendBox.ItemAt(0);
  EXPECT_EQ(item.Mark, kItemSendMark);
  EXPECT_EQ(*item.Subject, L"見積もりの件");
  EXPECT_EQ(*item.BoxName, L"acct");
  ASSERT_TRUE(item.Body);
  EXPECT_NE(item.Body->find("\r\n"), std::string::npos);
}

TEST(OutgoingQueue, EncodingOutsideTheFourCodesIsRefused) {
  for (int code : {-1, 4, 9}) {
    MailBox sendBox;
    OutgoingMessage message = Sample();
    message.bodyEncoding = code;
    std::wstring error;
    EXPECT_EQ(QueueOutgoing(sendBox, message, &error), -2) << code;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(sendBox.ItemCount(), 0);
  }
  MailBox sendBox;
  OutgoingMessage message = Sample();
  message.bodyEncoding = 3;
  EXPECT_EQ(QueueOutgoing(sendBox, message), 0);
}

}  // namespace
}  // namespace velmo
