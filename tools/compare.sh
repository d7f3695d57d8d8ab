#!/usr/bin/env bash
# Compares `scrap-extract --built-in --count` with the same extraction done by small programs on
# gumbo and on libxml2's HTML parser, and with a memchr scan of the page for "<" as the physical
# reference: whole process against whole process, on the same files, in one run. Then the
# in-process rates (parse and extraction against the memchr scan) and the adversarial pages.
#
# Usage: tools/compare.sh [PAGE]...
# The pages are generated listing pages of 1, 10 and 100 MB, the saved pages in bench/pages/,
# real pages that Debian packages installed on this machine ship (the Node.js API reference,
# when present), and the PAGEs given.
# Environment: BUILD (default build-release); RUNS, the runs of each process on pages up to
# 20 MB, of which the fastest counts (default 9; one run above 20 MB); QUICK=1 skips the 100 MB
# page.
#
# gumbo and libxml2 are benchmark-only dependencies: this script installs their Debian packages
# (through tools/setup.sh bench) when they are missing; nothing else in the project needs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-release}
runs=${RUNS:-9}
work=$build/compare
mkdir -p "$work/bin" "$work/pages" "$work/out"

"$root/tools/setup.sh" bench

# scrap-extract and the benchmarks in Release; the peer programs on their own build lines, so
# the project's build never sees the peers.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF >/dev/null
ninja -C "$build" scrap_extract generate_listing_page extraction_bench adversarial_bench >/dev/null
compare_dir=$root/bench/compare
cxx=${CXX:-c++}
flags=(-O2 -std=c++20 -Wall -Wextra)
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" "$compare_dir/gumbo_count.cpp" -o "$work/bin/gumbo_count" \
  $(pkg-config --cflags --libs gumbo)
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" "$compare_dir/libxml2_count.cpp" -o "$work/bin/libxml2_count" \
  $(pkg-config --cflags --libs libxml-2.0)
"$cxx" "${flags[@]}" "$compare_dir/memchr_count.cpp" -o "$work/bin/memchr_count"
"$cxx" "${flags[@]}" "$compare_dir/measure.cpp" -o "$work/bin/measure"

sizes=(1 10 100)
[ "${QUICK:-0}" = 1 ] && sizes=(1 10)
pages=()
for size in "${sizes[@]}"; do
  page=$work/pages/listing_${size}m.html
  [ -s "$page" ] || "$build/tools/generate_listing_page" "${size}M" 20240607 "$page"
  pages+=("$page")
done
real_pages=(/usr/share/doc/nodejs/api/all.html)
for page in "$root"/bench/pages/*.html "${real_pages[@]}" "$@"; do
  [ -f "$page" ] && pages+=("$page")
done

measure=$work/bin/measure
scrap=$build/src/extract/scrap-extract
# measure NAME PAGE COMMAND...: sets seconds, peak_kb and result for the named program.
run() {
  local name=$1 page=$2
  shift 2
  local count=$runs size
  size=$(stat -c %s "$page")
  [ "$size" -gt 20000000 ] && count=1
  read -r seconds _ peak_kb _ < <("$measure" "$count" "$work/out/$name" "$@")
  result=$(head -n 1 "$work/out/$name")
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs."
echo "Whole process, fastest of $runs runs (1 run above 20 MB); MB = 10^6 bytes."
printf '%-26s %8s | %7s %7s %7s %7s | %7s %7s %7s | %6s %6s %6s\n' \
  page MB scrap gumbo libxml2 memchr 'x gumbo' 'x xml2' 'memchr' \
  'RSS/sz' gumbo libxml2
printf '%-26s %8s | %31s | %23s | %20s\n' '' '' 'MB/s' 'scrap against' 'peak RSS / file size'
disagree=0
for page in "${pages[@]}"; do
  size=$(stat -c %s "$page")
  run scrap "$page" "$scrap" --built-in --count "$page"
  scrap_s=$seconds scrap_kb=$peak_kb scrap_result=$result
  run gumbo "$page" "$work/bin/gumbo_count" "$page"
  gumbo_s=$seconds gumbo_kb=$peak_kb gumbo_result=$result
  run libxml2 "$page" "$work/bin/libxml2_count" "$page"
  xml_s=$seconds xml_kb=$peak_kb xml_result=$result
  run memchr "$page" "$work/bin/memchr_count" "$page"
  memchr_s=$seconds
  awk -v name="$(basename "$page")" -v size="$size" -v s="$scrap_s" -v g="$gumbo_s" \
    -v x="$xml_s" -v m="$memchr_s" -v sk="$scrap_kb" -v gk="$gumbo_kb" -v xk="$xml_kb" 'BEGIN {
      mb = size / 1e6
      printf "%-26s %8.1f | %7.1f %7.1f %7.1f %7.1f | %7.1f %7.1f %6.1f%% | %6.2f %6.2f %6.2f\n",
        name, mb, mb / s, mb / g, mb / x, mb / m, g / s, x / s, 100 * m / s,
        sk * 1024 / size, gk * 1024 / size, xk * 1024 / size
    }'
  if [ "$scrap_result" != "$gumbo_result" ] || [ "$scrap_result" != "$xml_result" ]; then
    echo "  results differ: scrap '$scrap_result', gumbo '$gumbo_result', libxml2 '$xml_result'"
    disagree=1
  fi
done

echo
echo "In-process (Google Benchmark, warm memory, fastest of 5): parse and extraction against the"
echo "memchr scan."
page_flags=()
for page in "${pages[@]}"; do page_flags+=("--page=$page"); done
# The JSON reporter writes one field per line: "name", then "real_time", "time_unit" and
# "bytes_per_second" of that run.
json_fields='
  /"name":/ { name = $0; sub(/^[^:]*: "/, "", name); sub(/",?$/, "", name) }
  /"run_type":/ { aggregate = ($0 ~ /aggregate/) }
  /"real_time":/ { real = $0; sub(/^[^:]*: /, "", real); sub(/,$/, "", real) }
  /"time_unit":/ { unit = $0; sub(/^[^:]*: "/, "", unit); sub(/",?$/, "", unit) }
  /"bytes_per_second":/ { bytes = $0; sub(/^[^:]*: /, "", bytes); sub(/,$/, "", bytes) }'
# Each benchmark runs five times; the fastest repetition counts, as for the whole processes.
repetitions=(--benchmark_repetitions=5 --benchmark_format=json)
"$build/bench/extraction_bench" "${page_flags[@]}" "${repetitions[@]}" \
  --benchmark_filter='File/' 2>/dev/null >"$work/out/in_process.json"
awk "$json_fields"'
  /"bytes_per_second":/ && !aggregate {
    split(name, part, "/")
    key = part[1] "/" part[2]
    if (bytes / 1e6 > rate[key]) rate[key] = bytes / 1e6
    if (!(part[2] in seen)) { seen[part[2]] = 1; order[++n] = part[2] }
  }
  END {
    printf "%-26s %12s %12s %10s\n", "page", "scrap MB/s", "memchr MB/s", "of memchr"
    for (i = 1; i <= n; ++i) {
      p = order[i]; s = rate["BM_ParseAndExtractFile/" p]; m = rate["BM_MemchrScanFile/" p]
      printf "%-26s %12.1f %12.1f %9.1f%%\n", p, s, m, 100 * s / m
    }
  }' "$work/out/in_process.json"

echo
echo "Adversarial pages, in-process parse and extraction (fastest of 5): the larger is 4x the"
echo "smaller."
"$build/bench/adversarial_bench" "${repetitions[@]}" 2>/dev/null >"$work/out/adversarial.json"
awk "$json_fields"'
  /"bytes_per_second":/ && !aggregate {
    split(name, part, "/")
    c = part[1]
    ms = real / (unit == "ms" ? 1 : (unit == "us" ? 1e3 : (unit == "ns" ? 1e6 : 1e-3)))
    if (!(c in small_arg)) { small_arg[c] = part[2]; order[++n] = c }
    if (part[2] == small_arg[c]) {
      if (!(c in small) || ms < small[c]) small[c] = ms
    } else {
      large_arg[c] = part[2]
      if (!(c in large) || ms < large[c]) large[c] = ms
    }
  }
  END {
    printf "%-24s %10s %10s %10s %10s %8s\n", "case", "smaller", "ms", "larger", "ms", "ratio"
    for (i = 1; i <= n; ++i) {
      c = order[i]; r = large[c] / small[c]
      printf "%-24s %10s %10.2f %10s %10.2f %7.2fx%s\n", substr(c, 4), small_arg[c], small[c],
        large_arg[c], large[c], r, (r > 5 ? "  (above 5x)" : "")
    }
  }' "$work/out/adversarial.json"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
exit "$disagree"
