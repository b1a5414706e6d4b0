#!/usr/bin/env bash
# Makes sure the real llama-server and the tiny model are in the cache under
# the cache folder (~/.cache/tovel/engine, or $TOVEL_CACHE_DIR/engine), building whatever is missing, and prints
#   LLAMA_SERVER=<path>
#   TINY_MODEL=<path>
#   TINY_ENDLESS_MODEL=<path>  (the same model whose replies never end early)
#   ENGINE_PYTHON=<python with numpy>
# for `eval`. Progress and timings go to stderr.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=${1:?usage: prepare.sh BUILD_DIR}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
# Outside the clone, so a fresh checkout (CI) reuses an earlier build.
cache="${TOVEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovel}/engine"

engine=$(bash "$here/build-engine.sh" "$build_dir")
eval "$engine"

# Debian's python3 carries python3-numpy; a python of its own on the PATH
# (pyenv and the like) usually does not.
python=""
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import numpy' 2>/dev/null; then python=$(command -v "$p"); break; fi
done
[ -n "$python" ] || { echo "[engine] no python3 with numpy: install Debian's python3-numpy (scripts/install-deps.sh)" >&2; exit 1; }

vocab="$LLAMA_SRC/models/ggml-vocab-llama-spm.gguf"
[ -s "$vocab" ] || { echo "[engine] vocabulary file missing: $vocab" >&2; exit 1; }
key=$( (cat "$here/make_tiny_model.py" "$vocab"; basename "$LLAMA_SRC") | sha256sum | cut -c1-16)
model="$cache/models/tiny-$key.gguf"
endless="$cache/models/tiny-endless-$key.gguf"
if [ ! -s "$model" ] || [ ! -s "$endless" ]; then
  mkdir -p "$cache/models"
  start=$(date +%s)
  "$python" "$here/make_tiny_model.py" "$LLAMA_SRC/gguf-py" "$vocab" "$model" >&2
  "$python" "$here/make_tiny_model.py" --endless "$LLAMA_SRC/gguf-py" "$vocab" "$endless" >&2
  # Models of older versions of the maker; an hour's grace for a run that
  # may still be using one.
  find "$cache/models" -name 'tiny-*.gguf' ! -path "$model" ! -path "$endless" -mmin +60 -delete
  echo "[engine] made the tiny models in $(( $(date +%s) - start )) s ($(du -h "$model" | cut -f1) each)" >&2
fi

printf 'LLAMA_SERVER=%q\nTINY_MODEL=%q\nTINY_ENDLESS_MODEL=%q\nENGINE_PYTHON=%q\n' \
  "$LLAMA_SERVER" "$model" "$endless" "$python"
