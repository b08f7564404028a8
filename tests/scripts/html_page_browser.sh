#!/usr/bin/env bash
# The sandboxed HTML mail page in a real browser: velmo-tool builds the pages exactly as the
# viewer writes them, headless Chromium opens them from file:// and a small driver
# (tests/browser) checks that a hostile mail runs, submits and loads nothing, that remote
# images load only when allowed, that links do nothing when off and open only http/https
# targets after the question when on, and that the policy's digest matches the wrapper
# script. HTML above 4 MiB gives no page.
set -uo pipefail
browser_dir=$VELMO_TESTS/browser
if [ ! -x /usr/bin/chromium ] || [ ! -d "$browser_dir/node_modules/playwright-core" ]; then
  echo "FAIL Chromium or the browser driver is missing: scripts/setup installs them"
  exit 1
fi
work=$(mktemp -d)
recorder_pid=""
cleanup() {
  [ -z "$recorder_pid" ] || kill "$recorder_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
tool() { "$VELMO_WINE_RUN" "$VELMO_BIN/velmo-tool.exe" "$@"; }
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }

# A loopback server that records every request: what reaches it is what the mail made the
# browser fetch.
port_file=$work/port
python3 - "$work/hits.log" "$port_file" <<'PY' &
import http.server, sys, base64
log, port_file = sys.argv[1], sys.argv[2]
png = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
class Recorder(http.server.BaseHTTPRequestHandler):
    def record(self):
        with open(log, "a") as f:
            f.write(self.command + " " + self.path + "\n")
        body = png if self.path.startswith("/img.png") else b"<p>remote</p>"
        self.send_response(200)
        self.send_header("Content-Type", "image/png" if body is png else "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = record
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
recorder_pid=$!
for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
port=$(cat "$port_file")
remote="http://127.0.0.1:$port"

hostile="<html><head><meta http-equiv=\"refresh\" content=\"0;url=$remote/beacon-refresh\"></head><body>
<h1>請求書のご案内</h1>
<script>document.title='ran';new Image().src='$remote/beacon-script';fetch('$remote/beacon-fetch');</script>
<form id=\"f\" action=\"$remote/submit\" method=\"post\"><input name=\"a\" value=\"1\"></form>
<script>document.getElementById('f').submit();</script>
<iframe src=\"$remote/frame-src\"></iframe>
<img id=\"remote\" src=\"$remote/img.png\" width=\"10\" height=\"10\">
<p><a id=\"web\" href=\"https://example.com/path?q=1\">詳しくはこちら</a></p>
<p><a id=\"js\" href=\"javascript:new Image().src='$remote/beacon-js'\">javascript link</a></p>
<p><a id=\"ftp\" href=\"ftp://example.com/file\">ftp link</a></p>
<p><button id=\"btn\" onclick=\"fetch('$remote/beacon-onclick')\">button</button></p>
</body></html>"
clean='<html><body><p>こんにちは。<a id="web" href="https://example.com/path?q=1">リンク</a></p></body></html>'

build_page() {  # name html [options...]
  local name=$1 html=$2
  shift 2
  if printf '%s' "$html" | tool html-page "$@" >"$work/$name" 2>"$work/$name.err"; then
    ok "page built: $name"
  else
    fail "page built: $name: $(cat "$work/$name.err")"
  fi
}
build_page plain-hostile.html "$hostile"
build_page plain-images.html "$hostile" --remote-images
build_page links-confirm.html "$hostile" --links
build_page links-noconfirm.html "$hostile" --links --no-confirm
build_page links-clean.html "$clean" --links

node "$browser_dir/html_page.mjs" "$work" "$work/hits.log" || failures=$((failures + 1))

# The size limit: 4 MiB of HTML gives a page, one byte more gives none.
limit=4194304
python3 -c "import sys; sys.stdout.write('<p>' + 'a' * ($limit - 7) + '</p>')" >"$work/at-limit.html"
python3 -c "import sys; sys.stdout.write('<p>' + 'a' * ($limit - 6) + '</p>')" >"$work/over-limit.html"
tool html-page <"$work/at-limit.html" >"$work/at-limit.page" 2>/dev/null
[ $? -eq 0 ] && [ -s "$work/at-limit.page" ] && ok "4 MiB of HTML gives a page" || fail "4 MiB of HTML gives a page"
tool html-page <"$work/over-limit.html" >"$work/over-limit.page" 2>/dev/null
code=$?
[ "$code" -eq 1 ] && [ ! -s "$work/over-limit.page" ] && ok "4 MiB + 1 byte gives no page" ||
  fail "4 MiB + 1 byte gives no page (exit $code, $(wc -c <"$work/over-limit.page") bytes)"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
