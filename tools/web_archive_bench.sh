#!/usr/bin/env bash
# Builds the web archive benchmark in Release into build-release, builds its archives from the
# python3-doc pages into build-release/web-archive-bench (once; about 1.2 GB, never committed),
# and runs it: the reader on the plain and the gzip archive beside cat and zcat of them.
# Usage: tools/web_archive_bench.sh [COPIES]   (default 20 copies of every page)
set -euo pipefail
cd "$(dirname "$0")/.."
copies=${1:-20}
tools/setup.sh bench
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF >/dev/null
ninja -C build-release -j4 web_archive_bench
archives=build-release/web-archive-bench
python3 tools/build_web_archive_bench.py "$archives" "$copies"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs."
WEB_ARCHIVE_BENCH_DIR=$archives build-release/bench/web_archive_bench
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
