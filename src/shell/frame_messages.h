/*
 * Holds the Japanese texts as inline constants, so that the files including them share one copy of
 * each. Most are complete messages, but kOpenInBrowserTail begins with a particle and must follow
 * the name of what is to be opened. Texts split over several literals are joined without a
 * separator, so any space has to stand inside the quotes.
 */
#pragma once
// The texts the program's frame shows: start-up, sessions, exit, fonts, web pages.

namespace velmo::frame_msg {

inline constexpr wchar_t kWindowPasswordCaption[] = L"表示";
inline constexpr wchar_t kInitFailed[] = L"初期化に失敗しました";
inline constexpr wchar_t kErrorCaption[] = L"エラー";
inline constexpr wchar_t kSendReceiveError[] = L"送受信時にエラーが発生しました";
inline constexpr wchar_t kConnectFailed[] = L"サーバ接続に失敗しました";
inline constexpr wchar_t kDisconnected[] = L"サーバから切断しました";
inline constexpr wchar_t kTimedOut[] = L"タイムアウトしました";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kHtmlPreviewFailed[] =
    L"内部HTML表示を開けません。WebView2Loader.dllとWebView2 "
    L"Runtimeを確認してください。オプションでブラウザー表示も選べます。";
inline constexpr wchar_t kManualFailed[] = L"オンライン説明書を開けませんでした。";
inline constexpr wchar_t kHistoryFailed[] = L"更新履歴を開けませんでした。";
inline constexpr wchar_t kOpenInBrowserTail[] = L"をブラウザーで開いてください。";
inline constexpr wchar_t kSaveFailedQuestion[] = L"保存に失敗しました\n終了処理を続行しますか？";
inline constexpr wchar_t kFontChangeFailed[] = L"フォントを変更できませんでした。";
inline constexpr wchar_t kFontSavedFailed[] =
    L"フォントは変更しましたが、設定ファイルへの保存に失敗しました。";

}  // namespace velmo::frame_msg
