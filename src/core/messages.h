#pragma once
// User-visible texts of the core records.

namespace velmo::msg {

inline constexpr wchar_t kSaveBoxName[] = L"[保存箱]";
inline constexpr wchar_t kSendBoxName[] = L"[送信箱]";
inline constexpr wchar_t kUntitledAccount[] = L"名称未設定";
// Appended to an account's drop-down entry while it holds unseen new mail.
inline constexpr wchar_t kUnreadMark[] = L" *";
inline constexpr wchar_t kColumnSender[] = L"差出人";
inline constexpr wchar_t kColumnRecipient[] = L"受取人";
inline constexpr wchar_t kConfirmDeleteAccount[] =
    L"現在表示されているアカウントを削除してよろしいですか？";
inline constexpr wchar_t kConfirmDeleteAccountCaption[] = L"削除";
// Window title while accounts hold unseen mail: program title, number of such accounts.
inline constexpr wchar_t kUnreadAccountsTitle[] = L"%s - [未読アカウント: %d]";

// Receive filter actions by code, as the filter editor lists them.
inline constexpr const wchar_t* kFilterActionNames[] = {
    L"受信しない",     L"受信する",       L"受信用にマーク",
    L"削除用にマーク", L"開封済みにする", L"保存箱へコピー",
};

}  // namespace velmo::msg
