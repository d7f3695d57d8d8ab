#!/usr/bin/env python3
"""A loopback server that replays a script, for tests of HTTP clients.

Usage: scripted_server.py --script FILE --log FILE [--host 127.0.0.1] [--port 0]
                          [--cert FILE --key FILE] [--lifetime SECONDS]

The first line on standard output is the port listened on (useful with --port 0); it is written
once the server accepts connections.

The script is JSON: a list of connections (or {"connections": [...]}). The n-th accepted
connection follows the n-th entry, a list of exchanges. Each exchange is an object:

  "expect"      read one request head (up to and including the blank line) first; default true
  "send"        text to send; each character U+0000..U+00FF is one byte
  "send_base64" bytes to send, base64 (sent after "send"); in both, {{port}} becomes the port
                listened on, so a response can point back at this server
  "repeat"      {"text": T, "count": N}: T sent N times after the above (large bodies)
  "delay_ms"    wait this long before sending
  "trickle_ms"  send one byte at a time, waiting this long after each byte
  "then"        after sending: "keep" (default; go on), "close" (close the connection),
                "reset" (close with SO_LINGER 0, so the peer sees a reset), "hold" (keep the
                connection open, reading nothing more, until the server is killed), "drop"
                (close the connection without a TLS close notify; on plain TCP like "close")

After the last exchange of a connection (when it ended with "keep") the server reads until the
peer closes, logging anything more that arrives. Connections beyond the script are closed at once.
The server exits with status 0 once every scripted connection is done; it exits with status 3
when --lifetime runs out first, so a forgotten server never outlives its test for long.

The log gets one line per event, flushed at once; bytes are base64 (possibly empty):
  accept C          connection C (counted from 0) was accepted
  request C B64     a complete request head arrived on connection C (logged before the answer)
  extra C B64       bytes after the last exchange, or before the peer closed in mid-request
  eof C             the peer closed connection C
  error C B64       connection C ended by an error (text of the error)
  unscripted C      a connection beyond the script, closed at once
"""

import argparse
import base64
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

HEAD_END = b"\r\n\r\n"
PORT_MARK = b"{{port}}"


class Log:
    def __init__(self, path):
        self._file = open(path, "ab", buffering=0)
        self._lock = threading.Lock()

    def write(self, event, connection, data=None):
        line = f"{event} {connection}"
        if data is not None:
            line += " " + base64.b64encode(data).decode("ascii")
        with self._lock:
            self._file.write(line.encode("ascii") + b"\n")


def exchange_bytes(exchange, port):
    data = exchange.get("send", "").encode("latin-1")
    data += base64.b64decode(exchange.get("send_base64", ""))
    data = data.replace(PORT_MARK, str(port).encode("ascii"))
    repeat = exchange.get("repeat")
    if repeat:
        data += repeat["text"].encode("latin-1") * int(repeat["count"])
    return data


class ConnectionRunner:
    def __init__(self, sock, index, exchanges, log, tls_context, port):
        self.sock = sock
        self.port = port
        self.index = index
        self.exchanges = exchanges
        self.log = log
        self.tls_context = tls_context
        self.pending = b""

    def read_head(self):
        """Returns one request head, or None when the peer closed first."""
        while HEAD_END not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                if self.pending:
                    self.log.write("extra", self.index, self.pending)
                self.log.write("eof", self.index)
                return None
            self.pending += chunk
        end = self.pending.index(HEAD_END) + len(HEAD_END)
        head, self.pending = self.pending[:end], self.pending[end:]
        return head

    def send(self, data, trickle_ms):
        if trickle_ms is None:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(trickle_ms / 1000.0)

    def close(self):
        if self.tls_context is not None:
            # Send a close notify without waiting long for the peer's.
            try:
                self.sock.settimeout(2.0)
                self.sock = self.sock.unwrap()
            except (OSError, ValueError):
                pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def drop(self):
        # The TCP connection ends under the TLS session: no close notify is sent.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def drain(self):
        if self.pending:
            self.log.write("extra", self.index, self.pending)
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                self.log.write("eof", self.index)
                return
            self.log.write("extra", self.index, chunk)

    def run(self):
        try:
            if self.tls_context is not None:
                self.sock = self.tls_context.wrap_socket(self.sock, server_side=True)
            for exchange in self.exchanges:
                if exchange.get("expect", True):
                    head = self.read_head()
                    if head is None:
                        self.sock.close()
                        return
                    self.log.write("request", self.index, head)
                delay = exchange.get("delay_ms", 0)
                if delay:
                    time.sleep(delay / 1000.0)
                self.send(exchange_bytes(exchange, self.port), exchange.get("trickle_ms"))
                then = exchange.get("then", "keep")
                if then == "close":
                    self.close()
                    return
                if then == "reset":
                    self.reset()
                    return
                if then == "drop":
                    self.drop()
                    return
                if then == "hold":
                    threading.Event().wait()
            self.drain()
            self.close()
        except Exception as error:  # a test's peer may do anything; report it and go on
            self.log.write("error", self.index, repr(error).encode("utf-8", "replace"))
            try:
                self.sock.close()
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description="Replays a scripted HTTP exchange.")
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()

    with open(args.script, "r", encoding="utf-8") as script_file:
        script = json.load(script_file)
    connections = script["connections"] if isinstance(script, dict) else script

    tls_context = None
    if args.cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.cert, args.key or None)

    log = Log(args.log)
    family, kind, proto, _, address = socket.getaddrinfo(
        args.host, args.port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)[0]
    listener = socket.socket(family, kind, proto)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(address)
    listener.listen(16)
    listener.settimeout(0.05)
    port = listener.getsockname()[1]
    print(port, flush=True)

    deadline = time.monotonic() + args.lifetime
    threads = []
    accepted = 0
    while True:
        if time.monotonic() > deadline:
            os._exit(3)
        if accepted >= len(connections) and not any(t.is_alive() for t in threads):
            break
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        sock.settimeout(None)
        if accepted < len(connections):
            log.write("accept", accepted)
            runner = ConnectionRunner(sock, accepted, connections[accepted], log, tls_context,
                                      port)
            thread = threading.Thread(target=runner.run, daemon=True)
            thread.start()
            threads.append(thread)
        else:
            log.write("unscripted", accepted)
            sock.close()
        accepted += 1
    listener.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
