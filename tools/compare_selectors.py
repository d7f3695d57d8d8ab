#!/usr/bin/python3
"""Runs selectors over pages with scrap-extract and with soupsieve on html5lib trees, and
reports every selector and page whose matched elements differ.

A match is identified by its element, not by its text: each page is parsed with html5lib, every
element gets a `data-scrap-n` attribute holding its number in tree order, and the numbered page
is written out. Both sides then parse the numbered page, and each prints the numbers of its
matches (scrap-extract with --attr data-scrap-n).

Where soupsieve follows a reading that browsers do not, its side is made to expect the
browsers' one: soupsieve's `:empty` takes white space for nothing, as the text of Selectors
Level 4 does, while every browser's querySelectorAll (and scrap-extract) takes an element with
only comments among its children for empty and one with white space for not. Its side marks
the elements that browsers find empty with a `data-scrap-empty` attribute, after the page was
written out, and reads `:empty` in each selector as `[data-scrap-empty]`.

Usage: compare_selectors.py SCRAP_EXTRACT WORK_DIR SELECTORS_FILE PAGE...
Prints one line per differing selector and page, a line per selector, and a total; exits 1 when
anything differs.
"""
import multiprocessing
import os
import re
import subprocess
import sys
import warnings

import bs4
import soupsieve

NUMBER = "data-scrap-n"
EMPTY = "data-scrap-empty"
EMPTY_PSEUDO_CLASS = re.compile(r":empty(?![\w-])", re.IGNORECASE)
# soupsieve warns that :contains is an old name of its :-soup-contains.
warnings.simplefilter("ignore", FutureWarning)


def mark_empty(soup):
    """Marks the elements that browsers' :empty matches: those whose children are all comments
    or processing instructions, and templates (html5lib puts a template's contents among its
    children; in a browser they are not)."""
    ignored = (bs4.element.Comment, bs4.element.ProcessingInstruction)
    for element in soup.find_all(True):
        if element.name == "template" or not any(
                isinstance(child, bs4.element.Tag) or
                (not isinstance(child, ignored) and len(child) > 0)
                for child in element.children):
            element[EMPTY] = ""


def as_browsers_read(selector):
    """The selector with :empty as browsers read it, on a tree marked by mark_empty."""
    return EMPTY_PSEUDO_CLASS.sub("[%s]" % EMPTY, selector)


def soupsieve_side(job):
    """Numbers the page, writes it out, parses it again and runs every selector on it."""
    page, path, selectors = job
    with open(page, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    soup = bs4.BeautifulSoup(text, "html5lib")
    for n, element in enumerate(soup.find_all(True)):
        element[NUMBER] = str(n)
    with open(path, "w", encoding="utf-8") as f:
        f.write(soup.decode(formatter="html5"))
    with open(path, encoding="utf-8") as f:
        numbered = bs4.BeautifulSoup(f.read(), "html5lib")
    mark_empty(numbered)
    found = {}
    for selector in selectors:
        try:
            found[selector] = [el.get(NUMBER, "?")
                               for el in soupsieve.select(as_browsers_read(selector), numbered)]
        except Exception as error:  # a selector soupsieve refuses
            found[selector] = "refused: %s" % str(error).splitlines()[0]
    return found


def scrap_side(scrap_extract, selector, paths):
    """The numbers of every match, by page, from one scrap-extract run over every page."""
    run = subprocess.run([scrap_extract, "-H", "-0", "--attr", NUMBER, selector, *paths],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode == 2:
        return "refused: " + run.stderr.decode("utf-8", "replace").strip().splitlines()[0]
    found = {path: [] for path in paths}
    for item in run.stdout.split(b"\0"):
        if item:
            source, _, value = item.decode("utf-8").rpartition(":")
            found[source].append(value)
    return found


def main():
    scrap_extract, work_dir, selectors_file = sys.argv[1:4]
    pages = sys.argv[4:]
    os.makedirs(work_dir, exist_ok=True)
    with open(selectors_file, encoding="utf-8") as f:
        selectors = [line.rstrip("\n") for line in f
                     if line.strip() and not line.startswith("#")]
    paths = [os.path.join(work_dir, "page-%04d.html" % i) for i in range(len(pages))]
    names = dict(zip(paths, pages))
    with multiprocessing.Pool() as pool:
        theirs_by_page = pool.map(soupsieve_side, [(page, path, selectors)
                                                   for page, path in zip(pages, paths)])
    theirs = dict(zip(paths, theirs_by_page))

    differing = 0
    for selector in selectors:
        ours = scrap_side(scrap_extract, selector, paths)
        bad = 0
        total = 0
        for path in paths:
            mine = ours if isinstance(ours, str) else ours[path]
            other = theirs[path][selector]
            total += 0 if isinstance(other, str) else len(other)
            if mine == other:
                continue
            bad += 1
            if isinstance(mine, str) or isinstance(other, str):
                detail = "here: %s; soupsieve: %s" % (
                    mine if isinstance(mine, str) else "%d matches" % len(mine),
                    other if isinstance(other, str) else "%d matches" % len(other))
            else:
                only_here = sorted(set(mine) - set(other), key=int)
                only_there = sorted(set(other) - set(mine), key=int)
                detail = ("%d matches here, %d by soupsieve; elements only here: %s; only by"
                          " soupsieve: %s%s" % (len(mine), len(other), only_here[:8],
                                                only_there[:8],
                                                "" if only_here or only_there else
                                                "; same elements, another order"))
            print("  differs: %r on %s: %s" % (selector, names[path], detail))
        differing += bad
        print("%-45s %7d matches on %d pages, %d pages differ" % (selector, total, len(paths),
                                                                   bad))
    print("%d selectors on %d pages: %d selector-page pairs differ"
          % (len(selectors), len(paths), differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
