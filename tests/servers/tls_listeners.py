#!/usr/bin/env python3
"""Direct-TLS listeners on 127.0.0.1 with chosen certificates, for the certificate checks.

usage: tls_listeners.py PIDFILE PORT:CERT:KEY:MODE ...
  greet  after the handshake send "+OK velmo test listener", answer each line with "+OK"
         and end TLS (close_notify) and the connection after "QUIT"
  askcert  as greet, but the server asks for a client certificate (optional)
  burst  TLS 1.2 only; the end of the handshake and two records ("+OK first record",
         "+OK second record") leave in one send, so that the client sees them together
  courier  as greet, "STAT" answered "+OK 0 0"; after "QUIT" it sends "+OK bye" and its
         close_notify and then waits (as Courier's TLS layer does) for the client's own
         close_notify before it closes TCP; each connection appends "FIRST-LINE: notify" (the
         client's close_notify came) or "FIRST-LINE: none" to courier.log beside PIDFILE
  imap   a scripted IMAP server for the push watcher: greeting, CAPABILITY with IDLE, any
         LOGIN, EXAMINE of an empty folder; the LOGIN user chooses what IDLE gets: "refuse"
         (NO), "bye" (accepted, then BYE and close), "preflood" (10,001 untagged lines before
         the continuation), "flood" (accepted, 100,000 untagged lines, then "* 1 EXISTS"),
         anything else (accepted, then silence)
"""
import os
import signal
import socket
import ssl
import sys
import threading

GREETING = b"+OK velmo test listener\r\n"


def serve_greet(conn, context):
    with context.wrap_socket(conn, server_side=True) as tls:
        tls.sendall(GREETING)
        buffered = b""
        while True:
            data = tls.recv(4096)
            if not data:
                return
            buffered += data
            while b"\r\n" in buffered:
                line, buffered = buffered.split(b"\r\n", 1)
                if line.upper() == b"QUIT":
                    tls.sendall(b"+OK bye\r\n")
                    # Ends TLS with close_notify before the TCP close, without waiting long for
                    # the client's own close_notify.
                    tls.settimeout(0.5)
                    try:
                        tls.unwrap()
                    except (OSError, ssl.SSLError):
                        pass
                    return
                tls.sendall(b"+OK\r\n")


def serve_courier(conn, context, log):
    first = None
    outcome = "none"
    with context.wrap_socket(conn, server_side=True) as tls:
        tls.sendall(GREETING)
        buffered = b""
        try:
            while True:
                data = tls.recv(4096)
                if not data:
                    return
                buffered += data
                while b"\r\n" in buffered:
                    line, buffered = buffered.split(b"\r\n", 1)
                    if first is None:
                        first = line.decode("ascii", "replace")
                    command = line.upper()
                    if command == b"QUIT":
                        tls.sendall(b"+OK bye\r\n")
                        tls.settimeout(20)
                        try:
                            tls.unwrap()
                            outcome = "notify"
                        except (OSError, ssl.SSLError):
                            pass
                        return
                    tls.sendall(b"+OK 0 0\r\n" if command == b"STAT" else b"+OK\r\n")
        finally:
            with open(log, "a") as f:
                f.write("%s: %s\n" % (first, outcome))


def serve_burst(conn, context):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            pending = outgoing.read()
            if pending:
                conn.sendall(pending)
            data = conn.recv(65536)
            if not data:
                return
            incoming.write(data)
    tls.write(b"+OK first record\r\n")
    tls.write(b"+OK second record\r\n")
    conn.sendall(outgoing.read())
    # Keep the connection until the client has read and closed it.
    conn.settimeout(30)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def serve_imap(conn, context):
    tls = context.wrap_socket(conn, server_side=True)
    reader = tls.makefile("rb")
    tls.sendall(b"* OK [CAPABILITY IMAP4rev1 IDLE] scripted\r\n")
    user = ""
    while True:
        line = reader.readline()
        if not line:
            return
        words = line.decode("ascii", "replace").split()
        if len(words) < 2:
            continue
        tag, command = words[0], words[1].upper()
        if command == "CAPABILITY":
            tls.sendall(b"* CAPABILITY IMAP4rev1 IDLE\r\n" + tag.encode() + b" OK done\r\n")
        elif command == "LOGIN":
            user = words[2].strip('"') if len(words) > 2 else ""
            tls.sendall(tag.encode() + b" OK logged in\r\n")
        elif command in ("EXAMINE", "SELECT"):
            tls.sendall(b"* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 1] n\r\n" +
                        tag.encode() + b" OK [READ-ONLY] done\r\n")
        elif command == "IDLE":
            if user == "refuse":
                tls.sendall(tag.encode() + b" NO idle refused\r\n")
            elif user == "preflood":
                tls.sendall(b"* OK still here\r\n" * 10001 + b"+ idling\r\n")
            else:
                tls.sendall(b"+ idling\r\n")
                if user == "bye":
                    tls.sendall(b"* BYE going away\r\n")
                    return
                if user == "flood":
                    tls.sendall(b"* OK flood\r\n" * 100000 + b"* 1 EXISTS\r\n")
        elif command == "DONE" or tag.upper() == "DONE":
            continue
        elif command == "LOGOUT":
            tls.sendall(b"* BYE bye\r\n" + tag.encode() + b" OK done\r\n")
            return
        else:
            tls.sendall(tag.encode() + b" BAD unknown\r\n")


def handle(conn, context, mode, log):
    try:
        conn.settimeout(60)
        if mode == "burst":
            serve_burst(conn, context)
        elif mode == "courier":
            serve_courier(conn, context, log)
        elif mode == "imap":
            serve_imap(conn, context)
        else:
            serve_greet(conn, context)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def listen(port, cert, key, mode, log):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if mode == "askcert":
        context.verify_mode = ssl.CERT_OPTIONAL
        context.load_verify_locations(os.path.join(os.path.dirname(cert), "ca.pem"))
    if mode == "burst":
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.options |= ssl.OP_NO_TICKET
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)

    def loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=handle, args=(conn, context, mode, log), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def main():
    pidfile = sys.argv[1]
    for listener in sys.argv[2:]:
        port, cert, key, mode = listener.split(":")
        listen(int(port), cert, key, mode, os.path.join(os.path.dirname(pidfile), "courier.log"))
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.pause() if hasattr(signal, "pause") else threading.Event().wait()


if __name__ == "__main__":
    main()
