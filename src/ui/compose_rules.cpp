#include "ui/compose_rules.h"

#include <climits>
#include <new>
#include <vector>

#include "mime/dot_stuffing.h"
#include "mime/address.h"
#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/jis.h"
#include "mime/text_settings.h"
#include "mime/text_template.h"
#include "store/attachment_save.h"

namespace velmo {
namespace {

// Absent and empty fields look the same to callers. The view points into the OptText, which must
// outlive it.
std::wstring_view TextOf(const OptText& text) { return text ? std::wstring_view(*text) : L""; }

std::wstring FirstAddress(std::wstring_view list) {
  std::wstring address;
  NextAddress(list, address);
  return address;
}

// Entries of one list whose address is neither of the two, display names kept.
void KeepOthers(std::wstring_view list, std::wstring_view replyAddress,
                std::wstring_view ownAddress, std::wstring& out) {
  while (!list.empty()) {
    std::wstring entry;
    list = SplitAtComma(list, entry);
    // The blank after the list's comma; the join brings its own.
    const size_t first = entry.find_first_not_of(L" \t");
    if (first == std::wstring::npos) continue;
    entry.erase(0, first);
    const std::wstring address = FirstAddress(entry);
    if (address.empty()) continue;
    if (!ownAddress.empty() && EqualsNoCase(address, ownAddress)) continue;
    if (!replyAddress.empty() && EqualsNoCase(address, replyAddress)) continue;
    // out may already hold entries of an earlier list, so the separator depends on it and not on
    // the loop. The comma, line break and blank form a folded header line.
    if (!out.empty()) out += L",\r\n ";
    out += entry;
  }
}

const MailBox* AccountNamed(const BoxList& boxes, const OptText& name) {
  const int index = FindAccount(boxes, name);
  return index >= kFirstAccountIndex ? boxes.Box(index) : nullptr;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// -1 means not found: (-1, 5) gives 5, (7, 3) gives 3 and (-1, -1) gives -1.
int EarliestOf(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

std::wstring ReplySubject(std::wstring_view subject, std::wstring_view reSubject) {
  std::wstring_view rest = subject;
  if (!reSubject.empty() && StartsWithNoCase(rest, reSubject))
    rest.remove_prefix(reSubject.size());
  else if (StartsWithNoCase(rest, L"Re:"))
    rest.remove_prefix(3);
  while (!rest.empty() && (rest.front() == L' ' || rest.front() == L'\t')) rest.remove_prefix(1);
  return std::wstring(reSubject) + std::wstring(rest);
}

std::wstring ReplyAllCc(const MailItem& original, std::wstring_view replyAddress,
                        std::wstring_view ownAddress) {
  std::wstring cc;
  KeepOthers(TextOf(original.To), replyAddress, ownAddress, cc);
  KeepOthers(TextOf(original.Cc), replyAddress, ownAddress, cc);
  // With a Reply-To the reply goes there and not to From, so the sender would otherwise be left
  // out.
  if (original.ReplyTo) KeepOthers(TextOf(original.From), replyAddress, ownAddress, cc);
  return cc;
}

void BuildReplyFields(const BoxList& boxes, int boxIndex, const MailItem& original, bool replyAll,
                      std::wstring_view reSubject, MailItem& reply) {
  const MailBox* account = boxIndex >= kFirstAccountIndex ? boxes.Box(boxIndex) : nullptr;
  if (account)
    reply.BoxName = account->Name ? *account->Name : std::wstring();
  else if (original.BoxName)
    reply.BoxName = original.BoxName;
  reply.To = original.ReplyTo ? original.ReplyTo : original.From;
  if (replyAll) {
    // Looks up the BoxName set above, so the reply's own account is the one excluded, even when
    // its name came from the original message.
    const MailBox* own = AccountNamed(boxes, reply.BoxName);
    const std::wstring ownAddress = own ? std::wstring(TextOf(own->MailAddress)) : L"";
    std::wstring cc = ReplyAllCc(original, FirstAddress(TextOf(reply.To)), ownAddress);
    if (!cc.empty()) reply.Cc = std::move(cc);
  }
  const std::wstring_view id = TextOf(original.MessageId);
  // An id that does not start with '<' is ignored, and this function then sets neither field. With
  // "<a>" as the original's In-Reply-To and "<b>" as its id, References becomes "<a> <b>".
  if (!id.empty() && id.front() == L'<') {
    reply.InReplyTo = std::wstring(id);
    const std::wstring_view before = TextOf(original.InReplyTo);
    reply.References = (!before.empty() && before.front() == L'<')
                           ? std::wstring(before) + L" " + std::wstring(id)
                           : std::wstring(id);
  }
  reply.Subject = ReplySubject(TextOf(original.Subject), reSubject);
}

std::wstring InitialBodyText(const BoxList& boxes, const MailItem& item, const MailItem* quoted,
                             const ReplyTexts& texts) {
  const MailBox* account = AccountNamed(boxes, item.BoxName);
  const std::wstring_view signature = account ? TextOf(account->Signature) : L"";
  // The order is header, quote, line break, signature. Without a quoted message a signature still
  // gets the line break, which leaves an empty first line above it.
  std::wstring text;
  if (quoted && quoted->Body) {
    TemplateFields fields;
    fields.From = TextOf(quoted->From);
    fields.To = TextOf(quoted->To);
    fields.Cc = TextOf(quoted->Cc);
    fields.Bcc = TextOf(quoted->Bcc);
    fields.Subject = TextOf(quoted->Subject);
    fields.Date = TextOf(quoted->Date);
    fields.MessageId = TextOf(quoted->MessageId);
    text = ExpandTemplate(texts.ReHeader, fields) + L"\r\n" +
           QuoteText(GetItemDisplayText(*quoted, false).text, texts.QuotationChar);
  }
  if (!signature.empty()) text += L"\r\n" + std::wstring(signature);
  return text;
}

void SetInitialBody(MailItem& item, std::wstring_view text) {
  if (text.empty()) return;
  if (!item.BodyCharset) {
    const TextSettings& defaults = CurrentTextSettings();
    item.BodyCharset = defaults.BodyCharset;
    item.BodyEncoding = defaults.BodyEncoding;
  }
  std::optional<std::string> bytes = EncodeCharsetText(text, *item.BodyCharset);
  if (!bytes) bytes = ToSystem(text);
  // Stored bodies keep their line starts stuffed; the composer un-stuffs when it loads.
  item.Body = ApplyDotStuffing(*bytes);
}

std::wstring ComposerTextOf(const MailItem& item) {
  if (!item.Body) return std::wstring();
  // Stuffing was applied to the encoded bytes, so it is undone before decoding. Without a charset,
  // or if decoding fails, the bytes are read in the system code page.
  const std::string plain = RemoveDotStuffing(*item.Body);
  if (item.BodyCharset) {
    if (std::optional<std::wstring> text = DecodeCharsetText(plain, *item.BodyCharset))
      return *text;
  }
  return FromSystem(plain);
}

std::wstring ComposerTitle(const MailItem& item) {
  std::wstring title = L"メール編集";
  if (item.Subject && !item.Subject->empty()) title += L" - [" + *item.Subject + L"]";
  if (title.size() > 256) title.resize(256);
  return title;
}

namespace {

// An absent list adds nothing, a present but empty one gives " (Cc)". Two addresses a and b give "
// (Cc: a, b)"; display names are left out.
void AppendAddressList(const wchar_t* name, const OptText& list, std::wstring& out) {
  if (!list) return;
  out += L" (";
  out += name;
  std::wstring_view rest = *list;
  bool first = true;
  while (!rest.empty()) {
    std::wstring address;
    rest = NextAddress(rest, address);
    if (address.empty()) continue;
    out += first ? L": " : L", ";
    out += address;
    first = false;
  }
  out += L")";
}

}  // namespace

std::wstring ComposerSummary(const MailItem& item) {
  std::wstring text = L"アカウント: " + std::wstring(TextOf(item.BoxName));
  text += L"\r\n宛先: " + std::wstring(TextOf(item.To));
  AppendAddressList(L"Cc", item.Cc, text);
  AppendAddressList(L"Bcc", item.Bcc, text);
  text += L"\r\n件名: " + std::wstring(TextOf(item.Subject));
  // Attach holds paths separated by '|', and their folders are cut off: "C:\a\x.txt|C:\b\y.txt"
  // gives " (x.txt, y.txt)".
  if (item.Attach && !item.Attach->empty()) {
    text += L" (";
    std::wstring_view rest = *item.Attach;
    bool first = true;
    while (true) {
      const size_t bar = rest.find(L'|');
      std::wstring_view path = rest.substr(0, bar);
      const size_t slash = path.find_last_of(L"\\/");
      if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
      if (!first) text += L", ";
      text += path;
      first = false;
      if (bar == std::wstring_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    text += L")";
  }
  return text;
}

}  // namespace velmo

namespace velmo {

int FindCharNotCarried(std::wstring_view text, std::wstring_view charset) {
  try {
    // An unknown charset and a text that converts whole both give -1, as does running out of
    // memory below, so -1 is no proof that the text can be carried.
    if (!IsKnownCharset(charset) || EncodeCharsetTextExact(text, charset)) return -1;
    // Where each character starts; a surrogate pair is one character.
    std::vector<size_t> starts;
    // Pairs are kept whole so that a prefix does not end between two surrogates and fail for that
    // reason.
    for (size_t i = 0; i < text.size(); ++i) {
      starts.push_back(i);
      if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    }
    if (starts.empty() || starts.back() > static_cast<size_t>(INT_MAX)) return -1;
    // The shortest failing prefix ends with the character: a binary search keeps the number
    // of conversions small on long texts.
    auto prefixEnd = [&](size_t k) { return k + 1 < starts.size() ? starts[k + 1] : text.size(); };
    size_t lo = 0, hi = starts.size() - 1;  // the prefix through character hi fails
    // Take four characters of which the third fails: mid 1 converts, so lo becomes 2; mid 2 fails,
    // so hi becomes 2 and the loop ends. starts[2] is returned, which is 3 if the first character
    // was a surrogate pair. The search relies on longer prefixes failing once a shorter one has.
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (EncodeCharsetTextExact(text.substr(0, prefixEnd(mid)), charset))
        lo = mid + 1;
      else
        hi = mid;
    }
    return static_cast<int>(starts[hi]);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The item's own charset goes before the default of the settings. Of the two checks the earlier
// position is returned, so the first questionable character is the one reported.
int FindQuestionableBodyChar(std::wstring_view text, const MailItem& item) {
  const std::wstring_view charset = item.BodyCharset
                                        ? std::wstring_view(*item.BodyCharset)
                                        : std::wstring_view(CurrentTextSettings().BodyCharset);
  return EarliestOf(FindPlatformDependentChar(text), FindCharNotCarried(text, charset));
}

int FindQuestionableHeaderChar(std::wstring_view text, const MailItem& item) {
  const std::wstring_view charset = item.HeadCharset
                                        ? std::wstring_view(*item.HeadCharset)
                                        : std::wstring_view(CurrentTextSettings().HeadCharset);
  return EarliestOf(FindPlatformDependentChar(text), FindCharNotCarried(text, charset));
}

}  // namespace velmo
