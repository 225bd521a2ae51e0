#!/usr/bin/env python3
"""Loopback HTTPS server for the web-client tests.

Listens on 127.0.0.1 at a free port and prints "PORT <n>" once it accepts connections.
Every request is appended to the log file as one JSON line (method, path, version, headers,
body in base64, and the body parsed as a form) before it is answered, so a test sees it as soon
as its client call returns. Replies are scripted per path by the routes file, re-read for every
request: {"/path": {"status": 200, "body": "...", "delay": 0.0, "cookie": "a=b", "location": "..."}}.
A path with a query matches its route first, then the route of the bare path; unknown paths
answer 200 "OK".
"""

import argparse
import base64
import http.server
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--tls", choices=["default", "tls11", "tls13"], default="default")
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    return parser.parse_args()


ARGS = parse_args()
LOG_LOCK = threading.Lock()


def load_routes():
    try:
        with open(ARGS.routes, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def record(self, body):
        form = []
        try:
            form = urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True)
        except (UnicodeDecodeError, ValueError):
            pass
        entry = {
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode("ascii"),
            "form": [[k, v] for k, v in form],
        }
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        routes = load_routes()
        route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0]) or {}
        delay = float(route.get("delay", 0))
        if delay > 0:
            time.sleep(delay)
        payload = route.get("body", "OK").encode("utf-8")
        self.send_response(int(route.get("status", 200)))
        if route.get("cookie"):
            self.send_header("Set-Cookie", route["cookie"])
        if route.get("location"):
            self.send_header("Location", route["location"])
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = answer
    do_POST = answer
    do_HEAD = answer


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Refused handshakes and clients that give up are part of the tests, not failures.
        pass


def make_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    if ARGS.tls == "tls11":
        # Only possible with the security level lowered, which is the point: a server that still
        # speaks an outdated protocol.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1_1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    elif ARGS.tls == "tls13":
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    else:
        context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context


def main():
    server = Server(("127.0.0.1", 0), Handler)
    # The handshake runs in the request's own thread, so a client that stalls blocks nobody.
    server.socket = make_context().wrap_socket(
        server.socket, server_side=True, do_handshake_on_connect=False)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    print("PORT", server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
