#!/usr/bin/env bash
# Makes the Windows x64 release from Debian: installs what is missing,
# cross-builds the libraries we link and Qt's qtbase from Debian's own source
# packages into a cache folder, then our two programs, runs the tests under
# Wine and writes dist/zivu-redisc-VERSION-windows-x64.zip.
#
#   bash scripts/windows.sh            everything
#   bash scripts/windows.sh STAGE...   deps, libs, qt, build, test, dist
#
# The cache (REDISC_WINDOWS_CACHE, by default ~/.cache/zivu-redisc/windows)
# keeps sources, build trees and the prefix; a library or qtbase already
# installed there is not built again, so a second run only rebuilds our code.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

cache=${REDISC_WINDOWS_CACHE:-$HOME/.cache/zivu-redisc/windows}
export REDISC_WINDOWS_PREFIX=$cache/prefix
prefix=$REDISC_WINDOWS_PREFIX
qt_prefix=$cache/qt
src_dir=$cache/src
work_dir=$cache/build
build=${REDISC_WINDOWS_BUILD:-$repo/build-windows}
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
triple=x86_64-w64-mingw32
mkdir -p "$cache" "$prefix" "$src_dir" "$work_dir"
# A build tree keeps the path of its toolchain file: the cached libraries and
# qtbase take a copy in the cache, so that a checkout elsewhere (a fresh
# clone, CI) resumes them.
cached_toolchain=$cache/mingw-w64-x86_64.cmake
cmp -s "$toolchain" "$cached_toolchain" || cp "$toolchain" "$cached_toolchain"

log() { printf '[windows.sh %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# ---------------------------------------------------------------------------
# deps: the cross compilers, Wine, the tools, and a deb-src line so that
# `apt-get source` finds the libraries' Debian sources.
stage_deps() {
  bash scripts/deps.sh
  local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
                  wine wine64 dpkg-dev cmake ninja-build pkg-config zip unzip genisoimage
                  qt6-base-dev qt6-base-dev-tools libgtest-dev xvfb openbox xdotool)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  local updated=0
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    # Debian's deb822 sources name only binaries: the same archives, for sources.
    local f=/etc/apt/sources.list.d/debian.sources
    if [ -f "$f" ]; then
      sed 's/^Types: deb$/Types: deb-src/' "$f" | $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
    $sudo apt-get update -qq
    updated=1
  fi
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    ((updated)) || $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Unpacks Debian's source of PACKAGE into the cache once; prints its folder.
fetch() {
  local package=$1 dir
  dir=$(find "$src_dir" -maxdepth 1 -mindepth 1 -type d -name "$package-[0-9]*" | head -n1)
  if [ -z "$dir" ]; then
    # The newest source first; where its archive does not serve sources (a
    # mirror of the security archive without them), the release's own.
    (cd "$src_dir" && { apt-get source -qq "$package" >/dev/null 2>&1 ||
                        apt-get source -qq "$package/bookworm-updates" >/dev/null 2>&1 ||
                        apt-get source -qq "$package/bookworm" >/dev/null 2>&1; })
    dir=$(find "$src_dir" -maxdepth 1 -mindepth 1 -type d -name "$package-[0-9]*" | head -n1)
  fi
  [ -n "$dir" ] || { echo "apt-get source $package gave no folder" >&2; exit 1; }
  echo "$dir"
}

# Builds a CMake project into the prefix once; the stamp marks it done.
cmake_lib() {
  local name=$1 source=$2; shift 2
  local stamp=$prefix/.built-$name
  [ -f "$stamp" ] && return 0
  local start=$SECONDS
  log "building $name"
  rm -rf "$work_dir/$name"
  nice -n 19 cmake -S "$source" -B "$work_dir/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cached_toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$work_dir/$name.configure.log"
  if [ -n "${only_target:-}" ]; then
    # The one library wanted; its files are put in place by the caller.
    nice -n 19 cmake --build "$work_dir/$name" -j "$jobs" --target "$only_target" >"$work_dir/$name.build.log"
    install_"$name"
  else
    nice -n 19 cmake --build "$work_dir/$name" -j "$jobs" >"$work_dir/$name.build.log"
    cmake --install "$work_dir/$name" >/dev/null
  fi
  touch "$stamp"
  log "built $name in $((SECONDS - start)) s"
}

# ---------------------------------------------------------------------------
# qtbase: the long pole (about 36 min alone on 2 cores). The host tools (moc,
# rcc, uic) are Debian's own qt6-base-dev-tools of the same version.
stage_qt() {
  if [ -f "$qt_prefix/.built" ]; then return 0; fi
  local start=$SECONDS source
  source=$(fetch qt6-base)
  log "building qtbase from $source"
  nice -n 19 cmake -S "$source" -B "$work_dir/qtbase" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cached_toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_direct2d=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF >"$work_dir/qtbase.configure.log" 2>&1
  nice -n 19 cmake --build "$work_dir/qtbase" -j "$jobs" >"$work_dir/qtbase.build.log" 2>&1
  cmake --install "$work_dir/qtbase" >/dev/null
  touch "$qt_prefix/.built"
  log "built qtbase in $((SECONDS - start)) s"
}

# Compiles C files of a library without a build of its own into lib$2.a.
c_lib() {
  local name=$1 lib=$2 source=$3 files=$4 headers=$5 f
  [ -f "$prefix/.built-$name" ] && return 0
  local start=$SECONDS
  log "building $name"
  rm -rf "$work_dir/$name" && mkdir -p "$work_dir/$name" "$prefix/lib" "$prefix/include"
  for f in $files; do
    nice -n 19 $triple-gcc-posix -O2 -I"$source" -c "$source/$f.c" -o "$work_dir/$name/${f//\//_}.o"
  done
  rm -f "$prefix/lib/lib$lib.a"
  $triple-gcc-ar-posix rcs "$prefix/lib/lib$lib.a" "$work_dir/$name"/*.o
  for f in $headers; do cp "$source/$f" "$prefix/include/"; done
  touch "$prefix/.built-$name"
  log "built $name in $((SECONDS - start)) s"
}

# Writes a pkg-config file for a static library: its own flags and, since
# nothing dynamic resolves them later, everything it needs after it.
pc_file() {
  local name=$1 cflags=$2 libs=$3
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$name.pc" <<PC
prefix=$prefix
Name: $name
Description: $name, static, for Windows x64
Version: 0
Cflags: -I\${prefix}/include $cflags
Libs: -L\${prefix}/lib $libs
PC
}

# Static libraries only: the .exe needs no DLL of ours beside it.
drop_dlls() {
  rm -f "$prefix"/lib/*.dll.a "$prefix"/bin/*.dll
}

# The codec libraries, from Debian's source packages, all static (their
# licences, zlib, MIT, BSD and the public domain, allow it and ask only for
# the notice, which the zip carries).
stage_libs() {
  local d

  # zlib's CMake build wants a resource file Debian's tarball leaves out, and
  # bzip2 has only a Makefile for Unix: both are a handful of C files.
  d=$(fetch zlib)
  [ -f "$d/zconf.h" ] || cp "$d/zconf.h.in" "$d/zconf.h"   # Debian keeps it under another name
  c_lib zlib z "$d" "adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil" "zlib.h zconf.h"
  pc_file zlib "" "-lz"

  # libdeflate 1.14 builds with a Makefile alone.
  d=$(fetch libdeflate)
  c_lib libdeflate deflate "$d" "lib/adler32 lib/crc32 lib/deflate_compress lib/deflate_decompress lib/gzip_compress
    lib/gzip_decompress lib/utils lib/zlib_compress lib/zlib_decompress lib/x86/cpu_features" "libdeflate.h"
  pc_file libdeflate "" "-ldeflate"

  d=$(fetch lz4)
  cmake_lib lz4 "$d/build/cmake" -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF
  pc_file liblz4 "" "-llz4"

  d=$(fetch libzstd)
  cmake_lib zstd "$d/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
  [ -f "$prefix/lib/libzstd.a" ] || cp "$prefix/lib/libzstd_static.a" "$prefix/lib/libzstd.a"
  pc_file libzstd "" "-lzstd"

  d=$(fetch xz-utils)
  cmake_lib xz "$d" -DBUILD_TESTING=OFF
  pc_file liblzma "-DLZMA_API_STATIC" "-llzma"

  d=$(fetch flac)
  cmake_lib flac "$d" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
    -DBUILD_CXXLIBS=OFF -DWITH_OGG=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF
  pc_file flac "-DFLAC__NO_DLL" "-lFLAC"

  d=$(fetch bzip2)
  c_lib bzip2 bz2 "$d" "blocksort huffman crctable randtable compress decompress bzlib" "bzlib.h"
  pc_file bzip2 "" "-lbz2"

  d=$(fetch pugixml)
  cmake_lib pugixml "$d" -DPUGIXML_BUILD_TESTS=OFF

  d=$(fetch nlohmann-json3)
  cmake_lib nlohmann-json "$d" -DJSON_BuildTests=OFF -DJSON_Install=ON

  # libarchive builds its DLL and its tools besides the static library: only
  # the static library is built and installed.
  d=$(fetch libarchive)
  install_libarchive() {
    cp "$work_dir/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
    cp "$d/libarchive/archive.h" "$d/libarchive/archive_entry.h" "$prefix/include/"
  }
  only_target=archive_static cmake_lib libarchive "$d" -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_LIBB2=OFF -DENABLE_LZO=OFF -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_CNG=ON \
    -DENABLE_ZSTD=ON -DENABLE_LZ4=ON -DENABLE_LZMA=ON -DENABLE_BZip2=ON -DENABLE_ZLIB=ON
  drop_dlls
  pc_file libarchive "-DLIBARCHIVE_STATIC" "-larchive -lzstd -llzma -llz4 -lbz2 -lz -lbcrypt"

  # GoogleTest from the source Debian's libgtest-dev ships.
  cmake_lib googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# ---------------------------------------------------------------------------
# build: our programs; the window only once qtbase is in the cache.
stage_build() {
  local start=$SECONDS app=OFF
  [ -f "$qt_prefix/.built" ] && app=ON
  log "building redisc (window: $app) in $build"
  # A compiler cache of the build folder's own keeps a second run short.
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache}
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix;$qt_prefix" -DREDISC_BUILD_APP=$app -DREDISC_BUILD_BENCH=OFF \
    -DREDISC_PACKAGE_TEST=OFF "${launcher[@]}" >/dev/null
  nice -n 19 cmake --build "$build" -j "$jobs"
  log "built redisc in $((SECONDS - start)) s"
}

# test: the test programs under Wine, through ctest's emulator.
stage_test() {
  local start=$SECONDS
  export WINEDEBUG=${WINEDEBUG:--all} WINEPREFIX=${WINEPREFIX:-$cache/wine}
  # One prefix made before the tests, not one by each test at once.
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  (cd "$build" && ctest --output-on-failure -j "$jobs")
  log "tested under Wine in $((SECONDS - start)) s"
}

# dist: the zip a person unzips anywhere and runs.
stage_dist() {
  local version name stage zip
  version=$(head -n1 VERSION)
  name=zivu-redisc-$version-windows-x64
  stage=$work_dir/dist/$name
  zip=$repo/dist/$name.zip
  rm -rf "$stage" && mkdir -p "$stage/licenses" "$repo/dist"
  cp "$build/redisc-cli.exe" "$stage/"
  $triple-strip "$stage/redisc-cli.exe"
  if [ -f "$build/zivu-redisc.exe" ]; then
    cp "$build/zivu-redisc.exe" "$stage/"
    $triple-strip "$stage/zivu-redisc.exe"
    cp src/app/resources/sound/Success.wav "$stage/"
    [ -d "$build/fonts" ] && cp -r "$build/fonts" "$stage/"
    # Qt's DLLs, the platform plugin and the style beside the program, and the
    # compiler's runtime DLLs Qt's DLLs were linked with (ours link it in).
    local dll
    for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt_prefix/bin/$dll.dll" "$stage/"; done
    mkdir -p "$stage/platforms" && cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
    if [ -d "$qt_prefix/plugins/styles" ]; then cp -r "$qt_prefix/plugins/styles" "$stage/"; fi
    cp /usr/lib/gcc/$triple/12-posix/libstdc++-6.dll /usr/lib/gcc/$triple/12-posix/libgcc_s_seh-1.dll \
      /usr/$triple/lib/libwinpthread-1.dll "$stage/"
    cp "$(find "$src_dir"/qt6-base-*/ -maxdepth 1 -name 'LICENSES' -type d | head -n1)"/LGPL-3.0-only.txt \
      "$stage/licenses/Qt-LGPL-3.0.txt" 2>/dev/null || true
  fi
  [ -f "$build/zivu-redisc.exe" ] || log "warning: qtbase is not built yet: the zip holds the command line alone"
  cp data/windows/README-windows.txt "$stage/README.txt"
  # The notices of everything linked in, from the sources they were built from.
  local package dir
  for package in zlib libdeflate lz4 libzstd xz-utils flac bzip2 pugixml nlohmann-json3 libarchive; do
    dir=$(find "$src_dir" -maxdepth 1 -mindepth 1 -type d -name "$package-[0-9]*" | head -n1)
    [ -n "$dir" ] && cp "$dir/debian/copyright" "$stage/licenses/$package.txt"
  done
  cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64-runtime.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime.txt"
  # Text files the way Notepad reads them.
  local f
  for f in "$stage/README.txt" "$stage"/licenses/*.txt; do sed -i 's/\r*$/\r/' "$f"; done
  rm -f "$zip"
  (cd "$work_dir/dist" && zip -qr -9 "$zip" "$name")
  log "wrote $zip ($(du -h "$zip" | cut -f1))"
}

stages=("$@")
((${#stages[@]})) || stages=(deps libs qt build test dist)
for s in "${stages[@]}"; do
  "stage_$s"
done
