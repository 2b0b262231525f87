#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache lld
  zlib1g-dev liblz4-dev libdeflate-dev libgtest-dev nlohmann-json3-dev dpkg-dev libssl-dev libpugixml-dev
  liblzma-dev libflac-dev libzstd-dev   # the CHD codecs
  libarchive-dev                      # games inside .zip, .7z and tar archives
  mame-tools                          # chdman: the CHD tests' other side
  qt6-base-dev qt6-multimedia-dev
  genisoimage xorriso bchunk libarchive-tools time python3
  groff-base                          # the manual page's test renders it
  bash-completion                     # the completion's test runs it
  fonts-wine                          # the window's faces (src/app/fonts/README)
  xvfb openbox xdotool x11-utils      # the window's test under a real X server
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
