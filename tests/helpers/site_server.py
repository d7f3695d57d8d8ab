#!/usr/bin/env python3
"""A loopback site of several hosts, for tests of crawls.

Usage: site_server.py --site FILE --log FILE [--lifetime SECONDS]

The site is JSON: {"hosts": [HOST, ...]}, each HOST a listening port on 127.0.0.1 and an object
mapping a path (with its query, as the request target gives it) to a response or a list of
responses: the n-th request of the path gets the n-th, the last one repeated. A path not mapped
is answered 404. A response is an object:

  "status"       the status code; default 200
  "headers"      a list of [NAME, VALUE]; Content-Length is added
  "body"         text; each character U+0000..U+00FF is one byte
  "body_base64"  bytes, base64 (in place of "body")
  "delay_ms"     wait this long before answering
  "requires_cookie"  text the request's Cookie header must hold; without it the answer is
                 403 "no session"

In headers and bodies, {{port N}} becomes the port of host N, and in bodies {{path}} the
request's target. A target ending in "*" answers every target it is a prefix of (that none
names exactly).

The first line on standard output is the ports, in host order, separated by spaces; it is
written once every host accepts connections. The server ends itself after --lifetime seconds
(status 3), so that a forgotten server never outlives its test for long.

The log gets one line per event, flushed at once, T being time.monotonic_ns():
  open H C T           connection C (counted from 0 over all hosts) to host H was accepted
  request H C T TARGET a request for TARGET arrived on it
  respond H C T        its response is about to be sent
  close H C T          it ended
"""

import argparse
import base64
import json
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_MARK = re.compile(rb"\{\{port (\d+)\}\}")


class Log:
    def __init__(self, path):
        self._file = open(path, "ab", buffering=0)
        self._lock = threading.Lock()
        self._connections = 0

    def next_connection(self):
        with self._lock:
            number = self._connections
            self._connections += 1
            return number

    def write(self, *fields):
        line = " ".join(str(field) for field in fields) + "\n"
        with self._lock:
            self._file.write(line.encode("latin-1"))


def make_handler(host, routes, counts, lock, log, ports):
    def fill(data):
        return PORT_MARK.sub(lambda m: str(ports[int(m.group(1))]).encode("ascii"), data)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            self.number = log.next_connection()
            log.write("open", host, self.number, time.monotonic_ns())

        def finish(self):
            try:
                super().finish()
            finally:
                log.write("close", host, self.number, time.monotonic_ns())

        def log_message(self, *args):
            pass

        def handle(self):
            try:
                super().handle()
            except (ConnectionResetError, BrokenPipeError):
                pass  # the client closed mid-exchange, as a fetch stopping a long body does

        def do_GET(self):
            log.write("request", host, self.number, time.monotonic_ns(), self.path)
            with lock:
                answers = routes.get(self.path)
                if answers is None:
                    # A target ending in "*" answers every target it is a prefix of.
                    for target, routed in routes.items():
                        if target.endswith("*") and self.path.startswith(target[:-1]):
                            answers = routed
                            break
                count = counts.get(self.path, 0)
                counts[self.path] = count + 1
            if answers is None:
                answer = {"status": 404, "body": "not found"}
            elif isinstance(answers, list):
                answer = answers[min(count, len(answers) - 1)]
            else:
                answer = answers
            needed = answer.get("requires_cookie")
            if needed and needed not in (self.headers.get("Cookie") or ""):
                answer = {"status": 403, "body": "no session"}
            if answer.get("delay_ms"):
                time.sleep(answer["delay_ms"] / 1000)
            if "body_base64" in answer:
                body = base64.b64decode(answer["body_base64"])
            else:
                body = answer.get("body", "").encode("latin-1")
            body = fill(body).replace(b"{{path}}", self.path.encode("latin-1"))
            log.write("respond", host, self.number, time.monotonic_ns())
            self.send_response_only(answer.get("status", 200))
            for name, value in answer.get("headers", []):
                self.send_header(name, fill(value.encode("latin-1")).decode("latin-1"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    with open(args.site, encoding="utf-8") as file:
        site = json.load(file)
    log = Log(args.log)
    servers = []
    for _ in site["hosts"]:
        server = ThreadingHTTPServer(("127.0.0.1", 0), BaseHTTPRequestHandler)
        server.daemon_threads = True
        servers.append(server)
    ports = [server.server_address[1] for server in servers]
    for number, (server, routes) in enumerate(zip(servers, site["hosts"])):
        server.RequestHandlerClass = make_handler(number, routes, {}, threading.Lock(), log,
                                                  ports)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(" ".join(str(port) for port in ports) + "\n")
    sys.stdout.flush()
    time.sleep(args.lifetime)
    sys.exit(3)


if __name__ == "__main__":
    main()
