#!/usr/bin/env python3
"""A stand-in for Google's authorization and token endpoints, over HTTPS on 127.0.0.1.

usage: oauth_standin.py CERT KEY PORTFILE LOG TOKENS CLIENT_ID CLIENT_SECRET
  GET  /auth   checks the request of an installed application (loopback redirect, S256
               challenge, the mail scope) and redirects with a code; login_hint "deny@..."
               redirects with error=access_denied instead.
  POST /token  authorization_code: the code, the client, the redirect and the PKCE verifier
               must match; refresh_token: the refresh token must be one it issued. Every access
               token it issues is added to TOKENS ("TOKEN USER", the Dovecot token check's file).
  Each request is logged to LOG as one line.
"""
import base64, hashlib, http.server, json, os, secrets, ssl, sys, urllib.parse

cert, key, portfile, LOG, TOKENS, CLIENT_ID, CLIENT_SECRET = sys.argv[1:8]
codes = {}      # code -> (challenge, redirect, user)
refresh = {}    # refresh token -> user


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


def issue(user):
    token = "at-" + secrets.token_hex(8)
    with open(TOKENS, "a") as f:
        f.write(f"{token} {user.split('@')[0]}\n")
    return token


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode() if isinstance(body, dict) else body
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        redirect = q.get("redirect_uri", "")
        ok = (url.path == "/auth" and q.get("client_id") == CLIENT_ID
              and q.get("response_type") == "code" and q.get("scope") == "https://mail.google.com/"
              and q.get("code_challenge_method") == "S256" and len(q.get("code_challenge", "")) == 43
              and redirect.startswith("http://127.0.0.1:") and q.get("state"))
        log(f"auth ok={ok} hint={q.get('login_hint')}")
        if not ok:
            return self.answer(400, {"error": "invalid_request"})
        user = q.get("login_hint", "")
        if user.startswith("deny@"):
            target = redirect + "?error=access_denied&state=" + urllib.parse.quote(q["state"])
        else:
            code = secrets.token_urlsafe(12)
            codes[code] = (q["code_challenge"], redirect, user)
            target = redirect + "?state=" + urllib.parse.quote(q["state"]) + "&code=" + urllib.parse.quote(code)
        self.answer(302, b"", [("Location", target)])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        f = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        if self.path != "/token" or f.get("client_id") != CLIENT_ID or f.get("client_secret") != CLIENT_SECRET:
            log("token bad-client")
            return self.answer(401, {"error": "invalid_client"})
        grant = f.get("grant_type")
        if grant == "authorization_code":
            challenge, redirect, user = codes.pop(f.get("code", ""), (None, None, None))
            verifier = f.get("code_verifier", "")
            made = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if challenge is None or made != challenge or f.get("redirect_uri") != redirect:
                log("token code refused")
                return self.answer(400, {"error": "invalid_grant", "error_description": "Bad Request"})
            rt = "rt-" + secrets.token_hex(8)
            refresh[rt] = user
            log("token code ok")
            return self.answer(200, {"access_token": issue(user), "expires_in": 3599,
                                     "refresh_token": rt, "token_type": "Bearer"})
        if grant == "refresh_token":
            user = refresh.get(f.get("refresh_token", ""))
            if user is None:
                log("token refresh refused")
                return self.answer(400, {"error": "invalid_grant", "error_description": "Token has been revoked."})
            log("token refresh ok")
            return self.answer(200, {"access_token": issue(user), "expires_in": 3599, "token_type": "Bearer"})
        self.answer(400, {"error": "unsupported_grant_type"})

    def log_message(self, fmt, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
