#pragma once
// The Google sign-in program's texts.

namespace velmo::google_msg {

inline constexpr wchar_t kAccount[] = L"Google アカウント: ";
inline constexpr wchar_t kChooseFile[] = L"OAuth クライアントファイル (*.json)";
inline constexpr wchar_t kWaiting[] =
    L"ブラウザーで Google にログインし、アクセスを許可してください...";
inline constexpr wchar_t kExchanging[] = L"トークンを取得しています...";
inline constexpr wchar_t kDone[] = L"ログインしました。このウィンドウを閉じてください。";
inline constexpr wchar_t kBadKey[] = L"アカウントのメールアドレスが正しくありません";
inline constexpr wchar_t kNoClientFile[] = L"OAuth クライアントファイルを選んでください";
inline constexpr wchar_t kClientUnreadable[] = L"クライアントファイルを読み込めませんでした";
inline constexpr wchar_t kClientInvalid[] =
    L"クライアントファイルの形式が正しくありません (installed の client_id、client_secret、"
    L"https の auth_uri と token_uri が必要です)";
inline constexpr wchar_t kNoRandom[] = L"乱数を作れませんでした";
inline constexpr wchar_t kNoListener[] = L"ブラウザーからの応答を待つポートを開けませんでした";
inline constexpr wchar_t kNoBrowser[] = L"ブラウザーを開けませんでした";
inline constexpr wchar_t kTimedOut[] = L"ブラウザーからの応答がありませんでした (5 分)";
inline constexpr wchar_t kDenied[] = L"Google でのログインが許可されませんでした: ";
inline constexpr wchar_t kStateMismatch[] =
    L"ブラウザーからの応答がこのログインのものではありません (state が一致しません)";
inline constexpr wchar_t kNoCode[] = L"ブラウザーからの応答に認可コードがありません";
inline constexpr wchar_t kTokenRefused[] = L"トークンを取得できませんでした: ";
inline constexpr wchar_t kTokenUnreachable[] = L"トークンのサーバーに接続できませんでした";
inline constexpr wchar_t kNoRefreshToken[] =
    L"Google から更新用のトークンが返されませんでした。もう一度ログインしてください";
inline constexpr wchar_t kGrantNotSaved[] = L"ログイン情報を保存できませんでした";
inline constexpr wchar_t kTokenNotSaved[] = L"アクセストークンを保存できませんでした";
inline constexpr wchar_t kBusy[] = L"ログインの途中です";
// The page the browser shows after the redirect (UTF-8).
inline constexpr char kPageDone[] =
    "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>Velmo Plus</title>"
    "</head><body><p>Velmo Plus: ログインが完了しました。このページを閉じてください。</p>"
    "</body></html>";
inline constexpr char kPageFailed[] =
    "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>Velmo Plus</title>"
    "</head><body><p>Velmo Plus: ログインできませんでした。Velmo Plus のウィンドウをご覧ください。"
    "</p></body></html>";

}  // namespace velmo::google_msg
