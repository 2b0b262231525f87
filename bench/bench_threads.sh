#!/usr/bin/env bash
# The compressing and decompressing commands on worker threads: each at
# 1 and N threads (N = the cores) with both deflate engines, set against
# the bare one-core loops over the same blocks (zlib deflate and inflate,
# LZ4 HC and LZ4), by wall time, with the peak memory of every run and the
# sizes of the files. Speed-ups are bare loop / command: above 1 is faster.
# Needs the command line's --threads and --engine; LEVEL (default 9) is the
# zlib level, LDLEVEL (default 9) the libdeflate level; RUNS: best of
# (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
LEVEL="${LEVEL:-9}"
LDLEVEL="${LDLEVEL:-9}"
RUNS="${RUNS:-3}"
N="${THREADS:-$(nproc)}"

if ! "$CLI" --help 2>/dev/null | grep -q -- '--threads'; then
  echo "threads: skipped, this redisc-cli has no --threads and --engine"
  exit 0
fi

# Each timed run removes the earlier output first (see bench_compress.sh).
FRESH=(bash -c 'rm -f "$0"; exec "$@"')
speedup() {
  awk -v a="${SECONDS_OF[$1]}" -v b="${SECONDS_OF[$2]}" -v la="$1" -v lb="$2" \
    'BEGIN { if (b <= 0) b = 0.001; printf "  speed-up %-34s over %-26s = %.2f x\n", lb, la, a / b }'
}

echo "threads: ${BENCH_MIB} MiB PSP image in $BENCH_DIR, N = $N"
img="$BENCH_DIR/psp.iso"
make_image "$img" psp
cd "$BENCH_DIR"

best_of "$RUNS" "zlib loop cso deflate $LEVEL" "$LOOP" cso-deflate "$LEVEL" "$img" loop.cso
best_of "$RUNS" "zlib loop dax deflate $LEVEL" "$LOOP" dax-deflate "$LEVEL" "$img" loop.dax
best_of "$RUNS" "lz4 hc loop 12" "$LZ4_LOOP" zso-compress 12 "$img" loop.zso
best_of "$RUNS" "lz4 loop decompress" "$LZ4_LOOP" zso-decompress loop.zso loop-zso.iso

for engine in zlib libdeflate; do
  level=$LEVEL
  [ "$engine" = libdeflate ] && level=$LDLEVEL
  for t in 1 "$N"; do
    best_of "$RUNS" "iso2cso $engine -l $level -t $t" "${FRESH[@]}" psp.cso \
      "$CLI" iso2cso "$img" -l "$level" --engine "$engine" --threads "$t" -q
    best_of "$RUNS" "iso2dax $engine -l $level -t $t" "${FRESH[@]}" psp.dax \
      "$CLI" iso2dax "$img" -l "$level" --nc 0 --engine "$engine" --threads "$t" -q
  done
  cp psp.cso "psp-$engine.cso"
  cp psp.dax "psp-$engine.dax"
done
# The bare inflate loops read the files the zlib engine wrote (the bare
# deflate loops leave their headers empty); so do the commands.
cp psp-zlib.cso psp.cso
cp psp-zlib.dax psp.dax
best_of "$RUNS" "zlib loop cso inflate" "$LOOP" cso-inflate psp.cso loop-cso.iso
best_of "$RUNS" "zlib loop dax inflate" "$LOOP" dax-inflate psp.dax loop-dax.iso
for t in 1 "$N"; do
  best_of "$RUNS" "cso2iso -t $t" "${FRESH[@]}" new-psp.iso "$CLI" cso2iso psp.cso --threads "$t" -q
  best_of "$RUNS" "dax2iso -t $t" "${FRESH[@]}" new-psp.iso "$CLI" dax2iso psp.dax --threads "$t" -q
  best_of "$RUNS" "iso2zso -t $t" "${FRESH[@]}" psp.zso "$CLI" iso2zso "$img" -l 9 --threads "$t" -q
  best_of "$RUNS" "zso2iso -t $t" "${FRESH[@]}" new-psp.iso "$CLI" zso2iso psp.zso --threads "$t" -q
done
cmp -s new-psp.iso "$img" || echo "  zso round trip differs!"
ls -l loop.cso psp-zlib.cso psp-libdeflate.cso loop.dax psp-zlib.dax psp-libdeflate.dax loop.zso psp.zso |
  awk '{ printf "  %-20s %12d bytes\n", $9, $5 }'

for engine in zlib libdeflate; do
  level=$LEVEL
  [ "$engine" = libdeflate ] && level=$LDLEVEL
  for t in 1 "$N"; do
    speedup "zlib loop cso deflate $LEVEL" "iso2cso $engine -l $level -t $t"
    speedup "zlib loop dax deflate $LEVEL" "iso2dax $engine -l $level -t $t"
  done
done
for t in 1 "$N"; do
  speedup "zlib loop cso inflate" "cso2iso -t $t"
  speedup "zlib loop dax inflate" "dax2iso -t $t"
  speedup "lz4 hc loop 12" "iso2zso -t $t"
  speedup "lz4 loop decompress" "zso2iso -t $t"
done
rm -f loop.cso loop.dax loop.zso loop-*.iso new-psp.iso psp.cso psp.dax psp.zso psp-*.cso psp-*.dax
