#!/usr/bin/env bash
# Runs every fuzz target of a SCRAP_FUZZ build at once, each for SECONDS, and reports each
# target's executions and coverage. New inputs go to BUILD/fuzz-run/<target>/corpus (seeded by the
# committed corpus/<target>, which is never written); crashes to .../artifacts. Exits 1 when a
# target found something.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_page fuzz_page_descriptor fuzz_http_response fuzz_address fuzz_html_tokenizer
                                 fuzz_html_tree fuzz_encoding fuzz_selector fuzz_web_archive fuzz_url fuzz_idna
                                 fuzz_robots)

dictionary() {
  case $1 in
    fuzz_page | fuzz_page_descriptor | fuzz_html_tokenizer | fuzz_html_tree) echo "$here/page.dict" ;;
    fuzz_http_response) echo "$here/http.dict" ;;
    fuzz_encoding) echo "$here/encoding.dict" ;;
    fuzz_selector) echo "$here/selector.dict" ;;
    fuzz_web_archive) echo "$here/web_archive.dict" ;;
    fuzz_idna) echo "$here/idna.dict" ;;
    fuzz_robots) echo "$here/robots.dict" ;;
    *) echo "$here/address.dict" ;;
  esac
}

max_len() {
  case $1 in
    fuzz_page | fuzz_html_tokenizer | fuzz_html_tree) echo 16384 ;;
    fuzz_page_descriptor | fuzz_encoding | fuzz_selector | fuzz_robots) echo 8192 ;;
    fuzz_http_response | fuzz_web_archive) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

pids=()
for target in "${targets[@]}"; do
  work=$build/fuzz-run/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
    -dict="$(dictionary "$target")" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$here/corpus/$target" >"$work/log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for target in "${targets[@]}"; do
  work=$build/fuzz-run/$target
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -1)
  findings=$(find "$work/artifacts" -type f | wc -l)
  echo "$target: ${runs:-?} executions, ${coverage:-no coverage line}, $findings findings (log: $work/log)"
  [ "$findings" -eq 0 ] || status=1
done
exit $status
