#!/usr/bin/env python3
"""Writes the loopback site of the crawl benchmark: HOSTS hosts of PAGES pages each, every page
a small listing with a title and LINKS links to pages of its own host and of others, so that a
crawl from the first page of host 0 reaches every page. Usage: make_site.py HOSTS PAGES OUT"""

import json
import random
import sys

hosts, pages, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
site = {"hosts": []}
for host in range(hosts):
    routes = {"/robots.txt": {"status": 404, "body": ""}}
    for page in range(pages):
        # The next page of the host and of the next host keep every page reachable.
        links = [(host, (page + 1) % pages), ((host + 1) % hosts, page)]
        links += [(rng.randrange(hosts), rng.randrange(pages)) for _ in range(3)]
        items = "".join(
            '<li><a href="http://127.0.0.1:{{port %d}}/p/%d">item %d.%d</a> <span>%d</span></li>'
            % (h, p, h, p, rng.randrange(1000)) for h, p in links)
        body = ("<!doctype html><html><head><title>Host %d page %d</title></head><body>"
                "<h1>Page %d</h1><ul>%s</ul><p>%s</p></body></html>"
                % (host, page, page, items, "text " * 40))
        routes["/p/%d" % page] = {"headers": [["Content-Type", "text/html"]], "body": body}
    site["hosts"].append(routes)
with open(out, "w") as file:
    json.dump(site, file)
