#!/usr/bin/env bash
# The selector mode over a folder of pages: one `scrap-extract --jobs $(nproc)` process for all
# of them against `xargs -P $(nproc)` running one scrap-extract process per page, with the same
# selector, on the pages of the Python documentation (Debian package python3-doc, installed when
# missing). Each side's output is checked against the other's, source by source; then the rate
# of `--jobs N` for N = 1, 2, 4 and 8 (at most the processors) against `--jobs 1`, whose target
# is a speed-up of at least 0.6 N, with N processes on an N-th of the pages each as the
# machine's own reference.
#
# Usage: tools/batch_compare.sh [DIRECTORY]
# Environment: BUILD (default build-release); RUNS, the runs of each command, of which the
# fastest counts (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-release}
runs=${RUNS:-5}
directory=${1:-/usr/share/doc/python3/html}
work=$build/batch_compare
mkdir -p "$work"

if [ "$directory" = /usr/share/doc/python3/html ] &&
   ! dpkg-query -W -f='${Status}' python3-doc 2>/dev/null | grep -q 'install ok installed'; then
  echo "Installing python3-doc (the pages measured)."
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-doc >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF >/dev/null
ninja -C "$build" scrap_extract >/dev/null
scrap=$build/src/extract/scrap-extract
cpus=$(nproc)

find -L "$directory" -name '*.html' -type f | LC_ALL=C sort >"$work/pages"
mapfile -t pages <"$work/pages"
bytes=$(cat "${pages[@]}" | wc -c)

# best SECONDS_VARIABLE OUTPUT ERRORS COMMAND...: the fastest of `runs` runs; the standard
# output and error of the last one are kept.
best() {
  local name=$1 output=$2 errors=$3 fastest=inf start end
  shift 3
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >"$output" 2>"$errors" || true
    end=$(date +%s%N)
    fastest=$(awk -v a="$fastest" -v b="$((end - start))" \
      'BEGIN { b /= 1e9; print (b < a ? b : a) }')
  done
  printf -v "$name" '%s' "$fastest"
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $cpus CPUs."
printf '%d pages, %.1f MB, in %s; fastest of %d runs.\n' "${#pages[@]}" \
  "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$directory" "$runs"
printf '%-18s | %12s %12s | %9s | %s\n' selector 'one process' 'xargs -P' 'x faster' 'same output'
status=0
for form in h1 "--attr href a"; do
  read -r -a selector <<<"$form"
  best one "$work/one.out" "$work/one.out.err" "$scrap" --jobs "$cpus" -H "${selector[@]}" "${pages[@]}"
  best many "$work/many.out" "$work/many.out.err" xargs -a "$work/pages" -d '\n' -P "$cpus" -n 1 \
    "$scrap" -H "${selector[@]}"
  # The check: xargs again, each process writing to a file of its own (in the timed run their
  # writes to the one output may interleave), the files joined in the order of the pages.
  rm -rf "$work/each" && mkdir -p "$work/each"
  # (The selector's words are split from $form: no quoting is needed in the forms measured.)
  awk '{ print NR; print }' "$work/pages" | SELECTOR=$form EACH=$work/each \
    xargs -d '\n' -P "$cpus" -n 2 sh -c \
    'exec "$0" -H $SELECTOR "$2" >"$EACH/$1.out" 2>"$EACH/$1.err"' "$scrap" || true
  : >"$work/each.out"
  : >"$work/each.err"
  for i in $(seq "${#pages[@]}"); do
    cat "$work/each/$i.out" >>"$work/each.out"
    cat "$work/each/$i.err" >>"$work/each.err"
  done
  same=yes
  if ! cmp -s "$work/one.out" "$work/each.out" || ! cmp -s "$work/one.out.err" "$work/each.err"
  then
    same=NO
    status=1
  fi
  awk -v f="$form" -v o="$one" -v m="$many" -v s="$same" -v l="$(wc -l <"$work/one.out")" 'BEGIN {
    printf "%-18s | %10.3f s %10.3f s | %8.2fx | %s (%d lines)\n", f, o, m, m / o, s, l }'
done

echo
echo "--jobs N against --jobs 1 (selector h1, one process, output to /dev/null; the values of N"
echo "alternate run by run, so that a change in the machine's load falls on all of them):"
counts=()
for jobs in 1 2 4 8; do [ "$jobs" -le "$cpus" ] && counts+=("$jobs"); done
# The machine's own scaling as a reference: as many processes as the largest N, each running
# --jobs 1 over its share of the pages (every N-th one), all at once.
most=${counts[-1]}
split_run() {
  local k i share
  for ((k = 0; k < most; k++)); do
    share=()
    for ((i = k; i < ${#pages[@]}; i += most)); do share+=("${pages[i]}"); done
    "$scrap" --jobs 1 -H h1 "${share[@]}" >/dev/null 2>&1 &
  done
  wait
}
declare -A fastest
for jobs in "${counts[@]}" split; do fastest[$jobs]=inf; done
for _ in $(seq "$runs"); do
  for jobs in "${counts[@]}" split; do
    start=$(date +%s%N)
    if [ "$jobs" = split ]; then
      split_run
    else
      "$scrap" --jobs "$jobs" -H h1 "${pages[@]}" >/dev/null 2>&1 || true
    fi
    end=$(date +%s%N)
    fastest[$jobs]=$(awk -v a="${fastest[$jobs]}" -v b="$((end - start))" \
      'BEGIN { b /= 1e9; print (b < a ? b : a) }')
  done
done
printf '%6s | %10s | %9s | %8s | %s\n' N seconds 'MB/s' speed-up 'target 0.6 N'
for jobs in "${counts[@]}"; do
  awk -v n="$jobs" -v s="${fastest[$jobs]}" -v b="${fastest[1]}" -v bytes="$bytes" 'BEGIN {
    up = b / s
    printf "%6d | %8.3f s | %9.1f | %7.2fx | %s\n", n, s, bytes / 1e6 / s, up,
      (up >= 0.6 * n ? "met" : "missed") }'
done
awk -v n="$most" -v s="${fastest[split]}" -v b="${fastest[1]}" 'BEGIN {
  printf "The machine itself: %d processes of --jobs 1 on a %dth of the pages each, %.3f s, %.2fx.\n",
    n, n, s, b / s }'
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
exit $status
