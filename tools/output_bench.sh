#!/usr/bin/env bash
# Peak resident set and time of outputs far larger than their page (--dump-tree of nested
# tables, whose indentation grows with the depth; --html of nested tables; the 10 MB listing
# page), for two scrap-extract binaries side by side, alternating run by run so that a change in
# the machine's load falls on both alike. Beside them the tree's own cost: the after binary's
# `--count p` on the same page (a parse, a search, no output). Each output goes to /dev/null;
# one more run of each binary through a pipe checks that the two write the same bytes.
#
# Usage: tools/output_bench.sh BEFORE AFTER
# Environment: RUNS, the runs of each binary on each case (default 5); reports the fastest time
# and the largest peak resident set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:?usage: tools/output_bench.sh BEFORE AFTER}
after=${2:?usage: tools/output_bench.sh BEFORE AFTER}
runs=${RUNS:-5}
work=$root/build-compare/output-bench
mkdir -p "$work"

nested_tables() {
  python3 -c "import sys; sys.stdout.write('<table><tr><td>' * $1 + 'x')" >"$work/tables$1.html"
}
[ -s "$work/tables2000.html" ] || nested_tables 2000
[ -s "$work/tables8000.html" ] || nested_tables 8000
listing=$work/listing_10m.html
if [ ! -s "$listing" ]; then
  for generator in "$root"/build-release "$root"/build-rel "$root"/build ""; do
    [ -x "$generator/tools/generate_listing_page" ] && break
  done
  [ -n "$generator" ] || { echo "no generate_listing_page built" >&2; exit 1; }
  "$generator/tools/generate_listing_page" 10M 1 "$listing"
fi

# "seconds kilobytes" of one run (time writes a line before them when the status is not 0).
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time"
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs."
echo "Fastest of $runs alternating runs, largest peak RSS; output to /dev/null."
printf '%-34s %9s | %8s %9s | %8s %9s | %9s %7s\n' case 'output MB' 'before s' 'RSS MB' \
  'after s' 'RSS MB' 'tree MB' 'RSS/tree'
while read -r page arguments; do
  file=$work/$page
  read -r _ tree < <(measure "$after" --count p "$file")
  best=() peak=()
  for side in 0 1; do best[side]=inf peak[side]=0; done
  for _ in $(seq "$runs"); do
    for side in 0 1; do
      binary=$before
      [ "$side" = 1 ] && binary=$after
      # shellcheck disable=SC2086
      read -r seconds kilobytes < <(measure "$binary" $arguments "$file")
      best[side]=$(awk -v a="${best[side]}" -v b="$seconds" 'BEGIN { print (b < a ? b : a) }')
      peak[side]=$(( kilobytes > peak[side] ? kilobytes : peak[side] ))
    done
  done
  # shellcheck disable=SC2086
  old_sum=$("$before" $arguments "$file" | cksum)
  # shellcheck disable=SC2086
  new_sum=$("$after" $arguments "$file" | cksum)
  [ "$old_sum" = "$new_sum" ] || { echo "the two disagree on $arguments $page" >&2; exit 1; }
  awk -v c="$arguments $page" -v size="${new_sum#* }" -v o="${best[0]}" -v om="${peak[0]}" \
    -v n="${best[1]}" -v nm="${peak[1]}" -v t="$tree" \
    'BEGIN { printf "%-34s %9.1f | %8.2f %9.1f | %8.2f %9.1f | %9.1f %7.2f\n", c, size / 1e6,
             o, om / 1024, n, nm / 1024, t / 1024, nm / t }'
done <<EOF
tables2000.html --dump-tree
tables8000.html --dump-tree
listing_10m.html --dump-tree
tables2000.html --html table
listing_10m.html --html html
EOF
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
