#pragma once
// Texts of the receive and send cycle, exactly as the user sees them.

namespace velmo::cycle_text {

inline constexpr wchar_t kTimedOut[] = L"タイムアウトしました";
inline constexpr wchar_t kNoAccount[] = L"アカウントが指定されていません";
inline constexpr wchar_t kNoMarks[] = L"マークされたメールがありません";
inline constexpr wchar_t kConfirmDelete[] = L"サーバから削除されるメールがありますが実行しますか？";
inline constexpr wchar_t kExecuteCaption[] = L"実行";
inline constexpr wchar_t kCyclicExecuteCaption[] = L"巡回実行";
inline constexpr wchar_t kBusy[] =
    L"ほかの通信が進行中です。通信が終わってから、もう一度「HTML形式で開く」を選んでください。";
inline constexpr wchar_t kItemNotFound[] = L"一覧からメールが見つかりません";
inline constexpr wchar_t kImapNeedsTls[] =
    L"IMAP requires TLS (SSL type: Auto) and certificate verification.";
// The IMAP sessions join the cycle later; until then an IMAP account is passed over.
inline constexpr wchar_t kImapUnavailable[] = L"IMAP is not available in this build.";
inline constexpr wchar_t kUnnamed[] = L"名称未設定";
inline constexpr wchar_t kErrorCaption[] = L"エラー";
inline constexpr wchar_t kErrorCaptionPrefix[] = L"エラー - ";
inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kRset[] = L"RSET";
inline constexpr wchar_t kQuit[] = L"QUIT";

// Log.
inline constexpr wchar_t kLogRecv[] = L"recv";
inline constexpr wchar_t kLogExec[] = L"exec";
inline constexpr wchar_t kLogSend[] = L"send";

}  // namespace velmo::cycle_text
