#!/usr/bin/env bash
# iso2bin and bin2iso beside cp of a file of the output's size, and bin2iso
# beside bchunk on the same BIN/CUE; both again with each sector's EDC and
# ECC (iso2bin --ecc computes them, bin2iso checks every one of them). Prints
# times, ratios and peak memory.
set -euo pipefail
source "$(dirname "$0")/common.sh"

echo "raw images: ${BENCH_MIB} MiB image in $BENCH_DIR"
img="$BENCH_DIR/game.iso"
make_image "$img" ps2
rm -f "$BENCH_DIR/game.bin" "$BENCH_DIR/game.cue"

best_of 3 "iso2bin" "$CLI" iso2bin "$img" -q --force
best_of 3 "cp (BIN size)" cp "$BENCH_DIR/game.bin" "$BENCH_DIR/copy.bin"
best_of 3 "bin2iso" "$CLI" bin2iso "$BENCH_DIR/game.bin" -q --force
best_of 3 "cp (ISO size)" cp "$img" "$BENCH_DIR/copy.iso"
best_of 3 "bchunk" bash -c "cd '$BENCH_DIR' && bchunk game.bin game.cue bchunk >/dev/null"
cmp "$BENCH_DIR/new-game.iso" "$img" && echo "  bin2iso output equals the source image"
best_of 3 "iso2bin --ecc" "$CLI" iso2bin "$img" -o "$BENCH_DIR/ecc.bin" --ecc -q --force
best_of 3 "bin2iso (BIN with EDC/ECC)" "$CLI" bin2iso "$BENCH_DIR/ecc.bin" -q --force
cmp "$BENCH_DIR/new-ecc.iso" "$img" && echo "  bin2iso of the --ecc BIN equals the source image"
rm -f "$BENCH_DIR/copy.bin" "$BENCH_DIR/copy.iso" "$BENCH_DIR/bchunk01.iso" "$BENCH_DIR/ecc.bin" "$BENCH_DIR/ecc.cue" \
  "$BENCH_DIR/new-ecc.iso"

ratio "iso2bin" "cp (BIN size)"
ratio "bin2iso" "cp (ISO size)"
ratio "bin2iso" "bchunk"
ratio "iso2bin --ecc" "iso2bin"
ratio "bin2iso (BIN with EDC/ECC)" "bin2iso"
echo "  peak memory: iso2bin ${PEAK_OF[iso2bin]} KiB, bin2iso ${PEAK_OF[bin2iso]} KiB"
