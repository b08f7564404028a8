// The viewer's texts, kept apart from the window so that they can be checked directly.
#include "ui/viewer_text.h"

#include "mime/address.h"
#include "mime/codepage.h"
#include "mime/text_template.h"
#include "store/attachment_save.h"
#include "store/file_names.h"

namespace velmo {
namespace {

constexpr size_t kMaxTitleLength = 256;
constexpr size_t kMaxSubjectName = 206;

std::wstring Field(const OptText& text) { return text ? *text : std::wstring(); }

// The addresses of a header field, without display names.
std::vector<std::wstring> AddressesOf(const std::wstring& field) {
  std::vector<std::wstring> result;
  std::wstring_view rest = field;
  for (int guard = 0; !rest.empty() && guard < 10000; ++guard) {
    std::wstring address;
    const std::wstring_view next = NextAddress(rest, address);
    if (!address.empty()) result.push_back(address);
    // Without progress the same remainder would come back each round, so the loop stops; the guard
    // limits it in any case.
    if (next.size() >= rest.size()) break;
    rest = next;
  }
  return result;
}

// Two addresses a and b under the name Cc add " (Cc: a, b)" to the text.
void AppendAddressPart(std::wstring& out, const wchar_t* name, const std::wstring& field) {
  const std::vector<std::wstring> addresses = AddressesOf(field);
  out += L" (";
  out += name;
  out += L": ";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += L", ";
    out += addresses[i];
  }
  out += L')';
}

// True only for exactly one address that equals the account's, ignoring case. A second recipient
// makes it false, and so does an unknown account address, so the To part is then shown.
bool ToNamesOnlyAccount(const std::wstring& to, const std::optional<std::wstring>& account) {
  if (!account || account->empty()) return false;
  const std::vector<std::wstring> addresses = AddressesOf(to);
  return addresses.size() == 1 && EqualsNoCase(addresses[0], *account);
}

bool IsTextPart(const MimePart& part) {
  // MIME treats a part without a content type as plain text. The prefix test also accepts
  // text/html.
  return !part.ContentType || StartsWithNoCase(FromSystem(*part.ContentType), L"text");
}

}  // namespace

std::wstring ViewerHeaderText(const MailItem& item,
                              const std::optional<std::wstring>& accountAddress, bool showDate) {
  // The address parts that follow continue the subject line; only the date starts a new one.
  std::wstring text = L"差出人: " + Field(item.From) + L"\r\n件名: " + Field(item.Subject);
  if (item.To && !item.To->empty() && !ToNamesOnlyAccount(*item.To, accountAddress))
    AppendAddressPart(text, L"To", *item.To);
  if (item.Cc && !item.Cc->empty()) AppendAddressPart(text, L"Cc", *item.Cc);
  if (item.Bcc && !item.Bcc->empty()) AppendAddressPart(text, L"Bcc", *item.Bcc);
  if (showDate) text += L"\r\n日付: " + Field(item.Date);
  return text;
}

std::wstring ViewerTitle(const std::wstring* boxName, const MailItem& item) {
  std::wstring title = viewer_msg::kTitle;
  title += L" - ";
  title += boxName && !boxName->empty() ? *boxName : std::wstring(viewer_msg::kUnnamedBox);
  // The item's own box name takes precedence over its number. With neither, the title ends after
  // the box.
  if (item.BoxName && !item.BoxName->empty()) {
    title += L" (" + *item.BoxName + L")";
  } else if (item.No != 0) {
    title += L" - [" + std::to_wstring(item.No) + L" 件目]";
  }
  if (title.size() > kMaxTitleLength) title.resize(kMaxTitleLength);
  return title;
}

std::wstring ViewerTextFileName(const MailItem& item) {
  std::wstring name = Field(item.Subject);
  // The length is cut before the cleaning and trimming, so a space or dot that the cut leaves at
  // the end is still removed.
  if (name.size() > kMaxSubjectName) name.resize(kMaxSubjectName);
  CleanFileName(name);
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) name.pop_back();
  // Tested after the trimming, so a device name that appears only once its trailing dot is gone is
  // still caught. A subject with nothing left becomes "_.txt".
  if (name.empty() || IsReservedDeviceName(name)) name.insert(0, L"_");
  return name + L".txt";
}

std::string ViewerTextFileBytes(const MailItem& item, std::wstring_view headerTemplate) {
  TemplateFields fields;
  // These locals live until the function returns, so the texts outlast the ExpandTemplate call
  // even if the fields merely refer to them.
  const std::wstring from = Field(item.From), to = Field(item.To), cc = Field(item.Cc),
                     bcc = Field(item.Bcc), subject = Field(item.Subject), date = Field(item.Date),
                     id = Field(item.MessageId);
  fields.From = from;
  fields.To = to;
  fields.Cc = cc;
  fields.Bcc = bcc;
  fields.Subject = subject;
  fields.Date = date;
  fields.MessageId = id;
  std::wstring text = ExpandTemplate(headerTemplate, fields);
  // An item without a body yields the expanded header alone.
  if (item.Body) text += GetItemDisplayText(item, false).text;
  return ToUtf8(text);
}

std::wstring AttachmentMenuText(const MimePart& part) {
  std::wstring text;
  if (part.FileName && !part.FileName->empty()) {
    text = *part.FileName;
    const size_t slash = text.find_last_of(L"/\\");
    if (slash != std::wstring::npos) text.erase(0, slash + 1);
    LimitFileName(text);
  }
  if (text.empty() && part.ContentType) text = FromSystem(*part.ContentType);
  if (text.empty()) text = L"Attach";
  std::wstring doubled;
  for (wchar_t c : text) {
    doubled += c;
    if (c == L'&') doubled += L'&';
  }
  return doubled;
}

// The source view offers only the way back to the normal view. Otherwise the HTML entry comes
// first, and the first text part counts as the body and gets no entry. Parts of text, image and
// PDF give HTML, source, delete, a separator, then commands 501 and 502.
std::vector<ViewerMenuEntry> ViewerDynamicEntries(const DisplayText& shown, bool sourceView,
                                                  bool singleTextBody) {
  std::vector<ViewerMenuEntry> entries;
  if (sourceView) {
    entries.push_back({kViewerNormalCommand, L"添付表示(&M)", true});
    return entries;
  }
  // Present in every normal view, but disabled when no HTML part was found.
  entries.push_back({kViewerHtmlCommand, L"HTML形式で開く(&H)", FindHtmlPart(shown.parts) >= 0});
  if (singleTextBody) return entries;
  const size_t count = shown.parts.size();
  bool bodyTaken = false, headed = false;
  // The index stops at 100, so the commands stay within 500 to 600; parts beyond that get no
  // entry.
  for (size_t i = 0; i < count && i <= kViewerLastAttachCommand - kViewerFirstAttachCommand; ++i) {
    const MimePart& part = shown.parts[i];
    if (!bodyTaken && IsTextPart(part)) {
      bodyTaken = true;
      continue;
    }
    // The source and delete entries and the separator go in once, just before the first
    // attachment.
    if (!headed) {
      if (count > 1) {
        entries.push_back({kViewerSourceCommand, L"ソース表示(&S)", true});
        entries.push_back({kViewerDeleteAttachCommand, L"添付削除(&T)", true});
      }
      entries.push_back({0, std::wstring(), true});
      headed = true;
    }
    // The command carries the part's index, not a running number of attachments, so subtracting
    // 500 gives the index into shown.parts. A part after the first is enabled only when its end is
    // known.
    entries.push_back({kViewerFirstAttachCommand + static_cast<int>(i), AttachmentMenuText(part),
                       i == 0 || part.BodyEnd.has_value()});
  }
  // Here the single part was taken as the body, so the loop added nothing and the source entry
  // still has to be added.
  if (!headed && count == 1) entries.push_back({kViewerSourceCommand, L"ソース表示(&S)", true});
  return entries;
}

}  // namespace velmo
