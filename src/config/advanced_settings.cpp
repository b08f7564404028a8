#include "config/advanced_settings.h"

#include <windows.h>

#include <optional>

#include "config/settings.h"
#include "config/settings_keys.h"
#include "mime/text_template.h"

namespace velmo {
namespace {

using K = AdvancedKind;

constexpr wchar_t kFlagHelp[] = L"チェックすると有効になります。";
constexpr wchar_t kBitHelp[] = L"メール一覧の表示方法を切り替えます。";

#define ROW_FLAG(label, key, reset) \
  { label, key, K::Flag, 0, 1, 0, reset, nullptr }
#define ROW_BIT(label, key, mask, reset) \
  { label, key, K::Bit, 0, 1, mask, reset, nullptr }
#define ROW_TEXT(label, key, reset, help) \
  { label, key, K::Text, 0, 0, 0, reset, help }
#define ROW_NUMBER(label, key, lo, hi, reset, help) \
  { label, key, K::Number, lo, hi, 0, reset, help }

constexpr AdvancedSetting kRows[] = {
    ROW_NUMBER(L"通信：タイムアウト（分）", L"TimeoutInterval", 1, 120, L"3",
               L"1～120分。通信の応答を待つ時間です。"),
    ROW_FLAG(L"通信：IPアドレスをキャッシュ", L"IPCache", L"1"),
    ROW_FLAG(L"通信：送受信ログを記録", L"SocLog", L"0"),
    ROW_FLAG(L"通信：ESMTPを使用", L"ESMTP", L"0"),
    ROW_TEXT(L"通信：HELO/EHLOのホスト名", L"SendHelo", L"",
             L"空欄で自動設定。改行は指定できません。"),
    ROW_FLAG(L"通信：POP before SMTPではログインのみ行う", L"PopBeforeSmtpIsLoginOnly", L"1"),
    ROW_NUMBER(L"通信：POP認証後の待ち時間（ミリ秒）", L"PopBeforeSmtpWait", 0, 600000, L"300",
               L"0～600000ミリ秒。"),
    ROW_FLAG(L"保存：保存箱コピー時に確認", L"SaveMsg", L"1"),
    ROW_FLAG(L"保存：変更時に自動保存", L"AutoSave", L"1"),
    ROW_FLAG(L"起動：全アカウントの新着取得位置を初期化", L"StartInit", L"0"),
    ROW_FLAG(L"起動：トレイ表示時はウィンドウを隠す", L"StartHide", L"0"),
    ROW_FLAG(L"トレイ：クリックで表示／非表示を切り替え", L"TrayIconToggle", L"0"),
    ROW_FLAG(L"受信：受信中に一覧をスクロール", L"RecvScroll", L"1"),
    ROW_FLAG(L"通知：新着通知を手前に表示", L"ActiveNewMailMessgae", L"0"),
    ROW_FLAG(L"確認：新着確認の終了時にマークを実行", L"CheckEndExec", L"0"),
    ROW_FLAG(L"確認：終了時の実行で削除確認を省略", L"CheckEndExecNoDelMsg", L"1"),
    ROW_NUMBER(L"一覧：自動ソート", L"LvAutoSort", 0, 2, L"1",
               L"0=行わない、1=保存箱のみ、2=全アカウント。"),
    ROW_NUMBER(L"一覧：未読がないときの選択位置", L"LvDefSelectPos", 0, 1, L"1",
               L"0=一番上、1=一番下。"),
    {L"一覧：表示形式", L"LvStyle", K::ViewType, 0, 3, 3, L"1",
     L"0=大きいアイコン、1=詳細、2=小さいアイコン、3=一覧。通常は1を推奨。"},
    ROW_BIT(L"一覧：グリッド線", L"LvStyleEx", 1, L"0"),
    ROW_BIT(L"一覧：ホットトラッキング", L"LvStyleEx", 8, L"0"),
    ROW_BIT(L"一覧：列の順序をドラッグで変更", L"LvStyleEx", 16, L"1"),
    ROW_BIT(L"一覧：フラットスクロールバー", L"LvStyleEx", 256, L"0"),
    ROW_BIT(L"一覧：インフォチップ", L"LvStyleEx", 1024, L"1"),
    ROW_BIT(L"一覧：行全体を選択", L"LvStyleEx", 32, L"1"),
    ROW_BIT(L"一覧：ワンクリックで開く", L"LvStyleEx", 64, L"0"),
    ROW_BIT(L"一覧：ホット項目に下線", L"LvStyleEx", 2048, L"0"),
    ROW_BIT(L"一覧：通常の項目に下線", L"LvStyleEx", 4096, L"0"),
    ROW_BIT(L"一覧：複数選択を無効化", L"LvStyle", 4, L"0"),
    ROW_BIT(L"一覧：フォーカス移動後も選択表示", L"LvStyle", 8, L"1"),
    ROW_BIT(L"一覧：アイコンのラベルを折り返さない", L"LvStyle", 128, L"0"),
    ROW_BIT(L"一覧：アイコンを自動整列", L"LvStyle", 256, L"0"),
    ROW_BIT(L"一覧：スクロールを無効化", L"LvStyle", 8192, L"0"),
    ROW_BIT(L"一覧：アイコンを左に整列", L"LvStyle", 2048, L"0"),
    ROW_BIT(L"一覧：列の見出しを隠す", L"LvStyle", 16384, L"0"),
    ROW_TEXT(L"日時：日付の書式", L"DateFormat", L"yyyy/MM/dd",
             L"例 yyyy/MM/dd、yyyy年M月d日。Windowsの日付書式。空欄は地域設定。"),
    ROW_TEXT(L"日時：時刻の書式", L"TimeFormat", L"HH:mm",
             L"例 HH:mm、HH:mm:ss。Windowsの時刻書式。空欄は地域設定。"),
    ROW_TEXT(L"日時：送信時のタイムゾーン", L"TimeZone", L"",
             L"空欄はWindowsに従う。明示するときは +0900 の形式。"),
    ROW_TEXT(L"返信：件名の接頭辞", L"ReSubject", L"Re: ", L"返信時のSubjectに付ける文字列。"),
    ROW_TEXT(L"折り返し：行末にぶら下げる文字", L"Bura", L"、。，．？！゛゜",
             L"本文の折り返しで使用する禁則文字。"),
    ROW_TEXT(L"折り返し：行頭を避ける文字", L"Oida",
             L"々ゝゞぁぃぅぇぉっゃゅょァィゥェォッャュョー",
             L"本文の折り返しで使用する禁則文字。"),
    ROW_TEXT(L"折り返し：欧文の行末文字", L"sBura", L",.?!%:;)]}", L"欧文の禁則文字。"),
    ROW_TEXT(L"折り返し：欧文の行頭文字", L"sOida", L"\\$([{", L"欧文の禁則文字。"),
    ROW_TEXT(L"外部表示：ビューアの実行ファイル", L"ViewApp", L"",
             L"フルパス。空欄では標準の関連付けを使用します。"),
    ROW_TEXT(L"外部表示：引数", L"ViewAppCmdLine", L"", L"%1 が出力ファイル名に置き換わります。"),
    ROW_TEXT(L"外部表示：出力ファイルの拡張子", L"ViewFileSuffix", L"txt",
             L"先頭のドットを除いた拡張子。例 txt。"),
    {L"外部表示：出力するヘッダー", L"ViewFileHeader", K::Escaped, 0, 0, 0,
     L"From: %f\\nTo: %t\\nCc: %c\\nSubject: %s\\nDate: %d\\n\\n",
     L"%f=差出人 %t=宛先 %c=Cc %s=件名 %d=日付。改行は\\nで指定。"},
    ROW_FLAG(L"外部表示：外部ビューアを標準にする", L"DefViewApp", L"0"),
    ROW_FLAG(L"外部表示：内部ビューアを閉じる", L"ViewAppClose", L"0"),
    ROW_TEXT(L"外部編集：エディタの実行ファイル", L"EditApp", L"",
             L"エディタの実行ファイルへのフルパス。"),
    ROW_TEXT(L"外部編集：引数", L"EditAppCmdLine", L"", L"%1 が出力ファイル名に置き換わります。"),
    ROW_TEXT(L"外部編集：出力ファイルの拡張子", L"EditFileSuffix", L"txt",
             L"先頭のドットを除いた拡張子。"),
    ROW_FLAG(L"外部編集：外部エディタを標準にする", L"DefEditApp", L"0"),
    ROW_TEXT(L"外部連携：URLを開くアプリ", L"URLApp", L"",
             L"空欄ではWindowsで設定したブラウザーを使用。"),
    ROW_TEXT(L"外部連携：登録用アイコン", L"ShellIcon", L"",
             L"空欄はVelmoのアイコン。ファイルパス,番号 の形式。"),
    ROW_TEXT(L"外部連携：ログを開くアプリ", L"LogViewer", L"notepad.exe",
             L"実行ファイル名またはフルパス。空欄では.logの関連付けを使用。"),
    ROW_TEXT(L"保存先：データ保存フォルダー（次回起動から）", L"DataFileDir", L"",
             L"空欄はVelmoと同じ場所。data "
             L"と入力すると下層に保存。既存データは同梱の移行ツールでまとめて移せます。"),
    ROW_TEXT(L"音声：新着通知のWAVファイル", L"NewMailSoundFile", L"",
             L"WAVファイルのフルパス。別途、通知のサウンドを有効にしてください。"),
    ROW_TEXT(L"音声：実行終了のWAVファイル", L"ExecEndSoundFile", L"", L"WAVファイルのフルパス。"),
    ROW_FLAG(L"音声：実行終了時に鳴らす", L"ExecEndSound", L"0"),
    ROW_NUMBER(L"CSV出力：文字コード", L"CsvExportEncoding", 0, 1, L"0",
               L"0=UTF-8（標準）、1=Shift-JIS（古いアプリ向け）。"),
    ROW_TEXT(L"CSV出力：名前の列名", L"CsvNameColumn", L"表示名",
             L"CSVに出力するヘッダー名。読み込み時の名前列にも使用。"),
    ROW_TEXT(L"CSV出力：メールアドレスの列名", L"CsvEmailColumn", L"電子メール アドレス",
             L"CSVのヘッダー名。読み込み時は英語の一般的な列名も認識します。"),
    ROW_TEXT(L"CSV出力：メモの列名", L"CsvMemoColumn", L"メモ", L"CSVに出力するメモの列名。"),
    ROW_TEXT(
        L"CSV入力：宛先の組み立て書式", L"CsvToPattern", L"",
        L"空欄で名前＋アドレスを自動生成。列名をカンマ区切り、\\で始まる部分は文字として出力。"),
    ROW_TEXT(L"CSV入力：メモに使う列名", L"CsvMemoFields", L"メモ",
             L"複数列はカンマで区切る。例 ニックネーム,会社名,メモ。空欄は自動判定。"),
};
static_assert(std::size(kRows) == kAdvancedRowCount);

#undef ROW_FLAG
#undef ROW_BIT
#undef ROW_TEXT
#undef ROW_NUMBER

bool Is(const AdvancedSetting& row, std::wstring_view key) { return key == row.key; }

// The stored field of a row's key; the data folder value lives outside the key table.
const GeneralKey* KeyOf(const AdvancedSetting& row) {
  for (const GeneralKey& key : GeneralKeys())
    if (row.key == std::wstring_view(key.name)) return &key;
  return nullptr;
}

int* IntField(const AdvancedSetting& row, Options& o) {
  const GeneralKey* key = KeyOf(row);
  return key && key->intField ? key->intField(o) : nullptr;
}

std::wstring* TextField(const AdvancedSetting& row, Options& o) {
  if (Is(row, L"DataFileDir")) return &o.DataFileDir;
  const GeneralKey* key = KeyOf(row);
  return key && key->textField ? key->textField(o) : nullptr;
}

// A whole text that is a decimal integer (an optional sign, then digits only).
std::optional<long long> ParseDecimal(std::wstring_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == L'+' || text[0] == L'-')) {
    negative = text[0] == L'-';
    i = 1;
  }
  if (i == text.size() || text.size() - i > 10) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    value = value * 10 + (text[i] - L'0');
  }
  return negative ? -value : value;
}

bool InRange(std::wstring_view text, long long lo, long long hi) {
  const std::optional<long long> value = ParseDecimal(text);
  return value && *value >= lo && *value <= hi;
}

bool HasLineOrTab(std::wstring_view text) {
  return text.find_first_of(L"\r\n\t") != std::wstring_view::npos;
}

// A backslash only before another backslash, "n" or "t".
bool EscapesValid(std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\') continue;
    if (i + 1 >= text.size()) return false;
    const wchar_t next = text[++i];
    if (next != L'\\' && next != L'n' && next != L't') return false;
  }
  return true;
}

bool TimeZoneValid(std::wstring_view text) {
  if (text.empty()) return true;
  const std::optional<long long> value = ParseDecimal(text);
  if (!value || *value < -1400 || *value > 1400) return false;
  return (*value < 0 ? -*value : *value) % 100 < 60;
}

// Accepted by the Windows formatting call for the present local time.
bool DateFormatValid(std::wstring_view text, bool date) {
  if (text.empty()) return true;
  const std::wstring picture(text);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t out[256];
  const int written =
      date ? GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, picture.c_str(), out, 256, nullptr)
           : GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, picture.c_str(), out, 256);
  return written > 0;
}

bool RowChecksPass(const AdvancedSetting& row, std::wstring_view text) {
  if (Is(row, L"DataFileDir")) return text.size() <= kMaxDataFolder;
  if (Is(row, L"TimeZone")) return TimeZoneValid(text);
  if (Is(row, L"DateFormat")) return DateFormatValid(text, true);
  if (Is(row, L"TimeFormat")) return DateFormatValid(text, false);
  if (Is(row, L"CsvNameColumn") || Is(row, L"CsvEmailColumn") || Is(row, L"CsvMemoColumn"))
    return !text.empty();
  return true;
}

// The value a validated row stores: the text as it will be kept, or the number.
struct Prepared {
  std::wstring text;
  int number = 0;
};

void Store(const AdvancedSetting& row, const Prepared& value, Options& o) {
  switch (row.kind) {
    case K::Text:
    case K::Escaped:
      if (std::wstring* field = TextField(row, o)) *field = value.text;
      break;
    case K::Number:
    case K::Flag:
      if (int* field = IntField(row, o)) *field = value.number;
      break;
    case K::Bit:
      if (int* field = IntField(row, o))
        *field = value.number ? (*field | row.mask) : (*field & ~row.mask);
      break;
    case K::ViewType:
      if (int* field = IntField(row, o)) *field = (*field & ~row.mask) | (value.number & row.mask);
      break;
  }
}

}  // namespace

std::span<const AdvancedSetting> AdvancedSettings() { return kRows; }

const wchar_t* AdvancedHelp(const AdvancedSetting& row) {
  if (row.help) return row.help;
  return row.kind == K::Bit ? kBitHelp : kFlagHelp;
}

bool AdvancedRowBrowses(const AdvancedSetting& row) {
  for (const wchar_t* key : {L"LogViewer", L"ShellIcon", L"DataFileDir", L"NewMailSoundFile",
                             L"ExecEndSoundFile", L"ViewApp", L"EditApp", L"URLApp"})
    if (Is(row, key)) return true;
  return false;
}

std::wstring AdvancedDisplayValue(const AdvancedSetting& row, Options& o) {
  switch (row.kind) {
    case K::Text: {
      const std::wstring* field = TextField(row, o);
      return field ? *field : std::wstring();
    }
    case K::Escaped: {
      const std::wstring* field = TextField(row, o);
      return field ? EscapeSetting(*field) : std::wstring();
    }
    case K::Number:
    case K::Flag: {
      const int* field = IntField(row, o);
      return std::to_wstring(field ? *field : 0);
    }
    case K::Bit: {
      const int* field = IntField(row, o);
      return field && (*field & row.mask) ? L"1" : L"0";
    }
    case K::ViewType: {
      const int* field = IntField(row, o);
      return std::to_wstring(field ? (*field & row.mask) : 0);
    }
  }
  return {};
}

bool ValidateAdvancedValue(const AdvancedSetting& row, std::wstring_view text) {
  switch (row.kind) {
    case K::Text:
      if (text.size() > kAdvancedTextLimit || HasLineOrTab(text)) return false;
      break;
    case K::Escaped:
      if (text.size() > kAdvancedEscapedLimit || !EscapesValid(text)) return false;
      break;
    case K::Number:
      if (!InRange(text, row.minimum, row.maximum)) return false;
      break;
    case K::Flag:
    case K::Bit:
      if (!InRange(text, 0, 1)) return false;
      break;
    case K::ViewType:
      if (!InRange(text, 0, 3)) return false;
      break;
  }
  return RowChecksPass(row, text);
}

bool CommitAdvancedValues(const std::vector<std::wstring>& texts, const std::vector<bool>& changed,
                          Options& options) {
  const std::span<const AdvancedSetting> rows = AdvancedSettings();
  if (texts.size() != rows.size() || changed.size() != rows.size()) return false;
  std::vector<Prepared> prepared(rows.size());
  try {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!changed[i]) continue;
      if (!ValidateAdvancedValue(rows[i], texts[i])) return false;
      if (rows[i].kind == K::Text)
        prepared[i].text = texts[i];
      else if (rows[i].kind == K::Escaped)
        prepared[i].text = UnescapeSetting(texts[i]);
      else
        prepared[i].number = static_cast<int>(*ParseDecimal(texts[i]));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (changed[i]) Store(rows[i], prepared[i], options);
  return true;
}

void AdvancedResetTexts(Options& options, std::vector<std::wstring>& texts,
                        std::vector<bool>& changed) {
  const std::span<const AdvancedSetting> rows = AdvancedSettings();
  texts.assign(rows.size(), std::wstring());
  changed.assign(rows.size(), true);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (Is(rows[i], L"DataFileDir")) {
      texts[i] = AdvancedDisplayValue(rows[i], options);
      changed[i] = false;
    } else {
      texts[i] = rows[i].reset;
    }
  }
}

}  // namespace velmo
