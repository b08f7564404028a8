#include "ui/preview_text.h"

#include <cwchar>

#include "imap/imap_large_message.h"
#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/dot_stuffing.h"
#include "mime/large_mail_reader.h"
#include "mime/mime_decode.h"

namespace velmo {
namespace {

constexpr std::uint32_t kPrime = 16777619u;
constexpr wchar_t kLargeSavedNotice[] = L"[保存済み] 全文は .eml ファイルとして保存されています。";

std::wstring TruncationLine(int largePreviewKB) {
  wchar_t line[96];
  swprintf(line, 96, L"[プレビュー] 本文の先頭%d KBを表示しています。\r\n\r\n",
           EffectiveLargePreviewKB(largePreviewKB));
  return line;
}

// Takes the running hash and returns it, so several fields chain into one value. The unsigned loop
// variable keeps bytes from 0x80 up from sign-extending into the upper bits.
std::uint32_t HashBytes(std::uint32_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * kPrime;
  return h;
}

// An absent field and an empty one both leave h unchanged; PreviewHeaderLines renders the two
// alike as well.
std::uint32_t HashText(std::uint32_t h, const OptText& text) {
  if (!text) return h;
  for (wchar_t c : *text) h = (h ^ static_cast<std::uint16_t>(c)) * kPrime;
  return h;
}

bool IsHeaderOnly(const MailItem& item) { return item.ImapHeadersOnly == 1; }

}  // namespace

int EffectiveLargePreviewKB(int setting) { return setting >= 1 && setting <= 4096 ? setting : 256; }

PreviewBody PreviewBodyOf(const MailItem& item, bool sendBox) {
  PreviewBody out;
  if (!item.Body) return out;
  if (sendBox) {
    const std::string plain = RemoveDotStuffing(*item.Body);
    std::optional<std::wstring> text;
    if (item.BodyCharset && !item.BodyCharset->empty()) {
      text = DecodeCharsetText(plain, *item.BodyCharset);
    }
    out.text = text ? std::move(*text) : FromSystem(plain);
    return out;
  }
  MessageBody message;
  message.body = *item.Body;
  message.contentType = ToSystemOrNull(item.ContentType);
  message.encoding = ToSystemOrNull(item.Encoding);
  if (item.Multipart != 1) message.disposition = ToSystemOrNull(item.ContentDisposition);
  message.multipart = item.Multipart == 1;
  DisplayText shown = GetDisplayText(message, false);
  out.text = std::move(shown.text);
  out.hasHtml = FindHtmlPart(shown.parts) >= 0;
  for (const MimePart& part : shown.parts) {
    if (IsAttachmentPart(part)) out.hasAttachments = true;
  }
  return out;
}

std::wstring PreviewHeaderLines(const MailItem& item, int mask) {
  struct Line {
    int bit;
    const wchar_t* label;
    const OptText MailItem::*field;
  };
  static const Line lines[] = {
      {kPreviewSubject, L"Subject: ", &MailItem::Subject},
      {kPreviewFrom, L"From: ", &MailItem::From},
      {kPreviewTo, L"To: ", &MailItem::To},
      {kPreviewDate, L"Date: ", &MailItem::Date},
      {kPreviewCc, L"Cc: ", &MailItem::Cc},
      {kPreviewBcc, L"Bcc: ", &MailItem::Bcc},
      {kPreviewReplyTo, L"Reply-To: ", &MailItem::ReplyTo},
  };
  std::wstring text;
  for (const Line& line : lines) {
    // A chosen header keeps its line even when the item lacks the field: the Cc bit on a message
    // without Cc gives "Cc: ". Mask 9 gives Subject, then Date. The blank line after the block is
    // added only if a line was written, so mask 0 returns an empty string.
    if (!(mask & line.bit)) continue;
    text += line.label;
    if (const OptText& value = item.*line.field) text += *value;
    text += L"\r\n";
  }
  if (!text.empty()) text += L"\r\n";
  return text;
}

std::wstring PreviewNotice(const PreviewTextInput& input) {
  const MailItem& item = *input.item;
  if (item.Download != 0 || input.sendBox) return {};
  if (IsHeaderOnly(item)) {
    if (!IsLargeImapItem(item)) {
      return L"[一覧のみ取得] 本文を読み込みます。失敗した場合はメールを選び直してください。";
    }
    return input.largeReady ? kLargeSavedNotice
                            : L"[サイズ上限] 64 MBを超えるため、ヘッダーのみ受信しました。";
  }
  return input.hasHtml ? L"［部分受信］本文が途中までの場合があります。HTML表示を押すと、この"
                         L"メールだけ完全受信します。"
                       : L"［部分受信］本文が途中までの場合があります。";
}

std::wstring BuildPreviewText(const PreviewTextInput& input) {
  std::wstring text = PreviewHeaderLines(*input.item, input.headerMask);
  const std::wstring notice = PreviewNotice(input);
  if (!notice.empty()) text += notice + L"\r\n\r\n";
  if (input.largeTruncated) text += TruncationLine(input.largePreviewKB);
  text += input.body;
  return text;
}

LargeState LargeStateOf(const std::wstring& dataFolder, const MailItem& item, int box) {
  LargeState state;
  if (box < kFirstAccountIndex || item.ImapHeadersOnly != 1) return state;
  state.candidate = LargeMailPath(dataFolder, item, state.path);
  state.ready = state.candidate && LargeMailFileReady(dataFolder, item, state.path);
  return state;
}

std::wstring LargeMessageViewText(const std::wstring& path, int largePreviewKB) {
  LargeMailText saved = GetLargeMailText(path, largePreviewKB);
  if (!saved.ok) return kLargeMailUnreadable;
  std::wstring text = std::wstring(kLargeSavedNotice) + L"\r\n\r\n";
  if (saved.truncated) text += TruncationLine(largePreviewKB);
  return text + saved.text;
}

std::uint32_t PreviewContentHash(const MailItem& item, bool largeReady, int largePreviewKB,
                                 int headerMask) {
  std::uint32_t h = 0x811C9DC5u;
  if (item.Body) h = HashBytes(h, *item.Body);
  for (const OptText* field :
       {&item.Subject, &item.From, &item.To, &item.Date, &item.Cc, &item.Bcc, &item.ReplyTo,
        &item.ContentType, &item.Encoding, &item.BodyCharset}) {
    h = HashText(h, *field);
  }
  h = (h ^ static_cast<std::uint32_t>(item.Download)) * kPrime;
  // The size limit counts only for a saved oversized item, so changing that setting does not alter
  // the hash of other messages.
  if (largeReady) h ^= static_cast<std::uint32_t>(largePreviewKB) ^ 0x9876ABCDu;
  h ^= static_cast<std::uint32_t>(item.ImapHeadersOnly) * kPrime;
  h ^= static_cast<std::uint32_t>(headerMask) * 0x9E3779B1u;
  return h;
}

bool IsOpenableUrl(std::wstring_view text) {
  size_t scheme = 0;
  if (StartsWithNoCase(text, L"https://")) {
    scheme = 8;
  } else if (StartsWithNoCase(text, L"http://")) {
    scheme = 7;
  } else {
    return false;
  }
  if (text.size() <= scheme || text[scheme] == L'/' || text[scheme] == L'\\') return false;
  for (wchar_t c : text) {
    if (c < 0x20 || c == L' ' || c == L'"' || c == L'<' || c == L'>' || c == 0x7F || c == L'\\') {
      return false;
    }
  }
  return true;
}

}  // namespace velmo
