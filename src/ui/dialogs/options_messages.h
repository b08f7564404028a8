#pragma once
// The texts of the option sheet and its pages.

namespace velmo::options_msg {

inline constexpr wchar_t kSheetCaption[] = L"オプション";
inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";

// "%s  %d pt": the name, two spaces, the size.
inline constexpr wchar_t kFontLabelGap[] = L"  ";
inline constexpr wchar_t kFontLabelUnit[] = L" pt";
inline constexpr wchar_t kDefaultDialogFont[] = L"Meiryo UI";

inline constexpr wchar_t kAdvancedCaption[] = L"詳細";
inline constexpr wchar_t kColumnItem[] = L"項目";
inline constexpr wchar_t kColumnValue[] = L"値";
inline constexpr wchar_t kInvalidValue[] = L"値の形式または範囲を確認してください。";
inline constexpr wchar_t kConfirmAdvancedReset[] =
    L"この詳細設定タブの全項目を標準値に戻します。保存先、アカウント、メールは保持します。";
inline constexpr wchar_t kFolderBrowseTitle[] =
    L"次回起動時に使用する保存フォルダー（データは自動移動しません）";
inline constexpr wchar_t kAllFilesFilter[] = L"すべてのファイル";
inline constexpr wchar_t kSoundFilter[] = L"サウンド ファイル (*.wav)";

inline constexpr wchar_t kCurrentAccount[] = L"現在選択中のアカウント";
inline constexpr wchar_t kHtmlInBrowser[] = L"ブラウザーで表示";
inline constexpr wchar_t kHtmlInPane[] = L"本文プレビュー内で表示";
inline constexpr wchar_t kLargePreviewRange[] =
    L"大容量メールの本文プレビュー上限は1～4096 KBで入力してください。";

inline constexpr wchar_t kPushOff[] = L"無効";
inline constexpr wchar_t kPushSelected[] = L"選択中のIMAPアカウント";
inline constexpr wchar_t kPushAll[] = L"全IMAPアカウント";
inline constexpr wchar_t kOneConnection[] = L"1接続（受信中は待ち受けを一時停止）";
inline constexpr wchar_t kTwoConnections[] = L"2接続（待ち受けと受信を並行）";
inline constexpr wchar_t kPushStatusFormat[] = L"監視中: %d / 接続中: %d / 非対応・エラー: %d";
inline constexpr wchar_t kPartialRange[] = L"IMAPの部分受信サイズは0～65536 KBで指定してください。";
inline constexpr wchar_t kBatchRange[] = L"IMAPのヘッダー取得件数は1～200件で指定してください。";

inline constexpr wchar_t kLogCaption[] = L"ログ";
inline constexpr wchar_t kNoLog[] =
    L"ログファイルがありません。必要なら詳細設定で送受信ログを有効にしてください。";
inline constexpr wchar_t kLogOpenFailed[] = L"ログを開けませんでした。";
inline constexpr wchar_t kSoundCaption[] = L"音声";
inline constexpr wchar_t kSoundFailed[] =
    L"WAVファイルを再生できません。詳細設定のパスを確認してください。";
inline constexpr wchar_t kResetCaption[] = L"カスタマイズの初期化";
inline constexpr wchar_t kConfirmReset[] =
    L"詳細設定・プレビュー設定・表示フォントを標準に戻します。\r\n"
    L"保存先、アカウント、メール、アドレス帳、Windowsの関連付けは保持します。\r\n\r\n"
    L"設定画面を閉じて実行します。よろしいですか？";
inline constexpr wchar_t kResetFailedCaption[] = L"初期化";
inline constexpr wchar_t kResetFailed[] = L"設定を初期化できませんでした。";

inline constexpr wchar_t kRegistrationCaption[] = L"Windows連携";
inline constexpr wchar_t kRegistrationFailedFormat[] =
    L"登録を変更できませんでした（エラー %ld）。別の場所の登録や権限を確認してください。";
inline constexpr wchar_t kRegistered[] =
    L"登録しました。メールの既定アプリはWindowsの設定画面で選択してください。起動名は "
    L"Velmo-Custom です。";
inline constexpr wchar_t kUnregistered[] = L"この改良版の連携登録を解除しました。";

}  // namespace velmo::options_msg
