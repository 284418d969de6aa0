#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for tests and benchmarks.

Usage: https_server.py STATE_DIR [PORT]

At start it makes a throwaway CA (STATE_DIR/ca.pem) and a server certificate for 127.0.0.1 signed
by it, binds PORT (a free port when it is absent or 0) and prints "READY <port>" on standard output once it accepts connections.
It exits at once on SIGTERM.

Responses come from STATE_DIR/routes.json, read afresh for every request (replace it atomically):
an object keyed by path (query included when one is sent), each value an object with
  status          HTTP status (default 200)
  headers         list of [name, value] pairs
  body_hex        the body, hex-encoded, or
  body_file       a file whose contents are the body
  content_length  "auto" (default: the body's size), "none" (no header; the connection closes
                  after the body) or a number announced whatever the body's size (a larger one
                  closes the connection once the body is sent)
  chunk_size, chunk_delay   send the body in pieces of chunk_size bytes, sleeping chunk_delay
                  seconds before each
  stall_after     send this many body bytes, then nothing more until the server stops
Paths without a route get 404 with an empty body.

Every request is appended, once fully read and before it is answered, to STATE_DIR/requests.jsonl
as {"method", "path", "headers": [[name, value]...], "body_hex"}.
"""

import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

if len(sys.argv) not in (2, 3):
    sys.exit("usage: https_server.py STATE_DIR [PORT]")
STATE = sys.argv[1]
PORT = int(sys.argv[2]) if len(sys.argv) == 3 else 0
STALLED = threading.Event()  # never set: stalled connections wait until the process ends
LOG_LOCK = threading.Lock()
FILE_PIECE = 1 << 20


def make_certificates():
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=STATE,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Zephrane Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(STATE, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self):
        body = self.read_body()
        with LOG_LOCK, open(os.path.join(STATE, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()],
                                  "body_hex": body.hex()}) + "\n")
        with open(os.path.join(STATE, "routes.json")) as routes:
            route = json.load(routes).get(self.path, {"status": 404})

        path = route.get("body_file")
        size = os.path.getsize(path) if path else len(bytes.fromhex(route.get("body_hex", "")))
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        length = route.get("content_length", "auto")
        if length == "none" or (length != "auto" and length > size):
            self.close_connection = True
            self.send_header("Connection", "close")
        if length != "none":
            self.send_header("Content-Length", str(size if length == "auto" else length))
        self.end_headers()
        if self.command != "HEAD":
            self.send_body(route, path)

    def send_body(self, route, path):
        stall_after = route.get("stall_after")
        chunk_size = route.get("chunk_size") or FILE_PIECE
        delay = route.get("chunk_delay", 0)
        sent = 0
        source = open(path, "rb") if path else None
        data = None if path else bytes.fromhex(route.get("body_hex", ""))
        try:
            while True:
                want = chunk_size if stall_after is None else min(chunk_size, stall_after - sent)
                piece = source.read(want) if source else data[sent:sent + want]
                if not piece:
                    break
                if delay:
                    time.sleep(delay)
                self.wfile.write(piece)
                sent += len(piece)
        finally:
            if source:
                source.close()
        if stall_after is not None:
            STALLED.wait()
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = answer


def main():
    make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(STATE, "server.pem"), os.path.join(STATE, "server.key"))
    routes = os.path.join(STATE, "routes.json")
    if not os.path.exists(routes):
        with open(routes, "w") as empty:
            empty.write("{}")

    server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    server.daemon_threads = True
    # The handshake runs in each connection's own thread, so a client that stalls it holds up
    # nobody else.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    server.handle_error = lambda request, address: None

    # Nothing is left to save: every request was logged when it arrived.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    print("READY", server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
