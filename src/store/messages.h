#pragma once
// User-visible texts of the local storage.

namespace velmo::store_msg {

inline constexpr wchar_t kAppCaption[] = L"Velmo Plus";
inline constexpr wchar_t kErrorCaption[] = L"エラー";

// Exit.
inline constexpr wchar_t kSaveFailedContinueExit[] =
    L"保存に失敗しました\n終了処理を続行しますか？";

// Storage kind switch.
inline constexpr wchar_t kMenuStorageKind[] = L"メールの保存形式...";
inline constexpr wchar_t kMigrateBusy[] = L"受信や送信が終わってから保存形式を変更してください。";
inline constexpr wchar_t kMigrateRestartFirst[] =
    L"保存先の変更を反映するため、先に再起動してください。";
// %s: "Maildir" or ".dat".
inline constexpr wchar_t kMigrateQuestion[] =
    L"現在の保存形式：%s\r\n\r\nはい：Maildir（1通1ファイル）\r\nいいえ：従来の .dat\r\n\r\n"
    L"コピーした件数と本文を確認してから切り替えます。元のファイルは残します。";
inline constexpr wchar_t kMigrateQuestionCaption[] = L"メールの保存形式";
inline constexpr wchar_t kKindMaildir[] = L"Maildir";
inline constexpr wchar_t kKindDat[] = L".dat";
inline constexpr wchar_t kMigrateWindowTitle[] = L"メールを移行しています";
inline constexpr wchar_t kMigratePreparing[] = L"準備しています";
// Progress text: step display text, empty line, target.
inline constexpr wchar_t kMigrateTarget[] = L"対象: %s";
// Stands in for a single box as the target in the progress and failure texts when a step concerns
// the whole storage location.
inline constexpr wchar_t kMigrateWholeStorage[] = L"メールデータ保存先";
// %s: target, step.
inline constexpr wchar_t kMigrateFailed[] =
    L"メールの移行に失敗しました。元の保存形式で引き続き使用します。\r\n\r\n対象: %s\r\n処理: %s";
inline constexpr wchar_t kMigrateRecording[] = L"保存形式の設定を記録しています";
// Claims both that counts and bodies matched and that the format was switched, so it is true only
// after both have succeeded.
inline constexpr wchar_t kMigrateDone[] = L"件数と本文の照合が完了し、保存形式を切り替えました。";
inline constexpr wchar_t kMigrateRecordFailed[] =
    L"保存形式を記録できなかったため、元の保存先を使います。";

// Step display texts, by the step's internal name.
inline constexpr wchar_t kStepOpenSource[] = L"元の保存先を確認しています";
inline constexpr wchar_t kStepCreateDestination[] = L"移行先を作成しています";
inline constexpr wchar_t kStepEnumerate[] = L"メールボックスを確認しています";
inline constexpr wchar_t kStepReadSource[] = L"元のメールを読み込んでいます";
inline constexpr wchar_t kStepWriteDestination[] = L"移行先へメールを保存しています";
// Reading back the destination has two texts, this one for an index with message files and the
// next for a .dat file.
inline constexpr wchar_t kStepReadDestinationIndex[] = L"移行先の索引と本文を読み込んでいます";
inline constexpr wchar_t kStepReadDestinationDat[] = L"移行先の .dat を読み込んでいます";
inline constexpr wchar_t kStepCompare[] = L"件数・本文・状態を照合しています";

// Files from mail.
inline constexpr wchar_t kBadAttachPath[] =
    L"添付ファイルの保存先 (AttachPath) が正しくありません。\n"
    L"データフォルダの中のフォルダ名を指定してください (\"..\"、ドライブ名、\\ "
    L"で始まるパスは使えません)。";
inline constexpr wchar_t kOpenCaption[] = L"開く";
inline constexpr wchar_t kSaveCaption[] = L"保存";
// Holds the display text alone; the pattern that a file dialog pairs with it is not in this
// string.
inline constexpr wchar_t kAllFilesFilter[] = L"すべてのファイル (*.*)";
inline constexpr wchar_t kConfirmOpenWithoutStreams[] =
    L"このドライブ (FAT など) にはインターネットから取得したファイルであることを示す情報 "
    L"(Zone.Identifier) を書き込めないため、\n開いたときに Windows や Office "
    L"の保護機能が働きません。\n\nそれでも開きますか？";
// Tells the user the file was not opened because the mark could not be written; the text below
// instead reports a file that was saved without it.
inline constexpr wchar_t kOpenCancelledNoMark[] =
    L"インターネットから取得したファイルであることを示す情報 (Zone.Identifier) "
    L"を書き込めなかったため、開くのを中止しました";
inline constexpr wchar_t kSavedWithoutMark[] =
    L"ファイルは保存しましたが、インターネットから取得したファイルであることを示す情報 "
    L"(Zone.Identifier) を書き込めませんでした。\n信頼できないファイルとして扱ってください";

// Mail brought in from files and taken out to them; each "%d" takes the next number.
inline constexpr wchar_t kImportEmpty[] = L"メッセージが空です";
inline constexpr wchar_t kImportTooLarge[] = L"メッセージが大きすぎます (512 MB まで)";
inline constexpr wchar_t kImportNoHeader[] = L"メッセージのヘッダーがありません";
inline constexpr wchar_t kImportBadHeader[] = L"ヘッダーに不正な文字 (NUL) があります";
inline constexpr wchar_t kImportUnreadable[] = L"ファイルを読み込めませんでした";
inline constexpr wchar_t kImportBoxFull[] = L"ボックスがいっぱいのため、これ以上取り込めません";
inline constexpr wchar_t kImportOutOfMemory[] = L"メモリが不足しています";
inline constexpr wchar_t kExportWriteFailed[] = L"ファイルに書き込めませんでした";
inline constexpr wchar_t kExportNoSubject[] = L"件名なし";
inline constexpr wchar_t kImportedCount[] = L"取り込んだメッセージ: %d件";
inline constexpr wchar_t kImportDuplicates[] = L"重複のため取り込まなかったメッセージ: %d件";
inline constexpr wchar_t kImportDamaged[] = L"壊れていたメッセージ: %d件";
inline constexpr wchar_t kImportUnreadableFiles[] = L"読み込めなかったファイル: %d件";
inline constexpr wchar_t kImportCancelled[] = L"取り込みを中止しました";
inline constexpr wchar_t kImportPlace[] = L" (%d 通目、位置 %d)";
inline constexpr wchar_t kExportedCount[] = L"書き出したメッセージ: %d件";
inline constexpr wchar_t kExportSkipped[] =
    L"本文を受信していないため書き出さなかったメッセージ: %d件";
inline constexpr wchar_t kExportFailed[] = L"書き出せなかったメッセージ: %d件";
inline constexpr wchar_t kExportCancelled[] = L"書き出しを中止しました";

}  // namespace velmo::store_msg
