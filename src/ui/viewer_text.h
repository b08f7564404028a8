#pragma once
// The viewer's texts without the window: header summary, title, the text file written for
// "save as" and the external viewer, and the dynamic entries of the edit menu.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_item.h"
#include "mime/mime_decode.h"

namespace velmo {

namespace viewer_msg {
inline constexpr wchar_t kItemGone[] = L"一覧からメールが見つかりません";
inline constexpr wchar_t kShowFailed[] = L"表示に失敗しました";
inline constexpr wchar_t kSaveFailed[] = L"保存に失敗しました";
inline constexpr wchar_t kNoHtml[] = L"このメールにはHTML形式の本文がありません。";
inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kErrorCaption[] = L"エラー";
inline constexpr wchar_t kNoSearchText[] = L"検索文字列が入力されていません";
inline constexpr wchar_t kNotFound[] = L"\"%s\" が見つかりません";
inline constexpr wchar_t kSearchCaption[] = L"検索";
inline constexpr wchar_t kSearchAgain[] = L"最後まで検索しました\n初めから検索しなおしますか？";
inline constexpr wchar_t kSearchAgainCaption[] = L"\"%s\" の検索";
inline constexpr wchar_t kTitle[] = L"メール表示";
inline constexpr wchar_t kUnnamedBox[] = L"名称未設定";
inline constexpr wchar_t kTextFilter[] = L"テキスト ファイル (*.txt)";
inline constexpr wchar_t kDangerousViewFile[] =
    L"このファイルは、開くとプログラムやスクリプトが実行される可能性がある種類です。\n\n"
    L"開いてよろしいですか？";
}  // namespace viewer_msg

// The template of the text file saved by "save as".
inline constexpr wchar_t kSaveTextHeader[] =
    L"From: %f\r\nTo: %t\r\nCc: %c\r\nSubject: %s\r\nDate: %d\r\nMessage-ID: %i\r\n\r\n";

// "差出人: From\r\n件名: Subject (To: …) (Cc: …) (Bcc: …)[\r\n日付: Date]". The To part is
// left out when it names only the account's own address.
std::wstring ViewerHeaderText(const MailItem& item,
                              const std::optional<std::wstring>& accountAddress, bool showDate);

// "メール表示 - box (BoxName)" or "メール表示 - box - [n 件目]", at most 256 characters.
std::wstring ViewerTitle(const std::wstring* boxName, const MailItem& item);

// The name proposed for "save as": the subject made safe, then ".txt".
std::wstring ViewerTextFileName(const MailItem& item);

// UTF-8 without byte-order mark: the expanded header template, then the display text.
std::string ViewerTextFileBytes(const MailItem& item, std::wstring_view headerTemplate);

// One dynamic entry of the edit menu; a zero command is a separator.
struct ViewerMenuEntry {
  int command = 0;
  std::wstring text;
  bool enabled = true;
};
inline constexpr int kViewerSourceCommand = 400;
inline constexpr int kViewerNormalCommand = 401;
inline constexpr int kViewerDeleteAttachCommand = 402;
inline constexpr int kViewerHtmlCommand = 403;
inline constexpr int kViewerFirstAttachCommand = 500;
inline constexpr int kViewerLastAttachCommand = 600;

// The entries after the fixed items, for the shown message's parts.
std::vector<ViewerMenuEntry> ViewerDynamicEntries(const DisplayText& shown, bool sourceView,
                                                  bool singleTextBody);

// The menu text of an attachment entry: its safe file name with "&" doubled, else the
// content type, else "Attach".
std::wstring AttachmentMenuText(const MimePart& part);

}  // namespace velmo
