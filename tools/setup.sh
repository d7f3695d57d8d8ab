#!/usr/bin/env bash
# Installs what building, running and testing need, and only what is missing, so a second run
# needs no network. Usage: tools/setup.sh [run|test|bench|cluster]
set -euo pipefail
purpose=${1:-test}
# RE2 for patterns; libpsl and the Public Suffix List for --scope domain.
packages=(g++ cmake ninja-build pkg-config libssl3 ca-certificates zlib1g-dev libre2-dev libpsl-dev
          publicsuffix)
if [ "$purpose" = test ]; then
  # googletest and benchmarks; the openssl command makes test certificates; python3 serves
  # scripted test servers; clang builds the fuzz targets; util-linux has unshare; valgrind
  # checks one end-to-end run; dpkg-dev and file let the packaging test build the package;
  # python3-distributed runs the cluster test of tools/cluster_extract.py; curl reads a cookie
  # jar back (comparison only).
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev openssl python3 clang libclang-rt-14-dev
             util-linux valgrind dpkg-dev file python3-distributed curl)
elif [ "$purpose" = cluster ]; then
  # tools/cluster_extract.py: Dask distributed for Debian's /usr/bin/python3, with the
  # dask-scheduler and dask-worker commands.
  packages+=(python3 python3-distributed)
elif [ "$purpose" = bench ]; then
  # tools/compare.sh: the peer parsers are benchmark-only; nothing in the product or its tests
  # uses them. python3-doc: the real pages the web-archive benchmarks are built from.
  packages+=(libbenchmark-dev libgumbo-dev libxml2-dev pkg-config time python3-doc)
fi
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
