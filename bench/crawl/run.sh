#!/usr/bin/env bash
# The crawl benchmark: a loopback site of HOSTS hosts × PAGES pages (default 50 × 200, 10,000
# pages) crawled from its first page by scrap-extract --follow (--delay 0, robots.txt answered
# 404), beside wget --recursive and a Scrapy spider (Debian's wget and python3-scrapy,
# comparison only, installed here): wall time, pages a second and CPU time a page of each
# crawler, in one run. The site server is the same for all three and is not measured.
# Usage: bench/crawl/run.sh [SCRAP_EXTRACT] [HOSTS] [PAGES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${1:-$root/build-release/src/extract/scrap-extract}
hosts=${2:-50}
pages=${3:-200}
missing=()
for package in wget python3-scrapy time; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
python3 "$here/make_site.py" "$hosts" "$pages" "$work/site.json"
python3 "$root/tests/helpers/site_server.py" --site "$work/site.json" --log /dev/null \
  --lifetime 3600 > "$work/ports" &
server=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
start="http://127.0.0.1:$(cut -d' ' -f1 "$work/ports")/p/0"
total=$((hosts * pages))

# name, then the command; prints wall s, pages/s, CPU ms a page (user + system of the crawler)
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > "$work/out" 2> "$work/err" || true
  read -r wall user system < <(tail -n 1 "$work/time")
  printf '%-34s %8.2f s %9.0f pages/s %8.3f ms CPU/page\n' "$name" "$wall" \
    "$(echo "$total / $wall" | bc -l)" "$(echo "($user + $system) * 1000 / $total" | bc -l)"
}

echo "site: $hosts hosts x $pages pages = $total pages on 127.0.0.1"
measure "scrap-extract --follow (jobs 16)" "$tool" --follow a --scope any --delay 0 \
  --max-connections-per-host 16 --max-pages "$total" --jobs 16 -h title "$start"
echo "  pages written: $(wc -l < "$work/out")"
measure "scrap-extract --follow (jobs 1)" "$tool" --follow a --scope any --delay 0 \
  --max-pages "$total" --jobs 1 -h title "$start"
measure "wget --recursive" wget --recursive --level=inf --span-hosts --domains=127.0.0.1 \
  -e robots=off --delete-after -nd -q -P "$work/wget" "$start"
measure "scrapy (16 concurrent)" /usr/bin/python3 -m scrapy runspider "$here/spider.py" \
  -a start="$start" -O "$work/scrapy.jl"
echo "  pages written: $(wc -l < "$work/scrapy.jl" 2>/dev/null || echo 0)"
