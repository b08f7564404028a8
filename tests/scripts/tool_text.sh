#!/usr/bin/env bash
# Black-box checks of the text subcommands of velmo-tool.
set -uo pipefail
VELMO_TMP_ERR=$(mktemp)
trap 'rm -f "$VELMO_TMP_ERR"' EXIT
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
failures=0
expect() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2] got [$3]"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

expect "decode folded encoded words" "日本語 テスト x" \
  "$(printf '=?UTF-8?B?5pel5pys6Kqe?=\r\n =?UTF-8?Q?_=E3=83=86=E3=82=B9=E3=83=88?= x\r\n' | tool decode-header)"
expect "decode raw ISO-2022-JP" "こんにちは" \
  "$(printf '\x1b$B$3$s$K$A$O\x1b(B' | tool decode-header)"
expect "bidirectional control becomes a space" "a b" \
  "$(printf '=?UTF-8?B?YeKArmI=?=' | tool decode-header)"

for args in "--mode 0" "--mode 0 --charset ISO-2022-JP" "--mode 0 --encoding 3" \
            "--mode 1 --charset Shift_JIS"; do
  text='Re: 日本語の件名 and ASCII'
  shown=$text
  # The quotes of a display name are not part of the name.
  [ "${args#--mode 1}" != "$args" ] && text='"山田 太郎" <taro@example.jp>, hanako@example.jp' &&
    shown='山田 太郎 <taro@example.jp>, hanako@example.jp'
  encoded=$(printf '%s' "$text" | tool encode-header $args)
  case "$encoded" in *'=?'*'?='*) ;; *) echo "FAIL encode $args: no encoded word in [$encoded]"; failures=$((failures + 1)) ;; esac
  expect "encode/decode round trip ($args)" "$shown" "$(printf '%s' "$encoded" | tool decode-header)"
done

expect "format-date in Tokyo" "2003/07/01 17:52" \
  "$(printf 'Tue, 1 Jul 2003 10:52:37 +0200' | tool format-date)"
expect "format-date with pictures" "01-07-2003 17:52:37" \
  "$(printf 'Tue, 1 Jul 2003 10:52:37 +0200' | tool format-date --date-format dd-MM-yyyy --time-format HH:mm:ss)"
expect "format-date keeps unreadable text" "not a date" \
  "$(printf 'not a date' | tool format-date)"

expect "charset-decode ISO-2022-JP" "日本" "$(printf '\x1b$BF|K\\\x1b(B' | tool charset-decode ISO-2022-JP)"
expect "charset-encode Shift_JIS" "93fa967b" "$(printf '日本' | tool charset-encode Shift_JIS | od -An -tx1 | tr -d ' \n')"
expect "charset round trip EUC-JP" "全角カナ" "$(printf '全角カナ' | tool charset-encode EUC-JP | tool charset-decode EUC-JP)"

# Unknown charsets and text a charset cannot carry fail with a message.
for case in "charset-encode x-no-such-charset|abc" "charset-decode x-no-such-charset|abc" \
            "charset-encode ISO-2022-JP|café" "charset-encode Shift_JIS|é" \
            "charset-encode US-ASCII|日本" "charset-decode UTF-8|$(printf '\xc0\xaf')"; do
  printf '%s' "${case#*|}" | tool ${case%|*} >/dev/null 2>"$VELMO_TMP_ERR"
  rc=$?
  expect "${case%|*} refuses its input: exit 1" "1" "$rc"
  [ -s "$VELMO_TMP_ERR" ] || { echo "FAIL ${case%|*}: no message"; failures=$((failures + 1)); }
done
expect "charset-encode US-ASCII of plain text" "abc" "$(printf 'abc' | tool charset-encode US-ASCII)"
expect "charset-encode keeps WAVE DASH in Shift_JIS" "8160" \
  "$(printf '〜' | tool charset-encode Shift_JIS | od -An -tx1 | tr -d ' \n')"

tool encode-header --mode 7 </dev/null >/dev/null 2>&1
expect "bad usage exits 2" "2" "$?"
tool no-such-command >/dev/null 2>&1
expect "unknown command exits 2" "2" "$?"

[ "$failures" -eq 0 ]
