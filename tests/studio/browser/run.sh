#!/usr/bin/env bash
# Runs a node script of this folder against the built tinctora in Debian's chromium or
# firefox-esr. playwright-core, puppeteer-core and pngjs come from the npm registry, pinned by
# package-lock.json, into BUILD/studio-browser; no browser is ever downloaded. Exit 77
# (skipped) without node, or without the script's browser.
# usage: run.sh BUILD SCRIPT.mjs ARGS...   (SCRIPT: a path, or a name in this folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 script=$2
shift 2
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIPPED: node and npm are needed for the browser tests"
  exit 77
fi
modules="$build/studio-browser"
mkdir -p "$modules"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" || [ ! -d "$modules/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  # Only the two packages; playwright-core never fetches a browser.
  (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here"/*.mjs "$modules/"
[ -f "$script" ] && cp "$script" "$modules/"
exec node "$modules/$(basename "$script")" "$@"
