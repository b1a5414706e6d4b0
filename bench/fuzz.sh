#!/usr/bin/env bash
# libFuzzer runs over the parsers that take outside input: the request head,
# JSON bodies, the printed form, tool calls, data URLs, URL paths, the model
# server's chunked answers and engine archives. Each target runs for a fixed
# time from the seeds committed in tests/fuzz/corpus/<target>/ (new inputs
# collect in the build folder, not in the seeds) and a table prints
# executions, corpus size and findings; a crash input is kept in
# <build>/crashes/<target>/ and the script exits 1.
#
# Usage: bench/fuzz.sh [seconds-per-target] [target...]
#   FUZZ_SECONDS (default 60) is used when no seconds are given;
#   FUZZ_BUILD (default build-fuzz) is the build folder; FUZZ_JOBS builds.
# Needs Debian's clang 16 with its libFuzzer runtime (installed when missing:
# clang 14 cannot compile std::expected against GCC 12's library).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
if [[ ${1:-} =~ ^[0-9]+$ ]]; then SECONDS_EACH=$1; shift; fi
BUILD=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
JOBS=${FUZZ_JOBS:-2}

if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ] ||
   ! ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing clang-16 and its libFuzzer runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi

CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD" -G Ninja -DTOVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi

status=0
rows=()
for t in "${targets[@]}"; do
  exe="$BUILD/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "no fuzz target $t"; exit 2; }
  work="$BUILD/corpus/$t"
  crashes="$BUILD/crashes/$t"
  mkdir -p "$work" "$crashes"
  log="$BUILD/fuzz-$t.log"
  echo "fuzzing $t for ${SECONDS_EACH}s"
  set +e
  "$exe" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$work" "tests/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$crashes" -type f | wc -l)
  rows+=("$(printf '%-14s %6ss %12s %8s %8s' "$t" "$SECONDS_EACH" "${execs:-?}" "$(ls "$work" | wc -l)" "$found")")
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -E "ERROR|fuzz check failed|SUMMARY|Test unit written" "$log" | head -5 || true
  fi
done

printf '\n%-14s %7s %12s %8s %8s\n' target time executions corpus findings
printf '%s\n' "${rows[@]}"
exit $status
