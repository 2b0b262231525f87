#!/usr/bin/env bash
# iso2zso on two threads beside the stand-in for the fastest ZSO tool people
# use (bench/lz4_loop.cpp zso-fast: LZ4_compress_default over 2048-byte
# blocks on two threads), in one run on the game-like image: level 0 (LZ4's
# fast compressor) against it for time and size, and the LZ4 HC levels for
# what they cost and save. By wall time; RUNS: best of (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-3}"
BENCH_MIX=game

FRESH=(bash -c 'rm -f "$0"; exec "$@"')
echo "zso fast: ${BENCH_MIB} MiB game-like PSP image in $BENCH_DIR, 2 threads"
img="$BENCH_DIR/game.iso"
make_image "$img" psp
cd "$BENCH_DIR"

best_of "$RUNS" "lz4 fast loop, 2 threads" "$LZ4_LOOP" zso-fast 2 "$img" loop-fast.zso
best_of "$RUNS" "iso2zso -l 0 -t 2" "${FRESH[@]}" game.zso "$CLI" iso2zso "$img" -l 0 -t 2 -q
cmp -s game.zso loop-fast.zso && echo "  iso2zso -l 0 writes the loop's bytes" || echo "  iso2zso -l 0 and the loop differ!"
size_fast=$(stat -c %s game.zso)
for level in 1 3; do
  best_of "$RUNS" "iso2zso -l $level -t 2" "${FRESH[@]}" game.zso "$CLI" iso2zso "$img" -l "$level" -t 2 -q
  printf '  %-34s %12d bytes\n' "iso2zso -l $level" "$(stat -c %s game.zso)"
done
printf '  %-34s %12d bytes\n' "iso2zso -l 0" "$size_fast" "lz4 fast loop" "$(stat -c %s loop-fast.zso)"
ratio "iso2zso -l 0 -t 2" "lz4 fast loop, 2 threads"
rm -f game.zso loop-fast.zso
