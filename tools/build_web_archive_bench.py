#!/usr/bin/env python3
"""Builds the archives of the web archive benchmark from real pages: every HTML page of
Debian's python3-doc (/usr/share/doc/python3/html), COPIES times, each copy under its own
WARC-Target-URI, as response records (with a warcinfo record first) into DIR/pages.warc, and
the same records as one gzip member each into DIR/pages.warc.gz. Prints the sizes and the
largest record. Archives already built with as many copies (DIR/copies says) are kept. Nothing
it writes is committed (DIR is a build folder).
Usage: tools/build_web_archive_bench.py DIR [COPIES]
"""
import os
import sys
import zlib

SOURCE = "/usr/share/doc/python3/html"


def record(kind, uri, number, block, content_type):
    head = (
        "WARC/1.1\r\n"
        f"WARC-Type: {kind}\r\n"
        f"WARC-Record-ID: <urn:uuid:00000000-0000-4000-8000-{number:012d}>\r\n"
        "WARC-Date: 2024-01-01T00:00:00Z\r\n"
        + (f"WARC-Target-URI: {uri}\r\n" if uri else "")
        + f"Content-Type: {content_type}\r\n"
        f"Content-Length: {len(block)}\r\n\r\n"
    ).encode()
    return head + block + b"\r\n\r\n"


def gzip_member(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    os.makedirs(out_dir, exist_ok=True)
    plain_path = os.path.join(out_dir, "pages.warc")
    gzip_path = os.path.join(out_dir, "pages.warc.gz")
    stamp_path = os.path.join(out_dir, "copies")
    if os.path.isfile(plain_path) and os.path.isfile(gzip_path) and os.path.isfile(stamp_path):
        with open(stamp_path) as stamp:
            if stamp.read().strip() == str(copies):
                print(f"{out_dir}: the archives of {copies} copies are built already")
                return
    pages = []
    for root, _, files in os.walk(SOURCE, followlinks=True):
        for name in sorted(files):
            if name.endswith(".html"):
                path = os.path.join(root, name)
                with open(path, "rb") as page:
                    pages.append((os.path.relpath(path, SOURCE), page.read()))
    pages.sort()
    if not pages:
        sys.exit(f"no pages under {SOURCE}: install python3-doc")
    largest = 0
    number = 0
    with open(plain_path + ".part", "wb") as plain, open(gzip_path + ".part", "wb") as packed:
        info = record("warcinfo", None, number, b"software: build_web_archive_bench.py\r\n",
                      "application/warc-fields")
        plain.write(info)
        packed.write(gzip_member(info))
        for copy in range(copies):
            for relative, body in pages:
                number += 1
                head = (f"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                        f"Content-Length: {len(body)}\r\n\r\n").encode()
                data = record("response", f"https://docs.example/{copy}/{relative}", number,
                              head + body, "application/http; msgtype=response")
                largest = max(largest, len(data))
                plain.write(data)
                packed.write(gzip_member(data))
    os.replace(plain_path + ".part", plain_path)
    os.replace(gzip_path + ".part", gzip_path)
    with open(stamp_path, "w") as stamp:
        stamp.write(f"{copies}\n")
    print(f"{plain_path}: {os.path.getsize(plain_path)} bytes, {number} pages")
    print(f"{gzip_path}: {os.path.getsize(gzip_path)} bytes")
    print(f"largest record: {largest} bytes")


if __name__ == "__main__":
    main()
