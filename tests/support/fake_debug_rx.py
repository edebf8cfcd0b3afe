#!/usr/bin/env python3
"""A local HTTPS stand-in for the maker's debug-log endpoint ("/debug/rx").

Every POST is recorded (one JSON line per request in --record: method, path,
query, content_type, body_hex) and answered with --status and --body after
--delay seconds; --stall never answers. TLS with --cert/--key.
Prints "PORT <n>" once listening. Standard library only.
"""
import argparse
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body", default="OK\n")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--stall", action="store_true")
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            url = urllib.parse.urlsplit(self.path)
            with lock, open(args.record, "a") as out:
                out.write(json.dumps({"method": "POST", "path": url.path, "query": url.query,
                                      "content_type": self.headers.get("Content-Type", ""),
                                      "body_hex": body.hex()}) + "\n")
            if args.stall:
                time.sleep(3600)
                return
            if args.delay > 0:
                time.sleep(args.delay)
            reply = args.body.encode("utf-8")
            self.send_response(args.status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
