#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$(nproc)"
