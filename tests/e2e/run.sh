#!/usr/bin/env bash
# Browser tests against the built server: bash tests/e2e/run.sh <build-dir>
set -euo pipefail
build=${1:?usage: run.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
export TOVEL_BUILD_DIR=$(cd "$build" && pwd)
[ -x "$TOVEL_BUILD_DIR/tovel" ] || { echo "e2e: $TOVEL_BUILD_DIR/tovel not built" >&2; exit 1; }
[ -x "${TOVEL_CHROMIUM:-/usr/bin/chromium}" ] || { echo "e2e: chromium missing (bash scripts/install-deps.sh)" >&2; exit 1; }
[ -d "$repo/web/node_modules/playwright-core" ] || { echo "e2e: run bash scripts/build-web.sh first" >&2; exit 1; }
mkdir -p "$here/artifacts"
shopt -s nullglob
tests=("$here"/*.test.mjs)
[ ${#tests[@]} -gt 0 ] || { echo "e2e: no tests"; exit 0; }
exec node --test --test-concurrency=1 "${tests[@]}"
