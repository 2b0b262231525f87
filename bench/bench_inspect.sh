#!/usr/bin/env bash
# verify beside decoding to a file: cso2iso and dax2iso write the ISO the
# CSO or DAX holds, verify decodes the same units and hashes them (CRC32,
# MD5, SHA-1) without writing. The ratio is decode-to-file time over verify
# time: 1 means verify runs as fast as decoding to a file (target: 0.9 or
# more). Also verify of the plain ISO beside sha1sum and md5sum of it, info
# on the CSO, and iso2cso with --verify beside without. RUNS: best of
# (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-3}"

echo "inspect: ${BENCH_MIB} MiB PSP image in $BENCH_DIR"
img="$BENCH_DIR/psp.iso"
make_image "$img" psp
cd "$BENCH_DIR"
"$CLI" iso2cso "$img" -q --force
"$CLI" iso2dax "$img" -q --force

best_of "$RUNS" "cso2iso (to a file)" "$CLI" cso2iso psp.cso -q --force
best_of "$RUNS" "verify psp.cso" "$CLI" verify psp.cso -q
best_of "$RUNS" "dax2iso (to a file)" "$CLI" dax2iso psp.dax -q --force
best_of "$RUNS" "verify psp.dax" "$CLI" verify psp.dax -q
best_of "$RUNS" "verify psp.iso" "$CLI" verify psp.iso -q
best_of "$RUNS" "sha1sum + md5sum psp.iso" bash -c "sha1sum psp.iso & md5sum psp.iso; wait"
best_of "$RUNS" "verify psp.cso --against psp.iso" "$CLI" verify psp.cso --against psp.iso -q
best_of "$RUNS" "info psp.cso" "$CLI" info psp.cso -q
best_of "$RUNS" "iso2cso" "$CLI" iso2cso "$img" -q --force
best_of "$RUNS" "iso2cso --verify" "$CLI" iso2cso "$img" -q --force --verify

# The hashes agree with the tools of the system over the decoded image.
want=$(sha1sum <new-psp.iso | cut -d' ' -f1)
got=$("$CLI" verify psp.cso -q | sed -n 's/^sha1: //p')
[ "$want" = "$got" ] && echo "  verify's SHA-1 equals sha1sum of cso2iso's output" || echo "  SHA-1 differs: $got, sha1sum $want"

ratio "cso2iso (to a file)" "verify psp.cso"
ratio "dax2iso (to a file)" "verify psp.dax"
ratio "sha1sum + md5sum psp.iso" "verify psp.iso"
ratio "iso2cso --verify" "iso2cso"
echo "  peak memory: verify psp.cso ${PEAK_OF["verify psp.cso"]} KiB, cso2iso ${PEAK_OF["cso2iso (to a file)"]} KiB"
rm -f new-psp.iso psp.cso psp.dax
