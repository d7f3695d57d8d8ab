#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs all of them at once, each for SECONDS (default 60). Crash inputs are left in
# build-fuzz/fuzz-run/<target>/artifacts; add them to fuzz/corpus/<target> once fixed.
# Usage: tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
tools/setup.sh test
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRAP_FUZZ=ON -DSCRAP_TESTS=OFF -DSCRAP_BENCH=OFF >/dev/null
ninja -C build-fuzz fuzz_targets
fuzz/run.sh build-fuzz "$seconds" "$@"
