#pragma once
// User-visible texts of the POP3 sessions, exactly as the user sees them.

namespace velmo::pop3_text {

// Errors. Those ending in "\n\n" are followed by the server's line.
inline constexpr wchar_t kBadResponse[] = L"レスポンスが解析できませんでした\n\n";
inline constexpr wchar_t kNoUser[] = L"ユーザ名が設定されていません";
inline constexpr wchar_t kNoPassword[] = L"パスワードが設定されていません";
inline constexpr wchar_t kNoApop[] = L"APOPに対応していないサーバです";
inline constexpr wchar_t kUserRejected[] = L"アカウントが受け付けられませんでした\n\n";
inline constexpr wchar_t kLoginFailed[] = L"ユーザ名かパスワードが間違っています\n\n";
inline constexpr wchar_t kStatFailed[] = L"STATに失敗しました\n\n";
inline constexpr wchar_t kTopFailed[] = L"TOPに失敗しました\n\n";
inline constexpr wchar_t kRetrFailed[] = L"RETRに失敗しました\n\n";
inline constexpr wchar_t kDeleFailed[] = L"削除に失敗しました\n\n";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kNoMessageId[] = L"Message-Idを取得出来ませんでした";
inline constexpr wchar_t kOutOfStep[] =
    L"メール番号の同期が取れませんでした\n\n新着チェックを行いメール番号を同期させてください";
inline constexpr wchar_t kNoItem[] = L"アイテム情報を取得できませんでした";
inline constexpr wchar_t kSendFailed[] = L"送信に失敗しました";
// A reply far beyond the size the server listed: it would keep the session alive for ever.
inline constexpr wchar_t kTimedOut[] = L"タイムアウトしました";

// Status line.
inline constexpr wchar_t kPassMasked[] = L"PASS ****";
inline constexpr wchar_t kApopMasked[] = L"APOP ****";
inline constexpr wchar_t kReceiving[] = L"受信中...";
// Byte count and the word "受信".
inline constexpr wchar_t kByteCount[] = L"%d バイト%s";
inline constexpr wchar_t kReceivedWord[] = L"受信";

}  // namespace velmo::pop3_text
