#!/usr/bin/env python3
"""Checks a web archive written by scrap-extract --warc, with Python's own gzip, hashlib and
base64 (comparison only): every record read as gzip member after member, its head and its
Content-Length, its WARC-Block-Digest over the block and its WARC-Payload-Digest over the HTTP
body without its chunked transfer coding, and each request naming its response and back.
Usage: tools/check_warc.py FILE.warc.gz; prints the records' types and counts, exits 1 with the
first fault."""
import base64
import gzip
import hashlib
import sys


def sha1_label(data):
    return "sha1:" + base64.b32encode(hashlib.sha1(data).digest()).decode()


def http_payload(message):
    head_end = message.find(b"\r\n\r\n")
    if head_end < 0:
        return b""
    head, body = message[:head_end], message[head_end + 4:]
    chunked = any(line.lower().startswith(b"transfer-encoding:") and b"chunked" in line.lower()
                  for line in head.split(b"\r\n")[1:])
    if not chunked:
        return body
    joined = b""
    while True:
        size_end = body.index(b"\r\n")
        size = int(body[:size_end].split(b";")[0], 16)
        if size == 0:
            return joined
        joined += body[size_end + 2:size_end + 2 + size]
        body = body[size_end + 2 + size + 2:]


def records(data):
    at = 0
    while at < len(data):
        head_end = data.index(b"\r\n\r\n", at)
        lines = data[at:head_end].decode("utf-8").split("\r\n")
        if lines[0] != "WARC/1.1":
            raise ValueError(f"record at {at}: version line {lines[0]!r}")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            fields[name] = value
        length = int(fields["Content-Length"])
        block = data[head_end + 4:head_end + 4 + length]
        if len(block) != length or data[head_end + 4 + length:head_end + 8 + length] != b"\r\n\r\n":
            raise ValueError(f"record at {at}: block not {length} bytes then CRLF CRLF")
        yield fields, block
        at = head_end + 8 + length


def main():
    with gzip.open(sys.argv[1], "rb") as archive:
        data = archive.read()
    counts = {}
    ids = {}
    pairs = []
    for fields, block in records(data):
        kind = fields["WARC-Type"]
        counts[kind] = counts.get(kind, 0) + 1
        ids[fields["WARC-Record-ID"]] = kind
        if kind == "warcinfo":
            continue
        for name in ("WARC-Target-URI", "WARC-Date", "WARC-IP-Address", "WARC-Concurrent-To"):
            if name not in fields:
                raise ValueError(f"{kind} {fields['WARC-Record-ID']}: no {name}")
        if fields["WARC-Block-Digest"] != sha1_label(block):
            raise ValueError(f"{kind} {fields['WARC-Record-ID']}: block digest")
        if fields["WARC-Payload-Digest"] != sha1_label(http_payload(block)):
            raise ValueError(f"{kind} {fields['WARC-Record-ID']}: payload digest")
        pairs.append((fields["WARC-Record-ID"], fields["WARC-Concurrent-To"], kind))
    for record, other, kind in pairs:
        wanted = "response" if kind == "request" else "request"
        if ids.get(other) != wanted:
            raise ValueError(f"{kind} {record}: concurrent to no {wanted}")
    print(" ".join(f"{kind} {counts[kind]}" for kind in sorted(counts)))


if __name__ == "__main__":
    try:
        main()
    except (ValueError, KeyError) as fault:
        print(f"check_warc: {fault}", file=sys.stderr)
        sys.exit(1)
