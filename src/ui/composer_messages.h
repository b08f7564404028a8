#pragma once
// The composer's user-visible texts.
namespace velmo::composer_msg {

inline constexpr wchar_t kTitle[] = L"メール編集";
inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kErrorCaption[] = L"エラー";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kInitFailed[] = L"初期化に失敗しました";
inline constexpr wchar_t kSendNowCaption[] = L"直ちに送信";
inline constexpr wchar_t kSendNowQuestion[] = L"送信してもよろしいですか？";
inline constexpr wchar_t kTransferBusy[] = L"他の送受信を行っている時は送信できません";
inline constexpr wchar_t kPlatformChar[] = L"機種依存文字が存在しますがよろしいですか？";
inline constexpr wchar_t kCancelEdit[] = L"編集をキャンセルしてもよろしいですか？";
inline constexpr wchar_t kFileOpenFailed[] = L"ファイルオープンに失敗しました";
inline constexpr wchar_t kUnlinkCaption[] = L"削除";
inline constexpr wchar_t kUnlinkQuestion[] = L"添付ファイルへのリンクを解除してもよろしいですか？";
inline constexpr wchar_t kBadCommandLineAttach[] =
    L"指定された添付ファイルに使用できないもの (絶対パスでない、存在しない、数が多すぎるなど) "
    L"が含まれているため添付しません";
inline constexpr wchar_t kAttachQuestion[] =
    L"次のファイルを添付したメールを作成します。\n添付してよろしいですか？\n\n";
inline constexpr wchar_t kUnnamedAccount[] = L"名称未設定";
inline constexpr wchar_t kTextFilter[] = L"テキスト ファイル (*.txt)\0*.txt\0";
inline constexpr wchar_t kAllFilter[] = L"*.*\0*.*\0";

}  // namespace velmo::composer_msg
