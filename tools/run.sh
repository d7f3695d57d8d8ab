#!/usr/bin/env bash
# Builds the scraper and runs it; arguments are passed on (and ignored by the program).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF -DSCRAP_BENCH=OFF >/dev/null
ninja -C build-run scrap_program >/dev/null
exec build-run/src/scrap/scrap "$@"
