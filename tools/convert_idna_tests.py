#!/usr/bin/env python3
"""Writes tests/data/url-tests/IdnaTestV2.json from Unicode's IdnaTestV2.txt
(tools/data/unicode), converted as web-platform-tests converts it for the URL Standard's domain
to ASCII: the source (column 1) and its nontransitional ToASCII (column 4, else the ToUnicode
form of column 2, else the source), null when the statuses (column 5, else column 3) hold an
error the URL Standard's flags check.

- Ignored statuses, as the URL Standard turns their checks off: A4_1 and A4_2 (VerifyDnsLength),
  V2 and V3 (CheckHyphens), U1 (UseSTD3ASCIIRules); they stay in the comment as "(ignored)".
- Left out: sources whose last label is ASCII digits (the URL parser reads them as IPv4), cases
  with a U1 status (UseSTD3ASCIIRules changes their outcome), and cases failing a bidi rule
  (B1 to B6).

Run by hand after the data changes; the output is committed.
Usage: tools/convert_idna_tests.py [input] [output]
"""

import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
IGNORED = ["A4_1", "A4_2", "U1", "V2", "V3"]
BIDI = ["B1", "B2", "B3", "B4", "B5", "B6"]


def ends_in_a_number(source: str) -> bool:
    labels = re.split("[\u002e\uff0e\u3002\uff61]", source)
    if labels[-1] == "":
        if len(labels) == 1:
            return False
        labels.pop()
    return labels[-1].isascii() and labels[-1].isdigit()


def unescape(column: str) -> str:
    # The file writes the empty string as "" and other code points as \uXXXX.
    return "" if column == '""' else json.loads('"' + column + '"')


def convert(lines):
    cases = [
        "Converted from Unicode's IdnaTestV2.txt by tools/convert_idna_tests.py.",
        "Left out: IPv4-like sources, U1 cases, bidi failures.",
    ]
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("#") or line.strip() == "":
            continue
        columns = [c.strip() for c in line.split("#", 1)[0].split(";")]
        source, to_unicode, unicode_status, to_ascii, ascii_status = (
            [unescape(c) for c in columns[:5]])
        if ends_in_a_number(source):
            continue
        to_unicode = to_unicode or source
        to_ascii = to_ascii or to_unicode
        status = ascii_status or unicode_status
        statuses = [s.strip() for s in status[1:-1].split(",")] if status else []
        if "U1" in statuses:
            continue
        ignored = [s for s in statuses if s in IGNORED]
        statuses = [s for s in statuses if s not in IGNORED]
        if any(s in BIDI for s in statuses):
            continue
        case = {"input": source, "output": None if statuses else to_ascii}
        comment = "; ".join(statuses + [s + " (ignored)" for s in ignored])
        if comment:
            case["comment"] = comment
        cases.append(case)
    return cases


def main():
    source = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "tools/data/unicode/IdnaTestV2.txt"
    target = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "tests/data/url-tests/IdnaTestV2.json"
    cases = convert(source.read_text(encoding="utf-8").splitlines(True))
    target.write_text(json.dumps(cases, sort_keys=True, indent=2, separators=(",", ": ")) + "\n")


main()
