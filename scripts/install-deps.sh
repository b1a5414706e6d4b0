#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are not touched, and apt is not asked
# anything when nothing is missing.
#
# --windows adds the cross toolchain and Wine that `make windows` and the Wine
# tests need; a plain Linux build does not pay for them.
set -euo pipefail

windows=0
for arg in "$@"; do
  case $arg in
    --windows) windows=1 ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
  esac
done

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libssl-dev
  libspng-dev zlib1g-dev libre2-dev
  libx11-dev libxtst-dev libxrandr-dev libxext-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run
  git ffmpeg python3 python3-venv python3-numpy pciutils xdg-utils
  # test
  xvfb xauth openbox x11-utils xdotool chromium curl nodejs npm
  libarchive-tools zip unzip imagemagick scrot nginx-core wrk
)
if [ $windows -eq 1 ]; then
  packages+=(
    # cross toolchain; libgnutls30 is only a Recommends of Wine, but its
    # Schannel needs it; unicode-data feeds RE2's table generators
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    wine64 wine libgnutls30 unicode-data dpkg-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node and npm may come from outside Debian on a developer's machine.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
