#!/usr/bin/env python3
"""Writes the seed corpus of the web archive fuzz target (fuzz/corpus/fuzz_web_archive/).

Each seed is the target's 4-byte prefix (mode, position, piece size) and a small archive:
the records are written here; the target compresses them itself for the gzip modes.
Usage: tools/make_web_archive_seeds.py
"""
import gzip
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "fuzz", "corpus", "fuzz_web_archive")


def record(kind, block, uri="http://example.test/a", version=b"WARC/1.1", length=None, extra=b""):
    head = version + b"\r\n"
    if kind:
        head += b"WARC-Type: " + kind + b"\r\n"
    head += b"WARC-Record-ID: <urn:uuid:1>\r\nWARC-Date: 2024-01-01T00:00:00Z\r\n"
    head += b"WARC-Target-URI: " + uri.encode() + b"\r\n" + extra
    head += b"Content-Length: %d\r\n\r\n" % (len(block) if length is None else length)
    return head + block + b"\r\n\r\n"


def http(status, headers, body):
    return b"HTTP/1.1 " + status + b"\r\n" + headers + b"\r\n" + body


PAGE = record(b"response", http(b"200 OK", b"Content-Type: text/html; charset=utf-8\r\n", b"<p>one</p>"))
CHUNKED = record(b"response", http(b"200 OK", b"Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n",
                                   b"4\r\n<p>x\r\n4\r\n</p>\r\n0\r\n\r\n"))
GZIPPED = record(b"response", http(b"200 OK", b"Content-Type: text/html\r\nContent-Encoding: gzip\r\n",
                                   gzip.compress(b"<p>zipped</p>", mtime=0)))
RESOURCE = record(b"resource", b"<!DOCTYPE html><p>r</p>", uri="<http://example.test/old>",
                  version=b"WARC/1.0", extra=b"Content-Type: text/html\r\n")
SKIPPED = (record(b"warcinfo", b"software: x\r\n") + record(b"request", b"GET / HTTP/1.1\r\n\r\n") +
           record(b"response", http(b"404 Not Found", b"Content-Type: text/html\r\n", b"<p>gone</p>")) +
           record(b"response", http(b"200 OK", b"", b"plain")))

SEEDS = {
    "plain": (0, 0, 0, PAGE + RESOURCE),
    "skipped": (0, 0, 7, SKIPPED + PAGE),
    "payloads": (0, 0, 3, CHUNKED + GZIPPED),
    "garbage": (0, 0, 1, PAGE + b"junk\r\n" + RESOURCE),
    "long_length": (0, 0, 0, PAGE + record(b"response", b"HTTP/1.1 200 OK\r\n\r\n<p>", length=400)),
    "no_type": (0, 0, 5, record(b"", b"<p>") + PAGE),
    "over_limit": (0, 0, 64, record(b"resource", b"<p>" + b"x" * 5000) + PAGE),
    "one_member": (1, 0, 9, PAGE + CHUNKED + SKIPPED),
    "members": (2, 0, 2, PAGE + GZIPPED + RESOURCE),
    "members_garbage": (3, 0, 0, PAGE + b"junk" + RESOURCE),
    "flipped_member": (2 | 4, 40, 0, PAGE + RESOURCE + PAGE),
    "cut_member": (2 | 8, 200, 0, PAGE + RESOURCE),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (mode, position, piece, archive) in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as seed:
            seed.write(bytes([mode, position & 0xFF, position >> 8, piece]) + archive)


if __name__ == "__main__":
    main()
