#!/usr/bin/env bash
# Archive unpacking: a ~300 MB zip of a few thousand files, unpacked by the
# workstation's installer (timed from its "extracting" event to "done") and by
# bsdtar -xf. Prints ours/bsdtar time (goal <= 1.2).
# Usage: bench/unpack.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"

ASSET=llama-b9999-bin-ubuntu-x64.zip
mkdir -p "$WORK/tree/llama-b9999" "$WORK/www/dl" "$WORK/www/repos/ggml-org/llama.cpp" "$WORK/app" "$WORK/bsdtar"
# 3000 files of 100 KiB: half compressible text, half random bytes.
python3 - "$WORK/tree/llama-b9999" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
for i in range(3000):
    d = os.path.join(root, "d%02d" % (i % 30))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        if i % 2:
            f.write(os.urandom(102400))
        else:
            out = bytearray()
            while len(out) < 102400:
                out += rng.choice(words) + b" "
            f.write(bytes(out[:102400]))
PY
(cd "$WORK/tree" && zip -qr "$WORK/www/dl/$ASSET" llama-b9999)
rm -rf "$WORK/tree"
bench_start_nginx "$WORK/www" application/json
PORT=$NGINX_PORT
cat > "$WORK/www/repos/ggml-org/llama.cpp/releases" <<JSON
[{"tag_name":"b9999","assets":[{"name":"$ASSET","browser_download_url":"http://127.0.0.1:$PORT/dl/$ASSET"}]}]
JSON
bench_start_tovel TOVEL_GITHUB_API="$NGINX_URL"
API=$TOVEL_URL

now() { date +%s.%N; }
sync
t_start= t_end=
while IFS= read -r line; do
  case "$line" in
    *'"extracting '*) t_start=$(now) ;;
    'event: done'*) t_end=$(now) ;;
    'event: error'*) echo "install failed"; failed=1 ;;
  esac
done < <(tcurl -sN -X POST -d '{"id":"llama.cpp","backend":"cpu"}' "$API/api/engines/install")
[ -n "$t_start" ] && [ -n "$t_end" ] || { echo "install did not finish"; exit 1; }
t_ours=$(echo "$t_end - $t_start" | bc -l)

sync
t0=$(now)
bsdtar -xf "$WORK/www/dl/$ASSET" -C "$WORK/bsdtar"
t_bsdtar=$(echo "$(now) - $t0" | bc -l)
diff -rq "$WORK/bsdtar" "$WORK/app/TOVEL-AI/engines/llama" >/dev/null || { echo "trees differ"; exit 1; }

printf 'archive: %s MB, %s entries\n' "$(( $(stat -c %s "$WORK/www/dl/$ASSET") / 1048576 ))" 3030
printf 'installer unpack: %.2f s\n' "$t_ours"
printf 'bsdtar -xf:       %.2f s\n' "$t_bsdtar"
bench_load
r=$(echo "$t_ours / $t_bsdtar" | bc -l)
bench_result "unpack ours/bsdtar" "$(printf '%.2f' "$r")" "<= 1.2" "$(bench_met "$r" '<=' 1.2)"
