/*
 * Turns a composed message into a mail item and appends it to the send box. QueueOutgoing has
 * MakeOutgoingItem fill the addresses, attachments, charsets and encodings, and that in turn calls
 * StoreComposedText for the body. The charset and encodings must be set before the body is stored,
 * because the text is converted with them.
 */
#include "pop3smtp/outgoing_queue.h"

#include "mime/compose_settings.h"
#include "mime/compose_text.h"
#include "mime/outgoing_encodings.h"
#include "mime/text_settings.h"

namespace velmo {

namespace {

// Composer text arrives with LF or CR LF line ends; the body keeps CR LF.
std::wstring ToCrLf(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR goes in only where the LF lacks one: "a\nb" becomes "a\r\nb", while "a\r\nb" stays as
    // it is.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

OptText PresentOrNone(const OptText& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

bool StoreComposedText(MailItem& item, std::wstring_view text, std::wstring& errorText) {
  const TextSettings& defaults = CurrentTextSettings();
  // Charset and encoding are taken as a pair: an item with its own charset keeps its encoding too.
  if (!item.HeadCharset) {
    item.HeadCharset = defaults.HeadCharset;
    item.HeadEncoding = defaults.HeadEncoding;
  }
  if (!item.BodyCharset) {
    item.BodyCharset = defaults.BodyCharset;
    item.BodyEncoding = defaults.BodyEncoding;
  }
  if (!CheckOutgoingEncodings(item.HeadEncoding, item.BodyEncoding, errorText)) return false;
  std::string body = PrepareStoredBody(ToCrLf(text), *item.BodyCharset, CurrentComposeSettings());
  // Counts the bytes of the prepared body, not the characters typed, and must be read before the
  // move.
  item.Size = std::to_wstring(body.size());
  item.Body = std::move(body);
  return true;
}

ItemPtr MakeOutgoingItem(const OutgoingMessage& message) {
  auto item = std::make_unique<MailItem>();
  item->To = PresentOrNone(message.to);
  item->Cc = PresentOrNone(message.cc);
  item->Bcc = PresentOrNone(message.bcc);
  item->Subject = message.subject;
  item->BoxName = message.account;
  if (!message.attachments.empty()) {
    std::wstring list;
    for (const std::wstring& path : message.attachments) list += (list.empty() ? L"" : L"|") + path;
    item->Attach = list;
    item->Multipart = 1;
  }
  const TextSettings& text = CurrentTextSettings();
  item->HeadCharset = text.HeadCharset;
  item->HeadEncoding = text.HeadEncoding;
  item->BodyCharset = text.BodyCharset;
  item->BodyEncoding = text.BodyEncoding;
  if (message.charset) item->HeadCharset = item->BodyCharset = *message.charset;
  if (message.bodyEncoding) {
    item->BodyEncoding = *message.bodyEncoding;
    // A code below kEncodingBase64 changes the body alone.
    if (item->BodyEncoding >= kEncodingBase64) item->HeadEncoding = item->BodyEncoding;
  }
  std::wstring ignored;  // the codes above are the settings' or 0-3 from the caller
  StoreComposedText(*item, message.body, ignored);
  item->Status = kItemNone;
  item->Mark = kItemSendMark;
  return item;
}

int QueueOutgoing(MailBox& sendBox, const OutgoingMessage& message, std::wstring* errorText) {
  ItemPtr item = MakeOutgoingItem(message);
  if (!item) return -1;
  std::wstring error;
  // MakeOutgoingItem drops the result of the same check, so a refused item, left without its body,
  // is stopped here before it reaches the box.
  if (!CheckOutgoingEncodings(item->HeadEncoding, item->BodyEncoding, error)) {
    if (errorText) *errorText = error;
    return -2;
  }
  if (!AppendItem(sendBox, std::move(item))) return -1;
  return sendBox.ItemCount() - 1;
}

}  // namespace velmo
