#!/bin/sh
# Writes the module's bytes as a JavaScript module of one base64 string:
# what the page imports as a script, under a policy that fetches nothing.
# Usage: embed.sh zelkimport.wasm zelkimport-wasm.mjs
set -eu
{ printf 'export default "'; base64 -w0 "$1"; printf '";\n'; } >"$2.tmp"
mv "$2.tmp" "$2"
