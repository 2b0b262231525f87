#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in the normal
# build and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

jobs=$(nproc)

# The test programs compile alike in both builds: a compiler cache of this
# checkout's own (cold on a fresh one) compiles them once. lld links the fifty
# programs in half bfd's time.
export CCACHE_DIR="$PWD/build-ccache" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
speed=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)

# Line tables (-g1) are all a test run's reports need; a full -g doubles the
# compile of the larger files.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  "${speed[@]}" >/dev/null
cmake --build build -j "$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

# The code under test at -O1, enough for the sanitizers to see what they look
# for at a fraction of -O0's run time, with its assertions on. The build type
# is the plain build's so that Qt's headers see the same definitions there and
# the window's tests come from the cache too. The package and the benchmarks
# are the plain build's.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-g1 -O1" -DREDISC_SANITIZE=ON \
  -DREDISC_PACKAGE_TEST=OFF -DREDISC_BUILD_BENCH=OFF "${speed[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
(cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
echo "All tests passed in both builds."
