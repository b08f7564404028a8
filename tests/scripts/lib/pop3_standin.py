#!/usr/bin/env python3
"""A small POP3 server on 127.0.0.1 for the GUI tests that need a server they control.

    pop3_standin.py STATE_DIR COUNT

It writes its port to STATE_DIR/port and serves COUNT short messages to any user and
password. While the file STATE_DIR/hold exists, a new connection is accepted and then held
without a greeting until the client closes it, so the program's session stays busy.
"""
import os
import socketserver
import sys

STATE = sys.argv[1]
COUNT = int(sys.argv[2])


def message(n):
    return (
        "From: sender%d@example.jp\r\n"
        "To: frame@example.jp\r\n"
        "Subject: frame test %d\r\n"
        "Date: Mon, 7 Dec 2026 10:%02d:00 +0900\r\n"
        "Message-ID: <frame-%d@example.jp>\r\n"
        "\r\n"
        "body of message %d\r\n" % (n, n, n, n, n)
    ).encode("ascii")


MESSAGES = [message(n) for n in range(1, COUNT + 1)]


class Session(socketserver.StreamRequestHandler):
    def send(self, line):
        self.wfile.write(line.encode("ascii") + b"\r\n")
        self.wfile.flush()

    def send_multi(self, lines):
        for line in lines:
            self.wfile.write((b"." + line if line.startswith(b".") else line) + b"\r\n")
        self.wfile.write(b".\r\n")
        self.wfile.flush()

    def handle(self):
        if os.path.exists(os.path.join(STATE, "hold")):
            while self.rfile.read(1):
                pass
            return
        self.send("+OK stand-in ready")
        for raw in self.rfile:
            words = raw.decode("ascii", "replace").strip().split()
            verb = words[0].upper() if words else ""
            number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
            if verb in ("USER", "PASS", "NOOP", "RSET", "DELE"):
                self.send("+OK")
            elif verb == "STAT":
                self.send("+OK %d %d" % (len(MESSAGES), sum(map(len, MESSAGES))))
            elif verb in ("UIDL", "LIST") and number:
                value = "frame-uid-%d" % number if verb == "UIDL" else len(MESSAGES[number - 1])
                self.send("+OK %d %s" % (number, value))
            elif verb in ("UIDL", "LIST"):
                self.send("+OK")
                self.send_multi([
                    ("%d %s" % (i + 1, "frame-uid-%d" % (i + 1) if verb == "UIDL" else len(m)))
                    .encode("ascii") for i, m in enumerate(MESSAGES)])
            elif verb in ("TOP", "RETR") and 1 <= number <= len(MESSAGES):
                self.send("+OK")
                self.send_multi(MESSAGES[number - 1].rstrip(b"\r\n").split(b"\r\n"))
            elif verb == "QUIT":
                self.send("+OK bye")
                return
            else:
                self.send("-ERR unknown")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


with Server(("127.0.0.1", 0), Session) as server:
    with open(os.path.join(STATE, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(STATE, "port.tmp"), os.path.join(STATE, "port"))
    server.serve_forever()
