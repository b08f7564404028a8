#pragma once
// The texts of the update check and of the registration as the mail client.

namespace velmo::integration_msg {

inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kUpdateFailed[] =
    L"更新情報を取得できませんでした。公開ページでご確認ください。";
inline constexpr wchar_t kNoNewVersion[] = L"新しいバージョンはありません。";
inline constexpr wchar_t kNewVersionFormat[] = L"最新版 1.2.8-%04lu.%02lu.%02lu-%lu";
inline constexpr wchar_t kNewVersionContent[] =
    L"更新履歴とダウンロードページをブラウザーで開けます。";
inline constexpr wchar_t kOpenChangeLog[] = L"更新履歴を開く";
inline constexpr wchar_t kOpenDownload[] = L"ダウンロードページを開く";
inline constexpr wchar_t kBrowserFailedFormat[] =
    L"ブラウザーを開けませんでした（Windows エラー %lu）。\r\n\r\n%s";
inline constexpr wchar_t kNewVersionFallback[] =
    L"新しいバージョンがあります。公開ページをご確認ください。";

inline constexpr wchar_t kRegistrationCaption[] = L"Windows連携";
inline constexpr wchar_t kRegistrationFailedFormat[] =
    L"登録を変更できませんでした（エラー %ld）。別の場所の登録や権限を確認してください。";
inline constexpr wchar_t kRegistered[] =
    L"登録しました。メールの既定アプリはWindowsの設定画面で選択してください。起動名は "
    L"Velmo-Custom です。";
inline constexpr wchar_t kUnregistered[] = L"この改良版の連携登録を解除しました。";

}  // namespace velmo::integration_msg
