#!/usr/bin/env bash
# add-postgap and check-postgap beside dd appending the same 151 sectors to a
# copy of the same image. Both commands touch only the image's end and its
# volume descriptor, so the times should not grow with the image.
set -euo pipefail
source "$(dirname "$0")/common.sh"

echo "postgap: ${BENCH_MIB} MiB image in $BENCH_DIR"
img="$BENCH_DIR/game.iso"
make_image "$img" ps2
work="$BENCH_DIR/postgap.iso"
ref="$BENCH_DIR/postgap-dd.iso"
cp "$img" "$work"
cp "$img" "$ref"

# One run takes milliseconds, so each timing is of RUNS runs.
RUNS="${RUNS:-50}"
best_of 3 "add-postgap x$RUNS" bash -c "for i in \$(seq $RUNS); do '$CLI' add-postgap '$work' -q; done"
best_of 3 "dd append x$RUNS" bash -c "for i in \$(seq $RUNS); do dd if=/dev/zero of='$ref' bs=2048 count=151 oflag=append conv=notrunc status=none; done"
best_of 3 "check-postgap x$RUNS" bash -c "for i in \$(seq $RUNS); do '$CLI' check-postgap '$work' -q; done"
best_of 3 "true x$RUNS" bash -c "for i in \$(seq $RUNS); do /bin/true; done"
rm -f "$work" "$ref"

ratio "add-postgap x$RUNS" "dd append x$RUNS"
ratio "check-postgap x$RUNS" "dd append x$RUNS"
