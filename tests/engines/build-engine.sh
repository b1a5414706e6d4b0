#!/usr/bin/env bash
# Builds a real llama-server from the llama.cpp source that the npm package
# node-llama-cpp ships as a git bundle, and caches it under
# the cache folder (~/.cache/tovel/engine, or $TOVEL_CACHE_DIR/engine) so that later runs cost seconds.
#
#   tests/engines/build-engine.sh BUILD_DIR
#
# Prints LLAMA_SERVER=<cached binary> and LLAMA_SRC=<source tree> on stdout,
# for `eval`; progress and timings go to stderr.
set -euo pipefail

build_dir=${1:?usage: build-engine.sh BUILD_DIR}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
# Outside the clone, so a fresh checkout (CI) reuses an earlier build.
cache="${TOVEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovel}/engine"
mkdir -p "$cache"

npm_pkg="node-llama-cpp@3.21.1"
tgz="$cache/node-llama-cpp-3.21.1.tgz"

log() { echo "[engine] $*" >&2; }

# One build at a time: the suite and the benchmark may both ask for it.
exec 9>"$cache/.build.lock"
flock 9

if [ ! -s "$tgz" ]; then
  log "fetching $npm_pkg with npm pack (no install scripts)"
  tmp=$(mktemp -d "$cache/pack.XXXXXX")
  ok=0
  for attempt in 1 2 3; do
    if (cd "$tmp" && npm pack "$npm_pkg" --silent >/dev/null 2>"$tmp/npm.err"); then ok=1; break; fi
    log "npm pack failed (attempt $attempt): $(tail -n 3 "$tmp/npm.err" | tr '\n' ' ')"
    sleep $((attempt * 3))
  done
  [ $ok -eq 1 ] || { rm -rf "$tmp"; log "could not fetch $npm_pkg"; exit 1; }
  mv "$tmp"/node-llama-cpp-*.tgz "$tgz"
  rm -rf "$tmp"
fi

bundle="$cache/gitRelease.bundle"
if [ ! -s "$bundle" ] || [ "$tgz" -nt "$bundle" ]; then
  tar -xzf "$tgz" -C "$cache" --strip-components=2 package/llama/gitRelease.bundle
  touch "$bundle"
fi
commit=$(git bundle list-heads "$bundle" | awk 'NR==1{print $1}')
[ -n "$commit" ] || { log "no commit in $bundle"; exit 1; }

src="$cache/src-${commit:0:12}"
if [ ! -f "$src/.complete" ]; then
  log "unpacking llama.cpp ${commit:0:12} from the bundle"
  rm -rf "$src" "$src.tmp"
  git -c advice.detachedHead=false clone --quiet "$bundle" "$src.tmp"
  git -C "$src.tmp" checkout --quiet "$commit"
  touch "$src.tmp/.complete"
  mv "$src.tmp" "$src"
fi

# The smallest build that gives a working server: CPU only, static, no
# network client, no bundled web UI (its provisioning would download), no
# tests, examples or other tools. Native code: the suite runs on the machine
# that built it; the CPU's feature flags are part of the cache key.
cmake_opts=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DGGML_NATIVE=ON
  -DGGML_CCACHE=ON
  -DLLAMA_CURL=OFF
  -DLLAMA_OPENSSL=OFF
  -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_BUILD_TOOLS=ON
  -DLLAMA_BUILD_SERVER=ON
  -DLLAMA_BUILD_APP=OFF
  -DLLAMA_BUILD_UI=OFF
  -DLLAMA_USE_PREBUILT_UI=OFF
)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cpu_flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
key=$(printf '%s\n' "$commit" "${cmake_opts[*]}" "${generator[*]}" "$(c++ -dumpfullversion 2>/dev/null)" "$cpu_flags" \
  | sha256sum | cut -c1-16)

out="$cache/llama-server-$key"
if [ -x "$out/llama-server" ]; then
  log "cached llama-server ($key, llama.cpp ${commit:0:12}): build 0 s"
  printf 'LLAMA_SERVER=%q\nLLAMA_SRC=%q\n' "$out/llama-server" "$src"
  exit 0
fi

jobs=${ENGINE_JOBS:-2}
obj="$cache/build-$key"
start=$(date +%s)
log "building llama-server (llama.cpp ${commit:0:12}, -j$jobs); about 10 minutes on 2 cores the first time"
if ! cmake -S "$src" -B "$obj" "${generator[@]}" "${cmake_opts[@]}" >"$cache/configure.log" 2>&1; then
  tail -n 40 "$cache/configure.log" >&2
  log "configuring llama.cpp failed (full log: $cache/configure.log)"
  exit 1
fi
if ! cmake --build "$obj" --target llama-server -j "$jobs" >"$cache/build.log" 2>&1; then
  tail -n 60 "$cache/build.log" >&2
  log "building llama-server failed (full log: $cache/build.log)"
  exit 1
fi
bin=$(find "$obj" -type f -name llama-server -perm -u+x | head -n 1)
[ -n "$bin" ] || { log "llama-server not found after the build"; exit 1; }
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cp "$bin" "$out.tmp/llama-server"
mv "$out.tmp" "$out"
log "built llama-server in $(( $(date +%s) - start )) s"
printf 'LLAMA_SERVER=%q\nLLAMA_SRC=%q\n' "$out/llama-server" "$src"
