#include "pop3smtp/pop3_position.h"

#include "mime/codepage.h"

namespace velmo {

bool AlignPositionWithBox(MailBox& box) {
  if (box.ReceiveProtocol != 0 || box.LastNo <= 0) return false;
  const MailItem* newest = nullptr;
  for (const ItemPtr& item : box.Items)
    if (item && (!newest || item->No > newest->No)) newest = item.get();
  if (newest && newest->No >= box.LastNo) return false;
  box.LastNo = newest ? newest->No : 0;
  box.LastMessageId.reset();
  if (newest && newest->MessageId) box.LastMessageId = ToSystem(*newest->MessageId);
  return true;
}

}  // namespace velmo
