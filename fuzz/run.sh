#!/usr/bin/env bash
# Builds every fuzz target and runs each for SECONDS on its seed corpus,
# then prints its executions and coverage from libFuzzer's final stats.
#   fuzz/run.sh SECONDS [TARGET...]     default: every target, one after another
# New corpus entries go to fuzz/out/corpus/<target>/ (not committed); a
# finding's input to fuzz/out/<target>-crash-*. Set JOBS=2 to run two
# targets at a time.
#   fuzz/run.sh --minimise [TARGET...]
# rewrites fuzz/corpus/<target>/ as the smallest set of its files and of
# fuzz/out/corpus/<target>/ that keeps their coverage (libFuzzer's -merge=1);
# stored files keep their names, new ones are named by their SHA-1.
set -euo pipefail

usage="usage: fuzz/run.sh SECONDS [TARGET...] | fuzz/run.sh --minimise [TARGET...]"
seconds=${1:?$usage}
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$root/build-fuzz
out=$here/out

# Every fuzz_<target>.cpp is a target.
all=()
for source in "$here"/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  all+=("${name#fuzz_}")
done
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

# Inputs as large as each format needs: a few sectors of a BIN, small
# compressed images, images with a directory tree, a DVD IML with its
# system area file, a WAVE header.
max_len() {
  case $1 in
    bin2iso) echo 16384 ;;
    cso2iso | cso_reader | dax2iso) echo 131072 ;;
    iso2dax_nc | check_postgap) echo 262144 ;;
    iso_walker | iml_scan | redisc_iml | info) echo 655360 ;;
    wave_header) echo 4096 ;;
    *) echo 65536 ;;
  esac
}

cxx=$(command -v clang++-14 || command -v clang++)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
ninja -C "$build" >/dev/null

# The targets' work folders go to memory when the machine has a tmpfs for it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run_one() {
  local t=$1
  mkdir -p "$out/corpus/$t"
  "$build/fuzz_$t" "$out/corpus/$t" "$here/corpus/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$t-" \
    >"$out/$t.log" 2>&1 || true
  local execs cov ft crash
  execs=$(grep -m1 'stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}')
  cov=$(grep -E '^#[0-9]+' "$out/$t.log" | tail -1 | grep -o 'cov: [0-9]*' | awk '{print $2}')
  ft=$(grep -E '^#[0-9]+' "$out/$t.log" | tail -1 | grep -o 'ft: [0-9]*' | awk '{print $2}')
  crash=$(grep -m1 -oE 'Test unit written to .*' "$out/$t.log" | sed 's/Test unit written to //' || true)
  printf '%-14s execs %-10s cov %-6s ft %-6s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "${crash:+FINDING $crash}"
}

minimise_one() {
  local t=$1 merged
  merged=$(mktemp -d)
  mkdir -p "$out/corpus/$t"
  "$build/fuzz_$t" -merge=1 "$merged" "$here/corpus/$t" "$out/corpus/$t" -max_len="$(max_len "$t")" \
    -timeout=5 -rss_limit_mb=2048 >"$out/$t-merge.log" 2>&1
  local kept=0 added=0 f sum
  for f in "$here/corpus/$t"/*; do
    sum=$(sha1sum "$f" | cut -d' ' -f1)
    if [ -e "$merged/$sum" ]; then rm "$merged/$sum"; kept=$((kept + 1)); else rm "$f"; fi
  done
  for f in "$merged"/*; do
    [ -e "$f" ] || continue
    mv "$f" "$here/corpus/$t/"
    added=$((added + 1))
  done
  rmdir "$merged"
  printf '%-14s kept %s, added %s: %s files, %s\n' "$t" "$kept" "$added" "$(ls "$here/corpus/$t" | wc -l)" \
    "$(du -sh "$here/corpus/$t" | cut -f1)"
}

mkdir -p "$out"
if [ "$seconds" = --minimise ]; then
  for t in "${targets[@]}"; do minimise_one "$t"; done
  exit 0
fi
jobs=${JOBS:-1}
for t in "${targets[@]}"; do
  run_one "$t" &
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
done
wait
