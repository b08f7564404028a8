#!/usr/bin/env bash
# The HTML pane with a real engine: the web view stand-in loader forwards the page to headless
# Chromium (tests/browser/webview_engine.mjs), whose every navigation and request goes through
# the pane's own handlers. A hostile mail (scripts, a form, an iframe, a meta refresh, remote
# images, style sheets and a <base>) is shown once with remote images off and once on; a
# loopback recorder must see nothing in the first pass and, in the second, only images.
# Chromium's own guard against pages reaching loopback is turned off in the driver, so that
# only the pane's policy and handlers stand between the mail and the recorder. Clicks on a
# link, a target=_blank link and a javascript: link reach the recorder neither.
# Skips (77) only where Chromium is not installed.
set -uo pipefail
browser_dir=$VELMO_TESTS/browser
if [ ! -x "${VELMO_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "SKIP no Chromium: scripts/setup installs it"
  exit 77
fi
if [ ! -d "$browser_dir/node_modules/playwright-core" ]; then
  echo "FAIL the browser driver is missing: scripts/setup installs it"
  exit 1
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
wait_file() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

python3 - "$work/hits.log" "$work/recorder.port" <<'PY' &
import http.server, sys, base64
log, port_file = sys.argv[1], sys.argv[2]
png = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
class Recorder(http.server.BaseHTTPRequestHandler):
    def record(self):
        with open(log, "a") as f:
            f.write(self.command + " " + self.path + "\n")
        image = self.path.endswith(".png")
        body = png if image else b"<p>remote</p>"
        self.send_response(200)
        self.send_header("Content-Type", "image/png" if image else "text/html")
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
pids+=($!)
node "$browser_dir/webview_engine.mjs" "$work/engine.port" >"$work/engine.log" 2>&1 &
pids+=($!)
wait_file "$work/recorder.port" || { echo "FAIL the recorder did not start"; exit 1; }
wait_file "$work/engine.port" || { echo "FAIL the engine driver did not start: $(cat "$work/engine.log")"; exit 1; }

# Wine hands the environment to the test program.
VELMO_WEBVIEW_ENGINE=$(cat "$work/engine.port") \
  VELMO_RECORDER="http://127.0.0.1:$(cat "$work/recorder.port")" \
  "$VELMO_WINE_RUN" "$VELMO_BIN/webview-standin/test_webview.exe" \
  --gtest_filter='HtmlPaneEngine.*' >"$work/test.log" 2>&1
code=$?
cat "$work/test.log"
[ "$code" -eq 0 ] && ok "the pane's test with the engine" || fail "the pane's test with the engine (exit $code)"
grep -q '\[  SKIPPED \]' "$work/test.log" && fail "the engine test skipped"

touch "$work/hits.log"
echo "recorder:"
sed 's/^/  /' "$work/hits.log"
off=$(grep -c ' /off/' "$work/hits.log")
clicks=$(grep -c ' /click/' "$work/hits.log")
# Images are the <img> and the style's background; the recorder answers .png with an image.
on_other=$(grep ' /on/' "$work/hits.log" | grep -vc '^GET /on/[a-z]*\.png$')
on_image=$(grep -c '^GET /on/img.png$' "$work/hits.log")
[ "$off" -eq 0 ] && ok "remote images off: no request reached the recorder" ||
  fail "remote images off: $off request(s) reached the recorder"
[ "$on_other" -eq 0 ] && ok "remote images on: nothing but the image reached the recorder" ||
  fail "remote images on: $on_other other request(s) reached the recorder"
[ "$clicks" -eq 0 ] && ok "clicked links: the engine followed none" ||
  fail "clicked links: $clicks request(s) reached the recorder"
[ "$on_image" -ge 1 ] && ok "remote images on: the image was fetched" ||
  fail "remote images on: the image was not fetched"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
