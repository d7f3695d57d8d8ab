#!/usr/bin/env bash
# scrap-extract over the archives of tools/web_archive_bench.sh (the python3-doc pages, about
# 1.2 GB plain and as one gzip member a record; built once into build-release/web-archive-bench)
# with an --each/--field definition, on one worker and on every processor, beside cat and zcat
# of the same files in the same run: the best of RUNS wall times, the rate in MB/s of
# uncompressed archive, and the peak RSS of each command.
# Usage: tools/web_archive_extract_bench.sh [RUNS] [COPIES]   (default 3 runs, 20 copies)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
copies=${2:-20}
tools/setup.sh bench
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF >/dev/null
ninja -C build-release -j4 scrap_extract
archives=build-release/web-archive-bench
python3 tools/build_web_archive_bench.py "$archives" "$copies"
extract=build-release/src/extract/scrap-extract
# A definition of the kind a crawl analysis runs: one object a section, its heading and links.
definition=(--each 'section, div.section' --field 'title=h1, h2, h3' --field 'links[]=a::attr(href)')
plain_bytes=$(stat -c %s "$archives/pages.warc")
jobs=$(nproc)

# Prints "SECONDS KILOBYTES" of the best of $runs runs of the command (output to /dev/null).
measure() {
  local best="" rss=0 line seconds kilobytes times
  times=$(mktemp)
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$times" -f '%e %M' "$@" >/dev/null 2>&1 || true
    line=$(tail -1 "$times")
    seconds=${line% *}
    kilobytes=${line#* }
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then best=$seconds; fi
    [ "$kilobytes" -gt "$rss" ] && rss=$kilobytes
  done
  rm -f "$times"
  echo "$best $rss"
}

report() {
  local name=$1 result
  shift
  result=$(measure "$@")
  awk -v name="$name" -v bytes="$plain_bytes" -v r="$result" 'BEGIN {
    split(r, f, " ")
    rate = f[1] > 0 ? bytes / 1e6 / f[1] : 0
    printf "%-40s %7.2f s %8.1f MB/s %8.1f MB peak RSS\n", name, f[1], rate, f[2] / 1024
  }'
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $jobs CPUs."
echo "Archive: $plain_bytes bytes uncompressed, $(stat -c %s "$archives/pages.warc.gz") gzip."
report "cat pages.warc" cat "$archives/pages.warc"
report "scrap-extract --jobs 1 pages.warc" "$extract" --jobs 1 "${definition[@]}" "$archives/pages.warc"
report "scrap-extract --jobs $jobs pages.warc" "$extract" --jobs "$jobs" "${definition[@]}" "$archives/pages.warc"
report "zcat pages.warc.gz" zcat "$archives/pages.warc.gz"
report "scrap-extract --jobs 1 pages.warc.gz" "$extract" --jobs 1 "${definition[@]}" "$archives/pages.warc.gz"
report "scrap-extract --jobs $jobs pages.warc.gz" "$extract" --jobs "$jobs" "${definition[@]}" "$archives/pages.warc.gz"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
