#pragma once
// The texts of the update check.

namespace velmo::update_msg {

inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kUpdateFailed[] =
    L"更新情報を取得できませんでした。公開ページでご確認ください。";
inline constexpr wchar_t kNoNewVersion[] = L"新しいバージョンはありません。";
inline constexpr wchar_t kNewVersionFormat[] = L"最新版 1.2.8-%04lu.%02lu.%02lu-%lu";
inline constexpr wchar_t kNewVersionContent[] =
    L"更新履歴とダウンロードページをブラウザーで開けます。";
inline constexpr wchar_t kOpenChangeLog[] = L"更新履歴を開く";
inline constexpr wchar_t kOpenDownload[] = L"ダウンロードページを開く";
// "ブラウザーを開けませんでした（Windows エラー %lu）。\r\n\r\n%s", the address appended.
inline constexpr wchar_t kBrowserFailedHead[] =
    L"ブラウザーを開けませんでした（Windows エラー %lu）。\r\n\r\n";
inline constexpr wchar_t kNewVersionFallback[] =
    L"新しいバージョンがあります。公開ページをご確認ください。";

}  // namespace velmo::update_msg
