#!/usr/bin/env bash
# Compares the tree that the standard parser builds of real pages with parse5's: each page's
# `scrap-extract --dump-tree --scripting off` against the same line format written by
# tools/parse5_tree_dump.mjs (parse5, scripting off), both reading the page as UTF-8. The pages:
# bench/pages/*.html, the Node.js API reference (/usr/share/doc/nodejs/api/*.html) and the
# Python documentation (/usr/share/doc/python3/html/**/*.html), and the PAGEs given. Prints each
# page that differs with its first differing lines, then the counts; exits 1 when a page
# differs.
#
# Usage: tools/compare_parse5.sh [PAGE]...
# Environment: BUILD (default build), where scrap-extract is built; parse5 is installed with
# npm into BUILD/compare/parse5 and the dumps go to BUILD/compare/parse5/{ours,theirs}.
#
# parse5 is comparison-only: nothing in the product or its tests uses it. Debian's nodejs-doc
# and python3-doc provide the pages; nodejs, npm and the documentation are installed when
# missing (nodejs-doc only where no package must go for it: a Node.js that ships its own API
# pages conflicts with it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
work=$build/compare/parse5
parse5_version=8.1.1

missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
compgen -G '/usr/share/doc/nodejs/api/*.html' >/dev/null || missing+=(nodejs-doc)
[ -d /usr/share/doc/python3/html ] || missing+=(python3-doc)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-remove "${missing[@]}"
fi
mkdir -p "$work"
if [ "$(node -p "try { require('$work/node_modules/parse5/package.json').version } catch { '' }")" \
     != "$parse5_version" ]; then
  npm install --prefix "$work" --no-audit --no-fund --no-save --loglevel=error \
    "parse5@$parse5_version" >/dev/null
fi
cp "$root/tools/parse5_tree_dump.mjs" "$work/"

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" scrap_extract >/dev/null
extract=$build/src/extract/scrap-extract

pages=()
for page in "$root"/bench/pages/*.html /usr/share/doc/nodejs/api/*.html; do
  [ -f "$page" ] && pages+=("$page")
done
while IFS= read -r -d '' page; do pages+=("$page"); done \
  < <(find -L /usr/share/doc/python3/html -name '*.html' -type f -print0 | sort -z)
pages+=("$@")

rm -rf "$work/ours" "$work/theirs"
mkdir -p "$work/ours" "$work/theirs"
# One Node.js process for all pages (the bare import finds parse5 from its own folder).
(cd "$work" && node parse5_tree_dump.mjs "$work/theirs" "${pages[@]}")

differing=0
for n in "${!pages[@]}"; do
  "$extract" --dump-tree --scripting off "${pages[$n]}" >"$work/ours/$n.txt"
  if ! cmp -s "$work/ours/$n.txt" "$work/theirs/$n.txt"; then
    differing=$((differing + 1))
    echo "differs: ${pages[$n]} (ours: $work/ours/$n.txt, parse5: $work/theirs/$n.txt)"
    diff "$work/ours/$n.txt" "$work/theirs/$n.txt" | head -12 | sed 's/^/    /' || true
  fi
done
echo "${#pages[@]} pages compared with parse5 $parse5_version, $differing differ"
[ "$differing" -eq 0 ]
