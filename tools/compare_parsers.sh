#!/usr/bin/env bash
# The parse alone, in-process: the standard parser (bench/parse_standard_file), the lenient one
# (bench/parse_page_file) and gumbo (bench/compare/gumbo_count --parse-only), on the same pages
# in one run, the fastest of RUNS runs each; and the growth of the peak resident set during
# the standard parse against the page size. Then bench/html_parser_bench: the standard and the
# lenient parse with warm memory, where the standard parse's time goes, and the adversarial
# ratios.
#
# Usage: tools/compare_parsers.sh [PAGE]...
# The pages are generated listing pages of 1, 10 and 100 MB, the saved pages in bench/pages/,
# the Node.js API reference when a Debian package installed it, and the PAGEs given.
# Environment: BUILD (default build-release); RUNS (default 9; one run above 20 MB); QUICK=1
# skips the 100 MB page.
#
# gumbo is a benchmark-only dependency (tools/setup.sh bench); only this script's own build
# line sees it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-release}
runs=${RUNS:-9}
work=$build/compare
mkdir -p "$work/bin" "$work/pages"

"$root/tools/setup.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF >/dev/null
ninja -C "$build" generate_listing_page parse_standard_file parse_page_file html_parser_bench \
  >/dev/null
cxx=${CXX:-c++}
# shellcheck disable=SC2046
"$cxx" -O2 -std=c++20 -Wall -Wextra "$root/bench/compare/gumbo_count.cpp" \
  -o "$work/bin/gumbo_count" $(pkg-config --cflags --libs gumbo)

sizes=(1 10 100)
[ "${QUICK:-0}" = 1 ] && sizes=(1 10)
pages=()
for size in "${sizes[@]}"; do
  page=$work/pages/listing_${size}m.html
  [ -s "$page" ] || "$build/tools/generate_listing_page" "${size}M" 20240607 "$page"
  pages+=("$page")
done
for page in "$root"/bench/pages/*.html /usr/share/doc/nodejs/api/all.html "$@"; do
  [ -f "$page" ] && pages+=("$page")
done

# fastest COUNT COMMAND...: the smallest parse time in seconds over COUNT runs, read from the
# "parse SECONDS s" (or lenient "MS ms") line the command prints on either stream; sets
# `fastest` and `line`, the output of the last run.
fastest() {
  local count=$1 seconds
  shift
  fastest=
  for ((i = 0; i < count; ++i)); do
    line=$("$@" 2>&1)
    seconds=$(awk '{ for (f = 1; f < NF; ++f) {
        if ($(f + 1) ~ /^s,?$/ && $f ~ /^[0-9.]+$/) { print $f; exit }
        if ($(f + 1) ~ /^ms,?$/ && $f ~ /^[0-9.]+$/) { print $f / 1e3; exit } } }' <<<"$line")
    if [ -z "$fastest" ] || awk -v a="$seconds" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then
      fastest=$seconds
    fi
  done
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs."
echo "Parse only, in-process, fastest of $runs runs (1 run above 20 MB); MB = 10^6 bytes."
printf '%-26s %8s | %9s %9s %9s | %8s %8s | %8s\n' page MB standard lenient gumbo \
  'of len.' 'x gumbo' 'RSS+/sz'
for page in "${pages[@]}"; do
  size=$(stat -c %s "$page")
  count=$runs
  [ "$size" -gt 20000000 ] && count=1
  fastest "$count" "$build/bench/parse_standard_file" "$page"
  standard=$fastest
  growth=$(sed -n 's/.*(\([0-9.]*\) x page).*/\1/p' <<<"$line")
  fastest "$count" "$build/bench/parse_page_file" "$page"
  lenient=$fastest
  fastest "$count" "$work/bin/gumbo_count" --parse-only "$page"
  gumbo=$fastest
  awk -v name="$(basename "$page")" -v size="$size" -v s="$standard" -v l="$lenient" \
    -v g="$gumbo" -v r="$growth" 'BEGIN {
      mb = size / 1e6
      printf "%-26s %8.1f | %9.1f %9.1f %9.1f | %7.0f%% %8.1f | %8.2f\n",
        name, mb, mb / s, mb / l, mb / g, 100 * l / s, g / s, r
    }'
done
echo "MB/s of the parse; 'of len.': the standard rate as a share of the lenient one; RSS+/sz:"
echo "growth of the peak resident set during the standard parse against the page size."

echo
echo "In-process (Google Benchmark, warm memory, fastest of 9 repetitions run interleaved), MB/s:"
echo "the standard parse, the lenient parse, the input stream alone and with the tokenizer."
# The JSON reporter writes one field per line: "name", then "real_time", "time_unit" and
# "bytes_per_second" of that run.
json_fields='
  /"name":/ { name = $0; sub(/^[^:]*: "/, "", name); sub(/",?$/, "", name) }
  /"run_type":/ { aggregate = ($0 ~ /aggregate/) }
  /"real_time":/ { real = $0; sub(/^[^:]*: /, "", real); sub(/,$/, "", real) }
  /"time_unit":/ { unit = $0; sub(/^[^:]*: "/, "", unit); sub(/",?$/, "", unit) }
  /"bytes_per_second":/ { bytes = $0; sub(/^[^:]*: /, "", bytes); sub(/,$/, "", bytes) }'
# Interleaved repetitions let a busy moment of the machine fall on both sides of a comparison.
"$build/bench/html_parser_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving \
  --benchmark_format=json \
  2>/dev/null >"$work/html_parser.json"
awk "$json_fields"'
  /"bytes_per_second":/ && !aggregate && name !~ /\// {
    if (bytes / 1e6 > rate[name]) rate[name] = bytes / 1e6
  }
  /"bytes_per_second":/ && !aggregate && name ~ /\// {
    split(name, part, "/")
    c = part[1]; a = part[2] + 0
    ms = real / (unit == "ms" ? 1 : (unit == "us" ? 1e3 : (unit == "ns" ? 1e6 : 1e-3)))
    if (!(c in small_arg)) { small_arg[c] = a; large_arg[c] = a }
    if (a < small_arg[c]) small_arg[c] = a
    if (a > large_arg[c]) large_arg[c] = a
    if (!((c, a) in best) || ms < best[c, a]) best[c, a] = ms
  }
  END {
    printf "%-14s %9s %9s %8s %9s %9s\n", "page", "standard", "lenient", "of len.", "input",
      "tokenize"
    split("ListingPage RealPage", pages, " ")
    for (i = 1; i <= 2; ++i) {
      p = pages[i]; s = rate["BM_Standard" p]; l = rate["BM_Lenient" p]
      printf "%-14s %9.1f %9.1f %7.0f%% %9.1f %9.1f\n", p, s, l, 100 * s / l,
        rate["BM_InputStream" p], rate["BM_Tokenize" p]
    }
    print ""
    print "Adversarial pages, standard parse (fastest of 9): the larger is 4x the smaller."
    printf "%-24s %10s %10s %10s %10s %8s\n", "case", "smaller", "ms", "larger", "ms", "ratio"
    # The cases in the order of the source; the repetitions ran in a random one.
    n = split("UnclosedB UnclosedA BThenP DivThenEndP FosterParentedText NestedTables " \
      "NestedSelects NestedTemplates SvgForeignObject NestedDivs", order, " ")
    for (i = 1; i <= n; ++i) {
      c = "BM_Standard" order[i]; s = best[c, small_arg[c]]; l = best[c, large_arg[c]]
      printf "%-24s %10s %10.2f %10s %10.2f %7.2fx%s\n", order[i], small_arg[c], s,
        large_arg[c], l, l / s, (l / s > 5 ? "  (above 5x)" : "")
    }
  }' "$work/html_parser.json"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
