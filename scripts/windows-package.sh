#!/usr/bin/env bash
# Writes dist/TOVEL-AI-LOCAL-<version>-win-x64.zip: tovel.exe and the short
# Windows README, in one top folder of the same name. The version is the one
# of the executable's version record.
# Usage: scripts/windows-package.sh [build-win]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build-win}")
exe=$build/tovel.exe
[ -f "$exe" ] || { echo "no $exe: run make windows first" >&2; exit 1; }
version=$(sed -n 's/^#define TOVEL_VERSION_TEXT "\([0-9.]*\)\.0"$/\1/p' "$root/packaging/windows/tovel.rc")
[ -n "$version" ] || { echo "no version in packaging/windows/tovel.rc" >&2; exit 1; }
name=TOVEL-AI-LOCAL-$version-win-x64
mkdir -p "$root/dist"
python3 - "$root/dist/$name.zip" "$name" "$exe" "$root/packaging/windows/README.txt" <<'PY'
import os, sys, zipfile
out, top, exe, readme = sys.argv[1:]
tmp = out + ".part"
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(exe, f"{top}/tovel.exe")
    # Windows readers expect CR LF in a text file.
    text = open(readme, encoding="utf-8").read().replace("\r\n", "\n").replace("\n", "\r\n")
    z.writestr(f"{top}/README.txt", text.encode("utf-8"))
os.replace(tmp, out)
PY
echo "$root/dist/$name.zip"
