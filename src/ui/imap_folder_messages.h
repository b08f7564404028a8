#pragma once
// The user-visible texts of the IMAP folder display and notification settings.
namespace velmo::imap_folder_msg {

inline constexpr wchar_t kCaption[] = L"Velmo Plus";
inline constexpr wchar_t kNotifyTitle[] = L"IMAPフォルダーの通知設定";
inline constexpr wchar_t kNotifyHint[] =
    L"新着通知を受け取るフォルダーにチェックを付けてください。";
inline constexpr wchar_t kNotifyNote[] =
    L"受信箱を優先し、接続上限を超える分は定期チェックします。";
inline constexpr wchar_t kTooMany[] = L"設定対象のフォルダーが多すぎます。";
inline constexpr wchar_t kNoCatalog[] =
    L"先に新着チェックを行い、サーバーからフォルダー一覧を取得してください。";
inline constexpr wchar_t kRunStarted[] = L"受信が終わってから設定してください。";
inline constexpr wchar_t kSaveFailed[] = L"IMAPフォルダーの設定を保存できませんでした。";

}  // namespace velmo::imap_folder_msg
