#pragma once
// Status texts and error messages of the socket and TLS layer, exactly as the user sees them.

namespace velmo::net_text {

// Status bar.
inline constexpr wchar_t kResolving[] = L"ホスト名解決中...";
inline constexpr wchar_t kConnecting[] = L"接続中...";
inline constexpr wchar_t kTlsConnecting[] = L"SSL接続中...";
// Shown as "SSL接続完了 (TLS1.2)" with the negotiated protocol.
inline constexpr wchar_t kTlsConnected[] = L"SSL接続完了";

// Errors.
inline constexpr wchar_t kNoServerName[] = L"サーバ名が設定されていません";
inline constexpr wchar_t kResolveFailed[] =
    L"IPアドレス取得に失敗しました\nサーバ名を確認してください";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kTlsInitFailed[] = L"SSLの初期化に失敗しました";
inline constexpr wchar_t kSocketCreateFailed[] = L"ソケット作成に失敗しました";
inline constexpr wchar_t kEventSetupFailed[] = L"イベント設定に失敗しました";
inline constexpr wchar_t kConnectFailed[] = L"サーバ接続に失敗しました";
inline constexpr wchar_t kCertificateFailed[] = L"サーバ証明書の検証に失敗しました";
inline constexpr wchar_t kDisconnected[] = L"サーバから切断しました";
inline constexpr wchar_t kTransferError[] = L"送受信時にエラーが発生しました";
inline constexpr wchar_t kSendFailed[] = L"送信に失敗しました";
inline constexpr wchar_t kTimedOut[] = L"タイムアウトしました";

// TLS failures carry their code in hexadecimal: kTlsInitFailed + " (1: 0x%X)" for the
// credentials, + " (2: 0x%X)" for the handshake, kCertificateFailed + " (0x%X)".
inline constexpr int kCredentialsStep = 1;
inline constexpr int kHandshakeStep = 2;

}  // namespace velmo::net_text
