#!/usr/bin/env bash
# Runs the selectors of tools/compare_selectors.txt over real pages with scrap-extract and with
# soupsieve on html5lib trees (Debian's python3-bs4, python3-soupsieve and python3-html5lib:
# comparison only, installed here, never used by the product or its tests), and reports every
# selector and page whose matched elements differ (see tools/compare_selectors.py).
#
# Usage: tools/compare_selectors.sh [PAGE]...
# The pages: the saved pages in bench/pages/, the Node.js API pages of Debian's nodejs-doc, the
# Python documentation pages of python3-doc, and the PAGEs given.
# Environment: BUILD (default build-release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-release}

missing=()
for package in python3-bs4 python3-soupsieve python3-html5lib nodejs-doc python3-doc; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-remove "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_TESTS=OFF >/dev/null
ninja -C "$build" scrap_extract >/dev/null

pages=("$root"/bench/pages/*.html)
pages+=(/usr/share/doc/nodejs/api/*.html)
mapfile -t -O "${#pages[@]}" pages < <(find -L /usr/share/doc/python3/html -name '*.html' | sort)
pages+=("$@")
# Debian's own python3, where the Debian modules are.
exec /usr/bin/python3 "$root/tools/compare_selectors.py" "$build/src/extract/scrap-extract" \
  "$build/compare/selectors" "$root/tools/compare_selectors.txt" "${pages[@]}"
