#pragma once
// The IMAP client's error texts. They are English on purpose: the session raises them
// internally and its handler copies them into the caller's error buffer.
namespace velmo::imap_text {

// Framing and responses.
inline constexpr char kNulInResponse[] = "Invalid NUL in IMAP response.";
inline constexpr char kLineTooLong[] = "IMAP response line is too long.";
inline constexpr char kBadFraming[] = "Invalid IMAP response framing.";
inline constexpr char kBadResponse[] = "Invalid IMAP response.";
inline constexpr char kBadQuoted[] = "Invalid IMAP quoted string.";
inline constexpr char kNestingTooDeep[] = "IMAP response is nested too deeply.";
inline constexpr char kTooManyValues[] = "IMAP response holds too many values.";
inline constexpr char kResponseTooLong[] = "IMAP response text is too long.";
// The time-out text of the receive cycle, for a server that never stops answering.
inline constexpr char kTimedOut[] =
    "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\xA0\xE3\x82\xA2\xE3\x82\xA6\xE3\x83\x88\xE3\x81\x97\xE3\x81"
    "\xBE"
    "\xE3\x81\x97\xE3\x81\x9F";
inline constexpr char kBadGreeting[] = "Invalid IMAP greeting.";
inline constexpr char kServerBye[] = "IMAP server closed the session.";
inline constexpr char kGenerationChanged[] = "IMAP mailbox generation changed.";
// Covers a single line as well as the joined text of one FETCH response; the literal's bytes do
// not count towards it.
inline constexpr char kFetchTooLong[] = "IMAP FETCH response text is too long.";
// Raised for a malformed size, a second literal in one FETCH, a literal that was not asked for or
// exceeds its limit, and a line ending in "}" at a point where no literal is handled.
inline constexpr char kBadLiteral[] = "Unsupported or excessive IMAP literal.";
// The announced size is below the size the large-file writer was created for. A larger one fails
// earlier with kBadLiteral.
inline constexpr char kLargeLengthMismatch[] = "Large IMAP literal length mismatch.";
// A partial body was requested but the announced literal is longer than the partial limit.
inline constexpr char kPartialIgnored[] = "IMAP server ignored the partial receive limit.";
// Stands for every tagged answer other than OK, whatever the command, which is why the advice is
// so broad. A LIST refused during a catalog refresh is the exception: the session goes on to
// SELECT.
inline constexpr char kRejected[] =
    "IMAP command rejected. Check credentials, folder, and service access settings.";
inline constexpr char kUnexpected[] = "Unexpected IMAP response.";
inline constexpr char kCannotSend[] = "Cannot send IMAP command.";
// Raised when the empty reply to a refused token could not be sent, not for the refusal itself.
inline constexpr char kOAuthFinish[] = "Cannot finish OAuth authentication.";
// Also raised, without a token being asked for, when the account's TLS settings or server name do
// not fit Google sign-in.
inline constexpr char kOAuthUnavailable[] = "Google authentication is unavailable. Sign in again.";
// Raised once the saved, the temporary and the last entered password have all turned out empty.
inline constexpr char kPasswordRequired[] = "An IMAP password or app password is required.";
inline constexpr char kControlCharacter[] = "Invalid control character in account settings.";
inline constexpr char kInvalidAccountText[] = "Invalid account text.";
inline constexpr char kNumberRange[] = "IMAP number is out of range.";
// Box, host object, mode, port, server, user or folder differ from those noted at the first block
// of the run.
inline constexpr char kBindingChanged[] =
    "IMAP account or connection changed; no mail was stored in another account.";
// Also raised for a NUL byte in the data and for a write without an open file.
inline constexpr char kLargeWrite[] = "Cannot write large IMAP message.";
// The general text: data before Begin, lack of memory and any exception that is not an ImapFailure
// end up here.
inline constexpr char kReceiveFailed[] = "IMAP receive failed.";
// Returned by ImapRunner::Start before it resolves or connects, so it does not pass through
// ImapFail there.
inline constexpr char kTlsRequired[] =
    "IMAP requires TLS (SSL type: Auto) and certificate verification.";

// LIST.
inline constexpr char kListLiteralSize[] = "Invalid IMAP LIST literal size.";
inline constexpr char kListLiteral[] = "Invalid IMAP LIST literal.";
inline constexpr char kListLiteralFraming[] = "Invalid IMAP LIST literal framing.";
inline constexpr char kTooManyFolders[] = "Too many IMAP folders.";
inline constexpr char kListAttributes[] = "Invalid IMAP LIST attributes.";
inline constexpr char kListMissingField[] = "Missing IMAP LIST field.";
inline constexpr char kListDelimiter[] = "Invalid IMAP LIST delimiter.";
inline constexpr char kListMissingName[] = "Missing IMAP mailbox name.";
inline constexpr char kListMissingLiteral[] = "Missing IMAP LIST literal.";
inline constexpr char kListExtraFields[] = "Unexpected IMAP LIST fields.";
inline constexpr char kListMissingMarker[] = "Missing IMAP LIST literal marker.";
inline constexpr char kListNameTooLong[] = "IMAP mailbox name is too long.";
inline constexpr char kListNameLength[] = "Invalid IMAP mailbox name length.";
inline constexpr char kListNameCharacter[] = "Invalid IMAP mailbox name character.";
inline constexpr char kListNameSkipped[] =
    "IMAP folder skipped: its name holds a control character:";
inline constexpr char kListResponse[] = "Invalid IMAP LIST response.";

// Synchronisation.
inline constexpr char kNoUidValidity[] = "Server did not return UIDVALIDITY.";
inline constexpr char kDateRange[] = "Invalid IMAP date range.";
inline constexpr char kSearchResult[] = "Invalid IMAP search result.";
inline constexpr char kIncompleteMetadata[] = "Incomplete IMAP metadata.";
inline constexpr char kTooManyMessages[] = "Too many IMAP messages.";
inline constexpr char kBadMetadata[] = "Invalid or oversized IMAP metadata.";
inline constexpr char kHeaderResponse[] = "Invalid or mismatched IMAP header response.";
inline constexpr char kHeaderData[] = "Invalid IMAP header data.";
inline constexpr char kHeaderDecode[] = "Cannot decode IMAP headers.";
inline constexpr char kCacheFull[] = "Local mail cache is full.";
inline constexpr char kCacheNoMemory[] = "Not enough memory for the IMAP mail list.";
inline constexpr char kTargetForeign[] =
    "Cached mail belongs to a different account, folder, or generation.";
inline constexpr char kTargetGone[] =
    "Cached mail belongs to another protocol, folder, or server generation. Refresh the list.";
inline constexpr char kSelectedChanged[] = "The selected mail changed.";
inline constexpr char kChangedDuringReception[] = "The selected mail changed during reception.";
inline constexpr char kIdentityChanged[] =
    "Mail identity changed. Check the account and refresh the list.";
inline constexpr char kNoUidPlus[] =
    "This IMAP server lacks UIDPLUS; safe deletion is unavailable. No delete command was sent.";
inline constexpr char kNoBody[] =
    "IMAP server did not return the requested body; cached mail was not replaced.";
inline constexpr char kBodyUidMismatch[] = "IMAP body UID mismatch; cached mail was not replaced.";
inline constexpr char kDuplicateBody[] = "Duplicate IMAP body response.";
inline constexpr char kBodyNul[] =
    "IMAP message contains unsupported NUL bytes; cached mail was not replaced.";
inline constexpr char kMessageDisappeared[] = "IMAP message disappeared.";
inline constexpr char kLengthMismatch[] = "IMAP message length mismatch.";
inline constexpr char kMessageDecode[] = "Cannot decode IMAP message.";
inline constexpr char kIdentityInit[] = "Cannot initialize IMAP identity.";

// Large messages.
inline constexpr char kLargeIdentity[] = "Large IMAP message identity or length mismatch.";
// Flushing, closing or renaming failed; the temporary file is deleted before this is raised.
inline constexpr char kLargeSave[] = "Cannot save large IMAP message.";
// Also raised when "LargeMail" exists but is a plain file or a reparse point.
inline constexpr char kLargeFolder[] = "Cannot create LargeMail directory.";
inline constexpr char kLargeTemp[] = "Cannot create large IMAP temporary file.";
// Covers an unsuitable Uidl, a path that is too long and a failed GUID, all before the temporary
// file exists.
inline constexpr char kLargePrepare[] = "Cannot prepare large IMAP message file.";

}  // namespace velmo::imap_text
