/*
 * Supplies the Japanese texts that the address book and its file commands show. Some are patterns
 * whose "%d" and "%s" the command code fills from left to right, so a changed text must keep the
 * order of its placeholders. Line breaks are written "\r\n", and the file filters carry NUL
 * separators inside.
 */
#pragma once
// The user-visible texts of the address book, its CSV exchange and the Cc/Bcc dialog.
namespace velmo::address_book_msg {

inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kErrorCaption[] = L"エラー";
inline constexpr wchar_t kColumnAddress[] = L"メールアドレス";
inline constexpr wchar_t kColumnComment[] = L"コメント";
inline constexpr wchar_t kColumnKind[] = L"種類";
inline constexpr wchar_t kNoAddress[] = L"メールアドレスが入力されていません";
inline constexpr wchar_t kNoneSelected[] = L"メールアドレスが選択されていません";
inline constexpr wchar_t kDeleteCaption[] = L"削除";
inline constexpr wchar_t kDeleteQuestion[] = L"削除してもよろしいですか？";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
inline constexpr wchar_t kSaveFailed[] = L"アドレス帳の保存に失敗しました";
inline constexpr wchar_t kPlatformChar[] = L"機種依存文字が存在しますがよろしいですか？";
inline constexpr wchar_t kUpLabel[] = L"▲ 上へ";
inline constexpr wchar_t kDownLabel[] = L"▼ 下へ";

// CSV exchange.
inline constexpr wchar_t kCsvCaption[] = L"アドレス帳CSV";
// A label, a NUL, its pattern and a NUL. The array type keeps the full length; read as a plain
// pointer, the text would end after the label.
inline constexpr wchar_t kCsvFilter[] = L"CSVファイル\0*.csv\0";
inline constexpr wchar_t kCsvExtension[] = L"csv";
inline constexpr wchar_t kExportedSjis[] = L"CSVを書き出しました。文字コードはShift-JISです。";
inline constexpr wchar_t kExportedUtf8[] = L"CSVを書き出しました。文字コードはUTF-8です。";
inline constexpr wchar_t kExportFailed[] =
    L"CSVを書き出せませんでした。保存先と列名の設定を確認してください。";
inline constexpr wchar_t kImportFailed[] =
    L"CSVを読み込めませんでした。列名、文字コード、メールアドレスを確認してください。\r\n"
    L"エラー行: %d（0はヘッダーまたはファイル形式）\r\nアドレス帳は変更していません。";
inline constexpr wchar_t kNothingToImport[] = L"追加できるメールアドレスがありません。";
// The entry count comes first, the count of multi-line names and memos last. The Yes and No lines
// must agree with ImportCsvFile, which treats No as replace.
inline constexpr wchar_t kImportQuestion[] =
    L"%d件のアドレスを読み込みます。\r\n\r\n"
    L"はい：既存のアドレス帳に追加（同じアドレスは追加しない）\r\n"
    L"いいえ：既存のアドレス帳を置き換え（バックアップを作成）\r\nキャンセル：変更しない\r\n\r\n"
    L"複数行の名前・メモを空白に整える件数: %d";
// Shared by the CSV import and the older address book's merge. Without a backup, "%s" receives
// kNoBackupNeeded or kLegacyNoBackup in place of a path.
inline constexpr wchar_t kImported[] = L"%d件を読み込みました。重複: %d件。\r\nバックアップ: %s";
inline constexpr wchar_t kNoBackupNeeded[] = L"元のファイルがないため不要";
inline constexpr wchar_t kImportSaveFailed[] =
    L"アドレス帳を保存できませんでした。元のアドレス帳は変更していません。";

// Older address books.
inline constexpr wchar_t kLegacyFilter[] = L"Velmoアドレス帳\0*.*\0";
inline constexpr wchar_t kLegacyCaption[] = L"旧アドレス帳";
inline constexpr wchar_t kLegacyQuestion[] =
    L"旧アドレス帳から%d件を読み取りました。\r\n\r\nはい：CSVに変換（現在のアドレス帳は変更しない）"
    L"\r\nいいえ：現在のアドレス帳に取り込む\r\nキャンセル：何もしない";
inline constexpr wchar_t kLegacyCsvCaption[] = L"旧アドレス帳CSV";
inline constexpr wchar_t kLegacyConverted[] = L"旧アドレス帳をCSVに変換しました。";
inline constexpr wchar_t kLegacyCsvFailed[] =
    L"CSVを保存できませんでした。保存先と文字コードを確認してください。";
inline constexpr wchar_t kLegacyMergeCaption[] = L"旧アドレス帳の読み込み";
inline constexpr wchar_t kLegacyMergeQuestion[] =
    L"はい：既存のアドレス帳に追加\r\nいいえ：既存のアドレス帳を置き換え\r\nキャンセル：変更しない"
    L"\r\n\r\n保存前にバックアップを作成します。";
inline constexpr wchar_t kLegacyNoBackup[] = L"元のファイルなし";
inline constexpr wchar_t kLegacySaveFailed[] =
    L"保存できませんでした。元のアドレス帳は変更していません。";
inline constexpr wchar_t kLegacyReadFailed[] =
    L"アドレス帳を読み込めませんでした。元のファイルは変更していません。";

}  // namespace velmo::address_book_msg
