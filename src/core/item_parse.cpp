#include "core/item_parse.h"

#include <new>
#include <optional>
#include <vector>

#include "core/core_settings.h"
#include "core/header_access.h"
#include "core/md5_digest.h"
#include "mime/codepage.h"
#include "mime/date.h"
#include "mime/dot_stuffing.h"
#include "mime/header_fields.h"
#include "mime/transfer.h"

namespace velmo {
namespace {

// Runs one step; an allocation failure leaves the field it was filling null.
template <typename Field, typename Step>
void Guarded(Field& field, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    field.reset();
  }
}

// An empty value becomes null, so an absent header and an empty one look the same in the item.
std::optional<std::wstring> WideOrNull(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  return FromSystem(*bytes);
}

struct ReferenceIds {
  std::optional<std::string> last;
  std::optional<std::string> secondLast;
};

// The last and second-last ids of a References value; one id counts as the last only.
ReferenceIds LastReferences(std::string_view value) {
  std::vector<std::string_view> ids;
  for (size_t pos = 0;;) {
    const size_t open = value.find('<', pos);
    if (open == std::string_view::npos) break;
    const size_t close = value.find('>', open);
    if (close == std::string_view::npos) break;
    ids.push_back(value.substr(open, close - open + 1));
    pos = close + 1;
  }
  // A value without a complete <...> pair counts as one id as a whole.
  if (ids.empty() && !value.empty()) ids.push_back(value);
  ReferenceIds result;
  if (ids.empty()) return result;
  result.last = std::string(ids.back());
  // A repeated last id is not reported twice: "<a> <b> <b>" gives <b> as last and no second-last.
  if (ids.size() >= 2 && ids[ids.size() - 2] != ids.back())
    result.secondLast = std::string(ids[ids.size() - 2]);
  return result;
}

void ClearHeaderFields(MailItem& item, bool clearSize) {
  for (OptText* field : {&item.Subject, &item.From, &item.ReplyTo, &item.ContentType, &item.To,
                         &item.Cc, &item.Encoding, &item.ContentDisposition, &item.Date,
                         &item.MessageId, &item.InReplyTo, &item.References})
    field->reset();
  if (clearSize) item.Size.reset();
}

// References ends up holding an id other than the one in InReplyTo. With References "<a> <b> <c>",
// an In-Reply-To of <c> stores <b> beside it, and one of <d> stores <c>. Without In-Reply-To, <c>
// becomes InReplyTo and <b> References.
void ParseThreadLinks(MailItem& item, std::string_view text) {
  std::optional<std::string> inReplyTo;
  if (auto raw = HeaderRaw(text, "In-Reply-To:")) inReplyTo = std::string(FirstAngleId(*raw));
  ReferenceIds refs;
  if (auto raw = HeaderRaw(text, "References:")) refs = LastReferences(*raw);

  std::optional<std::string> references;
  if (inReplyTo && !inReplyTo->empty()) {
    references = (refs.last && *refs.last != *inReplyTo) ? refs.last : refs.secondLast;
  } else {
    inReplyTo = refs.last;
    references = refs.secondLast;
  }
  item.InReplyTo = WideOrNull(inReplyTo);
  item.References = WideOrNull(references);
}

// The stored form of a non-empty body: text bodies lose their transfer encoding.
std::string StoredBody(MailItem& item, std::string_view body) {
  if (IsTextWithTransferEncoding(item)) {
    // The doubled dots belong to the encoded lines, so they go before decoding. The decoded text
    // has different lines and gets its own dots afterwards, which keeps the stored body in
    // transmission form.
    const std::string plain = RemoveDotStuffing(body);
    const bool base64 = StartsWithNoCase(std::wstring_view(*item.Encoding), L"base64");
    std::string decoded = base64 ? Base64Decode(plain) : QpDecode(plain);
    // The body is no longer encoded, so keeping the field would have it decoded a second time.
    item.Encoding.reset();
    return ApplyDotStuffing(decoded);
  }
  if (item.ContentType && StartsWithNoCase(std::wstring_view(*item.ContentType), L"text"))
    item.Encoding.reset();
  return std::string(body);
}

void ParseBody(MailItem& item, std::string_view text, bool reparse) {
  const bool keepHeader = KeepRawHeader();
  const auto start = BodyStart(text);
  // A header that ends with its empty line and nothing after it counts as having no body. Then the
  // whole text is stored if headers are kept, a reparse stores an empty body, and a first parse
  // leaves Body untouched.
  if (start && *start < text.size()) {
    const std::string_view header = text.substr(0, *start);
    std::string body = StoredBody(item, text.substr(*start));
    if (keepHeader) body.insert(0, header);
    item.Body = std::move(body);
  } else if (keepHeader) {
    item.Body = std::string(text);
  } else if (reparse) {
    item.Body = std::string();
  }
}

}  // namespace

std::string_view FirstAngleId(std::string_view value) {
  const size_t open = value.find('<');
  if (open == std::string_view::npos) return value;
  const size_t close = value.find('>', open);
  if (close == std::string_view::npos) return value;
  return value.substr(open, close - open + 1);
}

// Tries Message-Id, X-UIDL and Date in turn, then a digest of the header alone, so the same header
// gives the same id whether or not the body is present. Running out of memory gives an empty
// string.
std::string ThreadIdOf(std::string_view text) {
  try {
    if (auto raw = HeaderRaw(text, "Message-Id:")) {
      const std::string_view id = FirstAngleId(*raw);
      if (!id.empty()) return std::string(id);
    }
    if (auto raw = HeaderRaw(text, "X-UIDL:"); raw && !raw->empty()) return *raw;
    if (auto raw = HeaderRaw(text, "Date:"); raw && !raw->empty()) return *raw;
    const auto start = BodyStart(text);
    const std::string_view header = start ? text.substr(0, *start) : text;
    if (auto digest = Md5Of(header))
      return Base64Encode(
          std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
  } catch (const std::bad_alloc&) {
  }
  return std::string();
}

void ParseItemHeader(MailItem& item, std::string_view text, std::int64_t size, bool reparse) {
  if (reparse) ClearHeaderFields(item, size >= 0);

  Guarded(item.Subject, [&] { item.Subject = HeaderDisplay(text, "Subject:", false); });
  Guarded(item.From, [&] { item.From = HeaderDisplay(text, "From:", false); });
  Guarded(item.ReplyTo, [&] { item.ReplyTo = HeaderDisplay(text, "Reply-To:", false); });
  Guarded(item.ContentType,
          [&] { item.ContentType = HeaderDisplay(text, "Content-Type:", false); });
  Guarded(item.To, [&] { item.To = HeaderDisplay(text, "To:", true); });
  Guarded(item.Cc, [&] { item.Cc = HeaderDisplay(text, "Cc:", true); });

  if (!item.ContentType || !StartsWithNoCase(std::wstring_view(*item.ContentType), L"multipart")) {
    Guarded(item.Encoding, [&] {
      if (auto raw = HeaderRaw(text, "Content-Transfer-Encoding:"))
        item.Encoding = FromSystem(*raw);
    });
    Guarded(item.ContentDisposition, [&] {
      if (auto raw = HeaderRaw(text, "Content-Disposition:"))
        item.ContentDisposition = FromSystem(*raw);
    });
  } else {
    item.Multipart = 1;
  }

  Guarded(item.Date, [&] {
    if (auto raw = HeaderRaw(text, "Date:")) item.Date = DisplayDate(*raw);
  });
  if (size >= 0) Guarded(item.Size, [&] { item.Size = std::to_wstring(size); });
  Guarded(item.MessageId, [&] {
    const std::string id = ThreadIdOf(text);
    if (!id.empty()) item.MessageId = FromSystem(id);
  });
  Guarded(item.InReplyTo, [&] {
    try {
      ParseThreadLinks(item, text);
    } catch (const std::bad_alloc&) {
      item.References.reset();
      throw;
    }
  });
  Guarded(item.Body, [&] { ParseBody(item, text, reparse); });
  if (item.Body) {
    item.Status = kItemUnread;
    item.Mark = kItemUnread;
  }
  LimitStoredFields(item);
}

}  // namespace velmo
