#!/usr/bin/env bash
# Chat relay against the real llama-server with the tiny test model: time to
# first token and tokens per second through /api/chat/stream, compared with
# the same request sent straight to llama-server, and through a plain TCP
# forwarder (bench/forward.c) that shows what any extra hop costs.
#
#   bench/real-chat.sh [BUILD_DIR]      (default: build; rounds: BENCH_ROUNDS=5)
#
# Builds llama-server and the model into the engine cache (~/.cache/tovel/engine) when missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-$root/build}" && pwd)
eval "$(bash "$root/tests/engines/prepare.sh" "$build_dir")"
export LLAMA_SERVER TINY_MODEL TINY_ENDLESS_MODEL TOVEL_BIN="$build_dir/tovel" PYTHONDONTWRITEBYTECODE=1
[ -x "$TOVEL_BIN" ] || { echo "build the workstation first: $TOVEL_BIN is missing" >&2; exit 1; }
# The reference hop: a plain forwarder measured in the relay's place.
cc -O2 -pthread -o "$build_dir/bench-forward" "$root/bench/forward.c"
export FORWARDER="$build_dir/bench-forward"
bench=("$ENGINE_PYTHON" "$root/tests/engines/bench_chat.py")
# A private network namespace keeps the fixed model port to ourselves.
if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${bench[@]}"
fi
exec "${bench[@]}"
