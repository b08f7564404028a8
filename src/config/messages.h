#pragma once
// User-visible texts of the settings and credential protection.

namespace velmo::msg {

inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kErrorCaption[] = L"エラー";

// Start-up.
inline constexpr wchar_t kInitFailed[] = L"初期化に失敗しました";
inline constexpr wchar_t kStoredPasswordUndecodable[] =
    L"保存パスワードを解除できません。設定は書き換えずに終了します。";

// Unlock.
inline constexpr wchar_t kWrongMasterPassword[] =
    L"マスターパスワードが違うか、保護情報が破損しています。";
inline constexpr wchar_t kUnlockFailed[] =
    L"メールパスワードの保護を解除できません。設定は書き換えず起動を中止します。\r\n"
    L"DPAPI方式は保護したPC・Windowsユーザーで使用してください。";

// Change of protection.
inline constexpr wchar_t kNotUnlocked[] = L"パスワード保護が解除されていません。";
inline constexpr wchar_t kConfirmWeaken[] =
    L"従来互換方式は可逆の難読化で、強い暗号化ではありません。保護を弱めて保存しますか？";
inline constexpr wchar_t kProtectionChanged[] =
    L"メールアカウントの保存パスワードを、新しい方式へ切り替えました。\r\n"
    L"古いINIやバックアップに残る情報は別途管理してください。";
inline constexpr wchar_t kProtectionChangeFailed[] =
    L"保護方式を保存できませんでした。元の設定を維持します。\r\n"
    L"書き込み権限、INIの使用状態、パスワードの長さを確認してください。";

// Protection dialog, change form.
inline constexpr wchar_t kChangeTitle[] = L"メールアカウントのパスワード保護";
inline constexpr wchar_t kCurrentModeFormat[] = L"現在の保存方式：%s";
inline constexpr const wchar_t* kModeNames[3] = {L"従来互換（難読化）", L"Windows保護（DPAPI）",
                                                 L"マスターパスワード"};
inline constexpr const wchar_t* kModeChoices[3] = {
    L"従来互換（可逆の難読化・保護は弱い）", L"Windows保護（DPAPI・このWindowsユーザー向け）",
    L"マスターパスワード（USBなどで他のPCへ持ち運ぶ）"};
inline constexpr wchar_t kNewMasterLabel[] = L"新しいマスターパスワード（12～128文字）";
inline constexpr wchar_t kConfirmLabel[] = L"確認のため、もう一度入力";
inline constexpr wchar_t kChangeNote[] =
    L"保存は直ちに適用します。親のオプション画面をキャンセルしても戻りません。\r\n"
    L"変更前のINIやバックアップには従来の情報が残る場合があります。\r\n"
    L"マスターパスワードを忘れると復元できません。Google OAuthの保存方式は変更しません。\r\n"
    L"同じマスター方式で両欄が空なら、現在のパスワードを維持します。";
inline constexpr wchar_t kSaveButton[] = L"保存";
inline constexpr wchar_t kCancelButton[] = L"キャンセル";
inline constexpr wchar_t kMasterRule[] = L"12文字以上で、2つの入力が一致するようにしてください。";
inline constexpr wchar_t kMasterRuleCaption[] = L"マスターパスワード";

// Protection dialog, unlock form.
inline constexpr wchar_t kUnlockTitle[] = L"マスターパスワードで解除";
inline constexpr wchar_t kUnlockText[] = L"保存したメールパスワードを解除します。";
inline constexpr wchar_t kUnlockLabel[] = L"マスターパスワード";
inline constexpr wchar_t kUnlockNote[] =
    L"入力内容は保存しません。キャンセルすると起動を中止し、INIは書き換えません。";
inline constexpr wchar_t kUnlockButton[] = L"解除";

// Start-up password.
inline constexpr wchar_t kStartupCaption[] = L"起動";
inline constexpr wchar_t kWrongPassword[] = L"ユーザ名かパスワードが間違っています\n\n";

}  // namespace velmo::msg
