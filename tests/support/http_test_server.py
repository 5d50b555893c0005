#!/usr/bin/env python3
"""A small HTTP or HTTPS server on 127.0.0.1 for the tests of the HTTP client,
the report upload and the online look-ups.

It prints the port it listens on as its first line and serves until it is
killed. Every request it receives is appended to --record as one JSON line:
{"method", "path", "headers": [[name, value], ...], "body"} (the body as
ISO-8859-1 text, so every byte survives).

Modes:
  answer    status --status (default 200) with --body (default "OK")
  status    status --status with an empty body
  close     reads the request, then closes the connection without a word
  hang      reads the request, then never answers (the client must time out)
  large     status 200 with --size bytes of "x"
  redirect  status 302 (or --status) to --location
With --cert and --key it speaks HTTPS with that certificate.
"""
import argparse
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="answer",
                        choices=["answer", "status", "close", "hang", "large", "redirect"])
    parser.add_argument("--status", type=int)
    parser.add_argument("--body", default="OK")
    parser.add_argument("--size", type=int, default=1 << 21)
    parser.add_argument("--location", default="http://127.0.0.1:9/elsewhere")
    parser.add_argument("--record")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def record(self, body):
            if not args.record:
                return
            entry = {"method": self.command, "path": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body": body.decode("latin-1")}
            with lock, open(args.record, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry) + "\n")

        def answer(self, status, body, extra=()):
            self.send_response(status)
            for name, value in extra:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            self.record(body)
            mode = args.mode
            if mode == "close":
                self.close_connection = True
                return
            if mode == "hang":
                time.sleep(3600)
                return
            if mode == "answer":
                self.answer(args.status or 200, args.body.encode("utf-8"))
            elif mode == "status":
                self.answer(args.status or 500, b"")
            elif mode == "large":
                self.answer(200, b"x" * args.size)
            elif mode == "redirect":
                self.answer(args.status or 302, b"moved", [("Location", args.location)])

        do_GET = handle_any
        do_POST = handle_any

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
