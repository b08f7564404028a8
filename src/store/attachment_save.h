#pragma once
// Attachments of received messages: safe names, writing under a free name without
// overwriting anything, the Internet zone mark, and stripping a stored message down to its
// text. UI-free: results carry the texts the caller shows.
#include <windows.h>

#include <string>
#include <vector>

#include "core/mail_item.h"
#include "mime/large_mail_reader.h"
#include "mime/mime_decode.h"

namespace velmo {

namespace attach_msg {
inline constexpr wchar_t kIncomplete[] =
    L"添付データが不完全か、対応しない形式です。完全受信後にもう一度お試しください。";
inline constexpr wchar_t kSaveFailed[] = L"添付ファイルを保存できませんでした。";
inline constexpr wchar_t kZoneMarkFailed[] =
    L"ファイルは保存しましたが、インターネットから取得したファイルであることを示す情報 "
    L"(Zone.Identifier) を書き込めませんでした。\n信頼できないファイルとして扱ってください";
inline constexpr wchar_t kSaveAllSummary[] = L"保存しました: %d件\n保存できなかったファイル: %d件";
inline constexpr wchar_t kChooseFolderTitle[] = L"すべての添付ファイルを保存するフォルダー";
inline constexpr wchar_t kDialogCaption[] = L"添付ファイル";
inline constexpr wchar_t kOpenCaption[] = L"開く";
inline constexpr wchar_t kDangerousQuestion[] =
    L"このファイルは、開くとプログラムやスクリプトが実行される可能性がある種類です。\n"
    L"送信者と内容を信頼できる場合以外は開かないでください。\n\n実行してよろしいですか？";
inline constexpr wchar_t kWarningQuestion[] =
    L"添付ファイルにウィルスなどが含まれている場合、\nコンピュータに被害を及ぼす可能性があります。"
    L"\n\n実行してよろしいですか？";
inline constexpr wchar_t kDeleteQuestion[] = L"添付ファイルを削除してもよろしいですか？";
inline constexpr wchar_t kDeleteCaption[] = L"削除";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
}  // namespace attach_msg

inline constexpr size_t kMaxAttachmentTotal = 134217728;  // 128 MiB per in-memory save
inline constexpr int kMaxUniqueNumber = 10000;

// The decoder's view of a stored item (8-bit fields; the body is not copied).
MessageBody MessageBodyOf(const MailItem& item);
// GetDisplayText for an item; the parts point into item.Body.
DisplayText GetItemDisplayText(const MailItem& item, bool raw);

// Safe file name for the attachment at position (0-based among the attachment-like parts).
std::wstring AttachmentName(const std::optional<std::wstring>& fileName, int position);

struct AttachmentEntry {
  std::wstring name;
  std::string data;
  int partIndex = 0;  // index in the parts of GetItemDisplayText
};

struct AttachmentList {
  bool ok = false;  // false: incomplete or undecodable; show error (nothing may be written)
  std::wstring error;
  std::vector<AttachmentEntry> entries;
};
// Every attachment-like part of a downloaded item, decoded strictly, in part order.
AttachmentList CollectAttachments(const MailItem& item);

struct WrittenFile {
  bool ok = false;
  std::wstring path;
  DWORD error = 0;  // system error when ok is false
};
// Creates folder\name, or "base (N).ext" with N = 2..10000, never replacing a file.
WrittenFile WriteUniqueInFolder(const std::wstring& folder, const AttachmentEntry& entry);

struct SaveAllResult {
  int saved = 0, failed = 0, markFailed = 0;
  std::vector<std::wstring> paths;
  bool ok() const { return failed == 0; }
};
// Writes each entry under a free name and marks it as coming from the Internet.
SaveAllResult SaveEntriesInFolder(const std::wstring& folder,
                                  const std::vector<AttachmentEntry>& entries);
// The same for the attachment-like parts of a large message file.
SaveAllResult SaveLargePartsInFolder(LargeMailReader& reader, const std::wstring& folder);
// "保存しました: %d件\n保存できなかったファイル: %d件".
std::wstring SaveAllSummary(const SaveAllResult& result);

// Decodes a large part into a temporary file beside target and moves it into place;
// replace allows an existing target to be replaced. Returns 0 or the system error.
DWORD WriteLargePartAtomically(LargeMailReader& reader, const LargeMailPart& part,
                               const std::wstring& target, bool replace);
WrittenFile WriteLargePartUnique(LargeMailReader& reader, const LargeMailPart& part,
                                 const std::wstring& folder, const std::wstring& name);
// Attachment-like parts of a large message with their safe names.
struct LargeAttachment {
  size_t partIndex = 0;
  std::wstring name;
};
std::vector<LargeAttachment> LargeAttachments(const LargeMailReader& reader);

// The name an attachment opened from the viewer is written under (before cleaning).
std::wstring OpenedAttachmentName(const MimePart& part, std::string_view decoded);
// Lenient decoding of a part for opening (as the viewer shows it).
std::string DecodeForOpening(std::string_view text, const MimePart& part);

// Keeps only the first text part of a stored multipart item; false when it has none.
bool DeleteAttachments(MailItem& item);

}  // namespace velmo
