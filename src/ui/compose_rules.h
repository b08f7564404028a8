#pragma once
// What a reply and a new message start with: recipients, subject, thread references and the
// initial body. No windows here; the composer window and tests call these.
#include <string>
#include <string_view>

#include "core/box_list.h"

namespace velmo {

// The texts a reply reads from the options.
struct ReplyTexts {
  std::wstring ReSubject = L"Re: ";
  std::wstring ReHeader = L"\r\n%f wrote:\r\n(%d)\r\n";
  std::wstring QuotationChar = L">";
};

// ReSubject + the subject without one leading ReSubject or "Re:" (ASCII case ignored in
// both), and without the blanks after it.
std::wstring ReplySubject(std::wstring_view subject, std::wstring_view reSubject);

// The reply-all Cc: the original's To, Cc and (with a Reply-To) From entries minus the own
// and the reply address, joined as folded lines; empty when none is left.
std::wstring ReplyAllCc(const MailItem& original, std::wstring_view replyAddress,
                        std::wstring_view ownAddress);

// Fills BoxName, To, Cc (replyAll), InReplyTo, References and Subject of a new reply.
void BuildReplyFields(const BoxList& boxes, int boxIndex, const MailItem& original, bool replyAll,
                      std::wstring_view reSubject, MailItem& reply);

// The initial body text: the quoted original (quoted != nullptr) under the expanded
// ReHeader, then the account's signature. Empty when there is nothing to put in.
std::wstring InitialBodyText(const BoxList& boxes, const MailItem& item, const MailItem* quoted,
                             const ReplyTexts& texts);

// Gives the item its initial body: the default charsets when it has none, the text in the
// body charset (system code page when that fails), line starts dot-stuffed as stored bodies
// are. Without text the item keeps no body.
void SetInitialBody(MailItem& item, std::wstring_view text);

// The composer's text from a stored body: decoded from the body charset (system code page
// when that fails) with dot-stuffing removed.
std::wstring ComposerTextOf(const MailItem& item);

// The first character (index into the text) that the charset cannot carry exactly, or -1;
// -1 also for a charset the system does not know (the text then goes out in the system code
// page, which is what the composer shows).
int FindCharNotCarried(std::wstring_view text, std::wstring_view charset);
// The character the composer asks about before storing: one that ISO-2022-JP cannot carry
// while a default charset is ISO-2022-JP (FindPlatformDependentChar), or one the item's body
// charset (else the default) cannot carry at all; -1 when none.
int FindQuestionableBodyChar(std::wstring_view text, const MailItem& item);
// The same for a header field (recipients, subject) against the header charset.
int FindQuestionableHeaderChar(std::wstring_view text, const MailItem& item);

// "メール編集" or "メール編集 - [subject]", at most 256 characters.
std::wstring ComposerTitle(const MailItem& item);
// The three-line summary of account, recipients and subject with attachments.
std::wstring ComposerSummary(const MailItem& item);

}  // namespace velmo
