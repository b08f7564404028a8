#!/usr/bin/env python3
"""The token check that Dovecot's oauth2 passdb asks, on 127.0.0.1 only.

usage: oauth_token_check.py PIDFILE PORT TOKENS
  Answers every POST (form field "token") with {"active": true, "username": USER} when the
  file TOKENS holds a line "TOKEN USER", else {"active": false}. The file is read per request,
  so tests add tokens while the server runs.
"""
import http.server
import json
import os
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("ascii", "replace"))
        token = (form.get("token") or [""])[0]
        answer = {"active": False}
        try:
            with open(TOKENS, encoding="utf-8") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and parts[0] == token:
                        answer = {"active": True, "username": parts[1]}
        except OSError:
            pass
        body = json.dumps(answer).encode("ascii")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("token check: " + (fmt % args) + "\n")


if __name__ == "__main__":
    pidfile, port, TOKENS = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
