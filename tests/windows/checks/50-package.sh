# The zip a Windows user downloads: unpacked into a folder of its own, its
# tovel.exe starts, serves the page with the key and closes cleanly.
zip=$(ls "$root"/dist/TOVEL-AI-LOCAL-*-win-x64.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || fail "no package in dist/: run make windows-package first"
unpacked=$WINEPREFIX/drive_c/unpacked
mkdir -p "$unpacked"
python3 -m zipfile -e "$zip" "$unpacked" || fail "unpacking $zip"
top=$unpacked/$(basename "$zip" .zip)
[ -f "$top/tovel.exe" ] && [ -f "$top/README.txt" ] || fail "the package lacks tovel.exe or README.txt"
grep -q 'TOVEL_ACCESS_KEY' "$top/README.txt" || fail "the README does not explain the access key"
exe=$top/tovel.exe
start_tovel
api -o /dev/null "$base/" || fail "the packaged tovel.exe did not serve the page"
stop_tovel
echo "$(basename "$zip"): unpacked, started, closed"
