#!/usr/bin/env bash
# Reads a web archive with npm's warcio (comparison only, installed here into a cache folder):
# every record parsed and read whole, its digests checked by warcio where it can. Prints the
# records' types and counts; exits 1 on the first record warcio fails on.
# Usage: tools/warcio_check.sh FILE.warc.gz
set -euo pipefail
archive=$(realpath "$1")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/scrap-warcio
if [ ! -d "$cache/node_modules/warcio" ]; then
  mkdir -p "$cache"
  (cd "$cache" && npm install --silent warcio@2 >/dev/null)
fi
cd "$cache"
node --input-type=module - "$archive" <<'SCRIPT'
import fs from "node:fs";
import { WARCParser } from "warcio";
const parser = new WARCParser(fs.createReadStream(process.argv[2]), { keepHeadersCase: true });
const counts = {};
for await (const record of parser) {
  await record.readFully();
  const type = record.warcType;
  counts[type] = (counts[type] || 0) + 1;
  if (type === "request" || type === "response") {
    const id = record.warcHeader("WARC-Record-ID");
    if (!record.httpHeaders) throw new Error(`${id}: no HTTP head`);
  }
}
console.log(Object.keys(counts).sort().map((type) => `${type} ${counts[type]}`).join(" "));
SCRIPT
