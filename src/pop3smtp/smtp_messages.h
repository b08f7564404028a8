#pragma once
// Status texts and error messages of the SMTP session, exactly as the user sees them.

namespace velmo::smtp_text {

// Errors; those ending in "\n\n" get the server's line appended.
inline constexpr wchar_t kNoRecipients[] = L"送信先が設定されていません";
inline constexpr wchar_t kBadReply[] = L"レスポンスが解析できませんでした\n\n";
inline constexpr wchar_t kNoStartTls[] = L"サーバがSTARTTLSに対応していないため暗号化できません";
inline constexpr wchar_t kEhloRefused[] = L"サーバがEHLOを受け付けないためSMTP認証ができません\n\n";
inline constexpr wchar_t kLoginFailed[] = L"SMTPサーバのログインに失敗しました\n\n";
// The mechanism's name is appended.
inline constexpr wchar_t kAuthNotOffered[] =
    L"SMTPサーバのログインに失敗しました\n\nサーバが提示していない認証方式は使いません: ";
inline constexpr wchar_t kHeloFailed[] =
    L"HELOに失敗しました\n送信元メールアドレスが正しく設定されているか確認してください\n\n";
inline constexpr wchar_t kRsetFailed[] = L"RSETに失敗しました\n\n";
inline constexpr wchar_t kMailFromFailed[] =
    L"MAIL FROMに失敗しました\n送信元メールアドレスが正しく設定されているか確認してください\n\n";
inline constexpr wchar_t kRcptToFailed[] =
    L"RCPT TOに失敗しました\n送信先メールアドレスが正しく設定されているか確認してください\n\n";
inline constexpr wchar_t kDataFailed[] = L"DATAに失敗しました\n\n";
inline constexpr wchar_t kMailFailed[] = L"メール送信に失敗しました\n\n";
inline constexpr wchar_t kNoItem[] = L"アイテム情報を取得できませんでした";
inline constexpr wchar_t kOAuthFailed[] =
    L"Google OAuth SMTP authentication failed. Please sign in again.";
inline constexpr wchar_t kOAuthUnavailable[] =
    L"Google authentication is unavailable. Sign in again.";
inline constexpr wchar_t kNoSenderAddress[] = L"送信元メールアドレスが正しく設定されていません";
inline constexpr wchar_t kPlainTextRefused[] =
    L"暗号化されていない接続のため、パスワードを平文で送る認証方式(LOGIN/"
    L"PLAIN)は自動で選択しません。\n"
    L"SSL/TLSを使用するか、SMTP認証の方式を指定してください";
inline constexpr wchar_t kNoUser[] = L"ユーザ名が設定されていません";
inline constexpr wchar_t kNoPassword[] = L"パスワードが設定されていません";
inline constexpr wchar_t kSendFailed[] = L"送信に失敗しました";
inline constexpr wchar_t kEventSetupFailed[] = L"イベント設定に失敗しました";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kNoAccount[] = L"アカウントが指定されていません";
// A reply that never ends: it would keep the session alive for ever.
inline constexpr wchar_t kTimedOut[] = L"タイムアウトしました";

// Status line.
inline constexpr wchar_t kSendingBody[] = L"本文送信中...";
inline constexpr wchar_t kUserSent[] = L"ユーザ名送信";
inline constexpr wchar_t kPasswordSent[] = L"パスワード送信";
// Masked because the argument of AUTH PLAIN is only base64 and would reveal the password.
inline constexpr wchar_t kAuthPlainShown[] = L"AUTH PLAIN ****";
inline constexpr wchar_t kAuthXoauth2Shown[] = L"AUTH XOAUTH2 ****";
// Progress of the body: the bytes sent so far, kBytesUnit, kSentSuffix ("%d バイト%s").
inline constexpr wchar_t kBytesUnit[] = L" バイト";
inline constexpr wchar_t kSentSuffix[] = L"送信";

}  // namespace velmo::smtp_text
