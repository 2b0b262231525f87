#!/usr/bin/env bash
# A game inside an archive: convert reads the image out of the .7z (or
# .zip) as a stream into the writer, beside what a user does without it,
# extracting with bsdtar and converting the ISO (the ISO written to disk and
# read back). Both give the same CSO. The ratio is convert's time over the
# two steps' (target: 1 or less); peak memory is each one's largest process.
# RUNS: best of (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-3}"

echo "archive: ${BENCH_MIB} MiB PS2 image ($BENCH_MIX mix) in $BENCH_DIR"
make_image "$BENCH_DIR/game.iso" ps2
cd "$BENCH_DIR"
# libarchive's defaults: LZMA for the .7z, deflate for the .zip.
[ -f game.7z ] || bsdtar -cf game.7z --format 7zip game.iso
[ -f game.zip ] || bsdtar -cf game.zip --format zip game.iso
echo "  game.7z $(stat -c %s game.7z) bytes, game.zip $(stat -c %s game.zip) bytes"
rm -rf out steps && mkdir -p out steps

for kind in 7z zip; do
  best_of "$RUNS" "convert game.$kind --to cso" "$CLI" convert "game.$kind" --to cso --output-dir out -q --force
  best_of "$RUNS" "bsdtar -xf game.$kind" bash -c "cd steps && bsdtar -xf ../game.$kind"
  best_of "$RUNS" "convert game.iso --to cso" "$CLI" convert steps/game.iso --to cso -q --force
  best_of "$RUNS" "bsdtar -xf + convert ($kind)" bash -c \
    "cd steps && rm -f game.iso && bsdtar -xf ../game.$kind && '$CLI' convert game.iso --to cso -q --force"
  cmp out/game.cso steps/game.cso && echo "  the same CSO both ways"
  ratio "convert game.$kind --to cso" "bsdtar -xf + convert ($kind)"
done
rm -rf out steps game.7z game.zip
