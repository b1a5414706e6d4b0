#!/usr/bin/env bash
# Builds the static Windows x64 libraries that tovel.exe links: libcurl with
# Schannel, libarchive with zlib only, RE2 and libspng. Debian ships no MinGW
# builds of them, so they come from Debian's source packages (the patched
# trees, with Debian's security fixes), cross-compiled with MinGW-w64.
#
# The result is cached outside the clone, in
#   ${TOVEL_WINDOWS_DEPS_CACHE:-~/.cache/tovel/windows-deps}/<key>
# where the key covers the source package versions, the MinGW and CMake
# package versions and this script with its toolchain file. A build happens in
# a temporary folder that is renamed into place only when every library
# built, so an interrupted run never leaves a half cache; a missing or
# unusable cache always means a full build.
#
# Prints the prefix (include/, lib/) as the last line of standard output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64.cmake
cache_base=${TOVEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovel/windows-deps}
jobs=${JOBS:-$(nproc)}
source_packages=(curl libarchive re2 libspng)

log() { echo "[windows-deps] $*" >&2; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs deb-src entries; add them for the archives the
# machine already uses, so the sources match the installed binaries.
has_deb_src() { [[ $(apt-cache showsrc curl 2>/dev/null) == *"Package: curl"* ]]; }
ensure_deb_src() {
  if has_deb_src; then return; fi
  log "adding deb-src entries for the configured Debian archives"
  local tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian\.org/ && !/Types:[^\n]*deb-src/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    $sudo install -m 644 "$tmp" /etc/apt/sources.list.d/tovel-deb-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb [^#]*debian\.org' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp" || true
    [ -s "$tmp" ] && $sudo install -m 644 "$tmp" /etc/apt/sources.list.d/tovel-deb-src.list
  fi
  rm -f "$tmp"
  $sudo apt-get update -qq
  has_deb_src ||
    { log "no deb-src entry could be added; add one for your Debian archive"; exit 1; }
}

# The .dsc that apt-get source would fetch, e.g. curl_7.88.1-10+deb12u15.dsc.
dsc_name() {
  apt-get source --print-uris "$1" 2>/dev/null | grep -o "'[^']*\.dsc'" | awk 'NR == 1' | tr -d "'" | sed 's#.*/##'
}

pkg_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }

ensure_deb_src
key_text=""
for p in "${source_packages[@]}"; do
  d=$(dsc_name "$p")
  [ -n "$d" ] || { log "no source package $p"; exit 1; }
  key_text+="$d"$'\n'
done
key_text+="g++-mingw-w64-x86-64-posix $(pkg_version g++-mingw-w64-x86-64-posix)"$'\n'
key_text+="mingw-w64-x86-64-dev $(pkg_version mingw-w64-x86-64-dev)"$'\n'
key_text+="libz-mingw-w64-dev $(pkg_version libz-mingw-w64-dev)"$'\n'
key_text+="cmake $(pkg_version cmake)"$'\n'
key_text+="script $(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"$'\n'
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-20)
prefix=$cache_base/$key

if [ -f "$prefix/key.txt" ] && [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/lib/libarchive_static.a" ] &&
   [ -f "$prefix/lib/libre2.a" ] && [ -f "$prefix/lib/libspng_static.a" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_base"
work=$(mktemp -d "$cache_base/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$work/prefix
mkdir -p "$work/src" "$out"
start=$SECONDS

log "fetching source packages: ${source_packages[*]}"
# apt-get source as root warns that its sandbox user cannot write here; the
# download still works.
(cd "$work/src" && apt-get source --download-only -qq "${source_packages[@]}" >/dev/null 2>&1) ||
  { log "apt-get source failed"; exit 1; }
for dsc in "$work"/src/*.dsc; do
  (cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null)
done
tree() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | awk "NR == 1"; }
curl_src=$(tree curl); archive_src=$(tree libarchive); re2_src=$(tree re2); spng_src=$(tree libspng)

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DZLIB_USE_STATIC_LIBS=ON)
command -v ccache >/dev/null && common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mingw_zlib=/usr/x86_64-w64-mingw32/lib/libz.a

configure_curl() {
  cmake -S "$curl_src" -B "$work/b-curl" "${common[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DENABLE_UNICODE=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    >"$work/curl-configure.log" 2>&1
}

configure_libarchive() {
  local off=()
  for o in BZip2 LZMA LZ4 LZO ZSTD LIBB2 MBEDTLS NETTLE OPENSSL CNG LIBXML2 EXPAT PCREPOSIX LibGCC \
           ICONV ACL XATTR TAR CPIO CAT TEST COVERAGE WERROR; do
    off+=("-DENABLE_$o=OFF")
  done
  # CMake 3.25 crashes in libarchive's ZLIB_WINAPI run-check when
  # cross-compiling; the MinGW zlib is built without WINAPI, so answer it.
  cmake -S "$archive_src" -B "$work/b-archive" "${common[@]}" -DENABLE_ZLIB=ON "${off[@]}" \
    -DPOSIX_REGEX_LIB=NONE -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$mingw_zlib" \
    >"$work/libarchive-configure.log" 2>&1
}

fail_with_log() { log "$1 failed; its log:"; tail -40 "$2" >&2; exit 1; }

# The two slow configures run side by side while the small libraries build.
configure_curl & curl_pid=$!
configure_libarchive & archive_pid=$!

log "libspng"
# Its CMakeLists gives the shared target the include folder even when only the
# static one exists.
sed -i '/add_library(spng_static/{n;s/target_include_directories(spng /target_include_directories(spng_static /}' \
  "$spng_src/CMakeLists.txt"
{ cmake -S "$spng_src" -B "$work/b-spng" "${common[@]}" -DSPNG_SHARED=OFF -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF &&
  cmake --build "$work/b-spng" -j "$jobs" && cmake --install "$work/b-spng"; } >"$work/spng.log" 2>&1 ||
  fail_with_log libspng "$work/spng.log"

log "re2"
# Debian's tarball drops three generated tables: make them again from the
# Unicode data of the unicode-data package (the generators would otherwise
# download it).
ucd=/usr/share/unicode
[ -f "$ucd/UnicodeData.txt" ] || { log "install unicode-data (scripts/install-deps.sh --windows)"; exit 1; }
sed -i -e "s#^_UNICODE_DIR = .*#_UNICODE_DIR = \"$ucd\"#" \
  -e 's/^from six.moves import urllib$/import urllib.request/' "$re2_src/re2/unicode.py"
{ (cd "$re2_src/re2" &&
   [ -f perl_groups.cc ] || perl make_perl_groups.pl >perl_groups.cc) &&
  (cd "$re2_src/re2" &&
   [ -f unicode_casefold.cc ] || python3 make_unicode_casefold.py >unicode_casefold.cc) &&
  (cd "$re2_src/re2" &&
   [ -f unicode_groups.cc ] || python3 make_unicode_groups.py >unicode_groups.cc) &&
  cmake -S "$re2_src" -B "$work/b-re2" "${common[@]}" -DRE2_BUILD_TESTING=OFF &&
  cmake --build "$work/b-re2" -j "$jobs" && cmake --install "$work/b-re2"; } >"$work/re2.log" 2>&1 ||
  fail_with_log re2 "$work/re2.log"

wait "$curl_pid" || fail_with_log "curl configure" "$work/curl-configure.log"
log "curl"
{ cmake --build "$work/b-curl" -j "$jobs" && cmake --install "$work/b-curl"; } >"$work/curl.log" 2>&1 ||
  fail_with_log curl "$work/curl.log"

wait "$archive_pid" || fail_with_log "libarchive configure" "$work/libarchive-configure.log"
log "libarchive"
# Only the static library: the shared one and the tools are not wanted, so
# its headers and archive are copied rather than installed.
cmake --build "$work/b-archive" -j "$jobs" --target archive_static >"$work/libarchive.log" 2>&1 ||
  fail_with_log libarchive "$work/libarchive.log"
mkdir -p "$out/include" "$out/lib"
cp "$archive_src/libarchive/archive.h" "$archive_src/libarchive/archive_entry.h" "$out/include/"
find "$work/b-archive" -name 'libarchive_static.a' -exec cp {} "$out/lib/" \;

rm -rf "$out/share" "$out/bin" "$out/lib/cmake" "$out/lib/pkgconfig"
printf '%s' "$key_text" >"$out/key.txt"
for lib in libcurl.a libarchive_static.a libre2.a libspng_static.a; do
  [ -f "$out/lib/$lib" ] || { log "missing $lib after the build"; exit 1; }
done

# Another build may have finished first; its result is as good as ours.
if ! mv -T "$out" "$prefix" 2>/dev/null; then
  [ -f "$prefix/key.txt" ] || { log "could not move the libraries to $prefix"; exit 1; }
fi
log "built in $((SECONDS - start)) s: $prefix"
echo "$prefix"
