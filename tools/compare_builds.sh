#!/usr/bin/env bash
# Times `scrap-extract --built-in --count` built from an earlier revision against the working tree's, as
# whole processes, alternating the two binaries run by run so that a change in the machine's
# load falls on both alike. Reports the fastest run of each and the new time as a share of the
# old.
#
# Usage: tools/compare_builds.sh REVISION [PAGE]...
# The pages are the generated 10 MB listing page, the saved pages in bench/pages/, the Node.js
# API reference when the machine has it, and the PAGEs given.
# Environment: RUNS, the runs of each binary on each page (default 9).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:?usage: tools/compare_builds.sh REVISION [PAGE]...}
shift
runs=${RUNS:-9}
work=$root/build-compare
mkdir -p "$work/bin" "$work/out"

# The old source from git, the new one as it stands; both in Release.
rm -rf "$work/old-source"
mkdir -p "$work/old-source"
git -C "$root" archive "$revision" | tar -x -C "$work/old-source"
for side in old new; do
  source=$root
  [ "$side" = old ] && source=$work/old-source
  cmake -S "$source" -B "$work/$side" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF \
    -DSCRAP_BENCH=ON >/dev/null
  ninja -C "$work/$side" scrap_extract generate_listing_page >/dev/null
done
# The built-in record is asked for with --built-in since the selector mode came; a revision from
# before it takes the plain form.
declare -A record
for side in old new; do
  record[$side]=--built-in
  "$work/$side/src/extract/scrap-extract" --built-in --help >/dev/null 2>&1 || record[$side]=
done
"${CXX:-c++}" -O2 -std=c++20 "$root/bench/compare/measure.cpp" -o "$work/bin/measure"

pages=("$work/listing_10m.html")
[ -s "${pages[0]}" ] || "$work/new/tools/generate_listing_page" 10M 20240607 "${pages[0]}"
for page in "$root"/bench/pages/*.html /usr/share/doc/nodejs/api/all.html "$@"; do
  [ -f "$page" ] && pages+=("$page")
done

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs."
echo "Whole process, fastest of $runs alternating runs of each binary ($revision against the tree)."
printf '%-26s %8s | %9s %9s | %7s\n' page MB 'old ms' 'new ms' 'new/old'
for page in "${pages[@]}"; do
  best_old=inf best_new=inf
  for side in old new; do  # a first run each, untimed, brings the page and the binary in
    "$work/$side/src/extract/scrap-extract" ${record[$side]} --count "$page" >/dev/null || true
  done
  for _ in $(seq "$runs"); do
    for side in old new; do
      read -r seconds _ _ status < <("$work/bin/measure" 1 "$work/out/$side" \
        "$work/$side/src/extract/scrap-extract" ${record[$side]} --count "$page")
      [ "$status" -le 1 ] || { echo "$side failed on $page" >&2; exit 1; }
      if [ "$side" = old ]; then
        best_old=$(awk -v a="$best_old" -v b="$seconds" 'BEGIN { print (b < a ? b : a) }')
      else
        best_new=$(awk -v a="$best_new" -v b="$seconds" 'BEGIN { print (b < a ? b : a) }')
      fi
    done
  done
  cmp -s "$work/out/old" "$work/out/new" || { echo "the two disagree on $page" >&2; exit 1; }
  awk -v p="$(basename "$page")" -v s="$(stat -c %s "$page")" -v o="$best_old" -v n="$best_new" \
    'BEGIN { printf "%-26s %8.1f | %9.2f %9.2f | %6.1f%%\n", p, s / 1e6, o * 1e3, n * 1e3, 100 * n / o }'
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
