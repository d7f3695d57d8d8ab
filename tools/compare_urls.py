#!/usr/bin/env python3
"""Compares scrap-extract's link resolution with Node's URL on random hrefs and bases.

Comparison only: Node (the machine's `node`) is the oracle and is never linked into anything.
Hrefs and bases are drawn from pieces that exercise the URL Standard's corners (IPv4 numbers in
other forms, IPv6, international and invalid hosts, file drive letters, dot segments, backslashes,
percent-encoding, special and other schemes). For each base a page of <a href> elements is
written and read by `scrap-extract --base BASE --absolute --attr href --jsonl a PAGE`; Node's
`new URL(href, base)` gives the expected href, or, when it throws, the href as written (a link
that does not resolve is printed unchanged). Bases that `--base` refuses (Node fails on them, or
they have an opaque path) are left out.

Usage: tools/compare_urls.py [--scrap-extract PATH] [--pairs N] [--seed S] [--out FILE]
Prints the counts and writes every difference to FILE (default /tmp/url-differences.txt).
"""

import argparse
import html
import json
import pathlib
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

SCHEMES = ["http", "https", "HTTP", "ftp", "ws", "wss", "file", "FILE", "mailto", "javascript",
           "data", "foo", "sc"]
HOSTS = ["example.com", "EXAMPLE.com", "m\u00fcnchen.de", "\uff25\uff38\uff0ecom", "xn--a.com",
         "xn--mnchen-3ya.de", "0x7f.1", "127.0.0.1.", "999999999", "1.2.3", "0300.0250.0.1",
         "[0:0::1]", "[::ffff:192.168.0.1]", "[1:0:0:2::3:0]", "[::1.2.3.4]", "[fe80::1%25x]",
         "a%41b", "ex%2Eample", "a b", "a<b", "fa\u00df.de", "\u65e5\u672c\u8a9e.jp", "localhost",
         "", "xn--", "192.168.0.257", "0x100000000", "%zz", "a..b", "-a-.b", "\u0661.\u0662",
         "x.09", "1.0x", "\u200d.com", "ab\u00ad.c", "EX\u0130.com", "host:21", "u:p@h", "@h",
         "h\t", "a\\b"]
PORTS = ["", "", "", ":80", ":443", ":8080", ":", ":65536", ":0x50", ":21", ":0", ":00080"]
PATHS = ["", "/", "/a/b", "/a/../b", "/./x", "/%2e%2E/y", "/a b", "/\u00e9", "\\x\\y", "/C:/x",
         "/c|/x", "//x", "/a/./../..", "/%zz", "/\u00e9/%C3%A9", "/a;b=c", "/.%2e/z", "/x/..",
         "/`{}"]
QUERIES = ["", "", "?", "?q=\u00e9", "?a b", "?'\"<>", "?%zz", "?\u65e5", "?a=1&b=2", "?#"]
FRAGMENTS = ["", "", "#", "#f", "#\u00e9", "# x", "#`<>", "#a#b"]
RELATIVES = ["", "a", "a/b", "../x", "./", ".", "..", "?q", "#f", "/abs", "//h/x", "\\\\h\\x",
             "C:/x", "C|/x", "/C:/y", "c:", "../../../../z", "%2e%2e/w", "  spaced\t\n",
             "a:b", "http:rel", "https:x", "file:x", "file:/y", "file://h/z", "mailto:u@h",
             "javascript:alert(1)", "data:,a b ", "x:/./y/../z", "sc://\u00fc/p", "sc:\\x",
             "blob:https://h/u", "?\u00e9#\u00e9", "\u00e9", "/%"]
BASES = ["http://h/dir/f.html?x#y", "https://user:pw@h:8443/a/b", "file:///C:/dir/f.html",
         "file:///home/u/x.html", "file://server/share/x", "ftp://h/p/q", "ws://h/chat",
         "wss://h:443/", "sc://h/p/q", "http://[::1]:8080/", "http://127.0.0.1/a/",
         "http://xn--mnchen-3ya.de/", "file:///", "https://h/%E9/x"]


def absolute(rng):
    scheme = rng.choice(SCHEMES)
    if scheme.lower() in ("mailto", "javascript", "data"):
        return scheme + ":" + rng.choice(["x@y", "void(0)", ",a b", "text/plain,%zz", " a "])
    slashes = rng.choice(["//", "//", "//", "/", "", "///", "\\\\"])
    return (scheme + ":" + slashes + rng.choice(HOSTS) + rng.choice(PORTS) + rng.choice(PATHS)
            + rng.choice(QUERIES) + rng.choice(FRAGMENTS))


def href(rng):
    kind = rng.random()
    if kind < 0.45:
        return absolute(rng)
    if kind < 0.6:
        return "//" + rng.choice(HOSTS) + rng.choice(PORTS) + rng.choice(PATHS) + rng.choice(QUERIES)
    return rng.choice(RELATIVES) + rng.choice(QUERIES + [""] * 4) + rng.choice(FRAGMENTS + [""] * 4)


NODE_ORACLE = r"""
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const out = [];
for (const line of lines) {
  const [input, base] = JSON.parse(line);
  let result;
  try {
    const b = base === null ? undefined : new URL(base);
    result = {href: (b === undefined ? new URL(input) : new URL(input, b)).href,
              opaque: false};
    // An opaque path: nothing but the path after "scheme:", and it does not start with "/".
    if (b !== undefined && base === input) {
      result.opaque = !b.href.slice(b.protocol.length).startsWith('/');
    }
  } catch (e) {
    result = {failure: true};
  }
  out.push(JSON.stringify(result));
}
process.stdout.write(out.join('\n') + '\n');
"""


def node_results(pairs):
    text = "".join(json.dumps(pair) + "\n" for pair in pairs)
    done = subprocess.run(["node", "-e", NODE_ORACLE], input=text, capture_output=True,
                          text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def usable_bases(candidates):
    # A base --base takes: Node parses it and its path is not opaque.
    checks = node_results([[base, base] for base in candidates])
    return [b for b, c in zip(candidates, checks) if not c.get("failure") and not c["opaque"]]


def scrap_results(tool, base, hrefs, folder):
    page = pathlib.Path(folder) / "links.html"
    body = "".join('<a href="%s">%d</a>\n' % (html.escape(h, quote=True), i)
                   for i, h in enumerate(hrefs))
    page.write_text('<!doctype html><meta charset="utf-8">\n' + body, encoding="utf-8")
    done = subprocess.run([tool, "--base", base, "--jsonl", "--attr", "href", "a", str(page)],
                          capture_output=True, check=False)
    if done.returncode not in (0, 1):
        return None, done.stderr.decode("utf-8", "replace").strip()
    return [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()], ""



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scrap-extract", default=str(ROOT / "build/src/extract/scrap-extract"))
    parser.add_argument("--pairs", type=int, default=4000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="/tmp/url-differences.txt")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    bases = usable_bases(BASES + [absolute(rng) for _ in range(60)])
    per_base = max(1, args.pairs // len(bases))
    total = agree = 0
    differences = []
    with tempfile.TemporaryDirectory() as folder:
        for base in bases:
            # The HTML parser turns CR and NUL into other text: hrefs are drawn without them.
            hrefs = [href(rng) for _ in range(per_base)]
            expected = node_results([[h, base] for h in hrefs])
            got, error = scrap_results(args.scrap_extract, base, hrefs, folder)
            if got is None:
                # The base itself is read differently: every pair of it differs.
                total += len(hrefs)
                differences.append({"base": base, "scrap-extract": error})
                continue
            if len(got) != len(hrefs):
                sys.exit("scrap-extract printed %d values for %d links" % (len(got), len(hrefs)))
            for h, e, g in zip(hrefs, expected, got):
                total += 1
                want = h if e.get("failure") else e["href"]
                if g == want:
                    agree += 1
                else:
                    differences.append({"href": h, "base": base, "node": e.get("href", "failure"),
                                        "scrap-extract": g})
    pathlib.Path(args.out).write_text("".join(json.dumps(d, ensure_ascii=False) + "\n"
                                              for d in differences), encoding="utf-8")
    version = subprocess.run(["node", "-p", "process.version + ' ICU ' + process.versions.icu + "
                              "' Unicode ' + process.versions.unicode"],
                             capture_output=True, text=True).stdout.strip()
    print("node %s: %d of %d hrefs x bases agree (%d bases); differences in %s"
          % (version, agree, total, len(bases), args.out))


main()
