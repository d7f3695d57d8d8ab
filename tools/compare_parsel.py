#!/usr/bin/python3
"""Compares scrap-extract's pseudo-elements (::text, *::text, ::attr(NAME)) with parsel's
answers (Debian's python3-parsel, comparison only: apt-get install python3-parsel) on small
fixtures: the main selector's values, and fields' first value and every value on each item.
Usage: tools/compare_parsel.py SCRAP_EXTRACT; prints each difference and the totals, exits 1
when any."""
import json
import os
import subprocess
import sys
import tempfile

from parsel import Selector

PAGES = {
    "mixed": '<div class=q>lead <b>bold</b> tail<p>para</p></div><div class=q>two</div>',
    "nested": '<ul><li>a<ul><li>b</li></ul>c</li><li>  </li></ul>',
    "attributes": '<a href="/x">X</a><a>no</a><a href="">empty</a>',
    "table": '<table><tr><td>1</td><td>2<i>i</i></td></tr></table>',
}
SELECTORS = ["div.q::text", "div.q *::text", "li::text", "ul *::text", "a::attr(href)",
             "td::text", "td *::text", "b::text", "::text", "*::text"]
FIELDS = ["::text", "*::text", "b::text", "b *::text", "::attr(class)", "i::text"]
ITEMS = ["div", "li", "td", "a"]


def ours(tool, arguments, path):
    out = subprocess.run([tool, *arguments, path], capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def main():
    tool = sys.argv[1]
    differ = runs = 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.html")
        for name, page in PAGES.items():
            with open(path, "w") as file:
                file.write(page)
            for selector in SELECTORS:
                runs += 1
                mine = ours(tool, ["--jsonl", selector], path)
                theirs = Selector(text=page).css(selector).getall()
                if mine != theirs:
                    differ += 1
                    print(f"{name} {selector!r}: {mine} against {theirs}")
            for item in ITEMS:
                runs += 1
                arguments = ["--each", item]
                for i, field in enumerate(FIELDS):
                    arguments += ["--field", f"f{i}={field}", "--field", f"a{i}[]={field}"]
                mine = ours(tool, arguments, path)
                theirs = []
                for element in Selector(text=page).css(item):
                    values = {}
                    for i, field in enumerate(FIELDS):
                        values[f"f{i}"] = element.css(field).get()
                        values[f"a{i}"] = element.css(field).getall()
                    theirs.append(values)
                if mine != theirs:
                    differ += 1
                    print(f"{name} fields of {item}: {mine} against {theirs}")
    print(f"{runs} runs, {differ} differ")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
