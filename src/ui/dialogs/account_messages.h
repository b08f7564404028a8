#pragma once
// Texts of the account property sheet and the filter editor.

namespace velmo::account_msg {

inline constexpr wchar_t kSheetCaption[] = L"アカウント設定";
inline constexpr wchar_t kCloseEditorFirst[] =
    L"Close the mail editor before changing the receive protocol.";
inline constexpr wchar_t kCannotPreserveCache[] =
    L"Cannot preserve the previous mail cache. Protocol change was canceled.";
inline constexpr wchar_t kFilterHeader1Missing[] = L"項目1が設定されていません";
inline constexpr wchar_t kDeleteQuestion[] = L"削除してもよろしいですか？";
inline constexpr wchar_t kDeleteCaption[] = L"削除";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kFolderSwitchFailed[] =
    L"IMAPフォルダーを切り替えられませんでした。受信の完了を待つか、メール編集画面を閉じてからお試"
    L"しください。";
inline constexpr wchar_t kSettingsSaveFailed[] = L"設定ファイルの保存に失敗しました。";
// The placeholder that stands for a stored password in a password field.
inline constexpr wchar_t kPasswordPlaceholder[] =
    L"\x2022\x2022\x2022\x2022\x2022\x2022\x2022\x2022";

}  // namespace velmo::account_msg
