#!/usr/bin/env bash
# Installs the page's packages from the lock file when they changed and builds
# the page into webdist/, which the executable embeds.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f web/package.json ] || exit 0
cd web
stamp=node_modules/.tovel-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npm run --silent build
