#!/usr/bin/env bash
# The real-engine tier: a genuine llama-server built from source and a tiny
# random model, checked directly and through the workstation's routes.
#
#   tests/engines/run.sh BUILD_DIR [unittest arguments, e.g. -k Direct]
#
# direct_test.py checks the real server alone; workstation_test.py drives it
# through tovel's routes.
#
# The first run builds llama-server (about 10 minutes on 2 cores); later runs
# take it from the engine cache (~/.cache/tovel/engine). Build and run times are printed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=${1:?usage: run.sh BUILD_DIR}
shift
build_dir=$(cd "$build_dir" && pwd)

t0=$(date +%s)
prep=$(bash "$here/prepare.sh" "$build_dir")
eval "$prep"
t1=$(date +%s)
echo "real engine: engine and model ready in $((t1 - t0)) s"

export LLAMA_SERVER TINY_MODEL PYTHONDONTWRITEBYTECODE=1
export TOVEL_BIN="${TOVEL_BIN:-$build_dir/tovel}"

# The workstation always puts its model server on 127.0.0.1:17781. A network
# namespace of our own keeps that port from meeting a server that a
# developer (or another test run) has open on this machine.
modules=()
for f in "$here"/*_test.py; do modules+=("$(basename "$f" .py)"); done
runner=(env -C "$here" "$ENGINE_PYTHON" -m unittest -v "${modules[@]}" "$@")
if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  export ENGINE_NETNS=1
  set +e
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${runner[@]}"
  rc=$?
  set -e
else
  echo "real engine: no private network namespace here; using the machine's loopback"
  set +e
  "${runner[@]}"
  rc=$?
  set -e
fi
echo "real engine: tests ran in $(( $(date +%s) - t1 )) s (status $rc)"
exit $rc
