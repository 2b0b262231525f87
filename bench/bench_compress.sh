#!/usr/bin/env bash
# iso2cso, cso2iso, iso2dax and dax2iso beside a bare zlib loop over the same
# blocks at the same settings (bench/zlib_loop.cpp: one stream reset per
# block, 1 MiB reads and writes), and iso2zso and zso2iso beside a bare
# LZ4 HC / LZ4 loop (bench/lz4_loop.cpp). Ratios near 1 mean the commands
# spend their time in the library. iso2dax --nc 1 adds one trial compression
# of every frame, so it is set against two passes of the bare loop.
# The loops are taken beside redisc-cli (REDISC_CLI picks another build).
# LEVELS: the compression levels to measure (default "1 9"; iso2zso's LZ4 HC
# level is the level + 3); RUNS: best of (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
LEVELS="${LEVELS:-1 9}"
RUNS="${RUNS:-3}"

# best_cpu N LABEL CMD...: like best_of, but ranks runs by CPU time (user +
# system), which a machine shared with other work disturbs far less than the
# wall clock. Records the best CPU seconds for ratio and prints both.
best_cpu() {
  local n=$1 label=$2; shift 2
  local best="" wall="" peak=0 i e u s m
  for ((i = 0; i < n; i++)); do
    /usr/bin/time -o "$BENCH_DIR/.cputime" -f '%e %U %S %M' "$@" >/dev/null 2>&1 ||
      { echo "  $label: command failed: $*" >&2; return 1; }
    read -r e u s m <"$BENCH_DIR/.cputime"
    local cpu
    cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
    if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then best=$cpu; wall=$e; fi
    (( m > peak )) && peak=$m
  done
  SECONDS_OF[$label]=$best
  PEAK_OF[$label]=$peak
  printf '  %-34s %8.2f s cpu  %8.2f s wall  %8d KiB peak\n' "$label" "$best" "$wall" "$peak"
}

# The commands replace nothing unasked: each timed run removes the earlier
# output first (the removal is not what is measured, and costs nothing next
# to the run).
FRESH=(bash -c 'rm -f "$0"; exec "$@"')
# One thread, as the bare loops: the command line's --threads 1 where it has it
# (bench_threads.sh measures the workers).
ONE=("$CLI")
"$CLI" --help 2>/dev/null | grep -q -- '--threads' && ONE+=(--threads 1)

echo "compressed images: ${BENCH_MIB} MiB PSP image in $BENCH_DIR"
img="$BENCH_DIR/psp.iso"
make_image "$img" psp
cd "$BENCH_DIR"

for level in $LEVELS; do
  echo "level $level"
  best_cpu "$RUNS" "iso2cso -l $level" "${FRESH[@]}" psp.cso "${ONE[@]}" iso2cso "$img" -l "$level" -q
  best_cpu "$RUNS" "zlib loop cso deflate $level" "$LOOP" cso-deflate "$level" "$img" loop.cso
  best_cpu "$RUNS" "cso2iso" "${FRESH[@]}" new-psp.iso "${ONE[@]}" cso2iso "$BENCH_DIR/psp.cso" -q
  best_cpu "$RUNS" "zlib loop cso inflate" "$LOOP" cso-inflate psp.cso loop-cso.iso
  cmp -s new-psp.iso "$img" || echo "  cso round trip differs!"
  best_cpu "$RUNS" "iso2dax -l $level --nc 0" "${FRESH[@]}" psp.dax "${ONE[@]}" iso2dax "$img" -l "$level" --nc 0 -q
  best_cpu "$RUNS" "zlib loop dax deflate $level" "$LOOP" dax-deflate "$level" "$img" loop.dax
  best_cpu "$RUNS" "dax2iso" "${FRESH[@]}" new-psp.iso "${ONE[@]}" dax2iso "$BENCH_DIR/psp.dax" -q
  best_cpu "$RUNS" "zlib loop dax inflate" "$LOOP" dax-inflate psp.dax loop-dax.iso
  cmp -s new-psp.iso "$img" || echo "  dax round trip differs!"
  best_cpu "$RUNS" "iso2dax -l $level --nc 1" "${FRESH[@]}" psp.dax "${ONE[@]}" iso2dax "$img" -l "$level" --nc 1 -q
  best_cpu "$RUNS" "iso2zso -l $level" "${FRESH[@]}" psp.zso "${ONE[@]}" iso2zso "$img" -l "$level" -q
  best_cpu "$RUNS" "lz4 hc loop $((level + 3))" "$LZ4_LOOP" zso-compress "$((level + 3))" "$img" loop.zso
  cmp -s psp.zso loop.zso || echo "  iso2zso and the bare loop differ!"
  best_cpu "$RUNS" "zso2iso" "${FRESH[@]}" new-psp.iso "${ONE[@]}" zso2iso "$BENCH_DIR/psp.zso" -q
  best_cpu "$RUNS" "lz4 loop decompress" "$LZ4_LOOP" zso-decompress psp.zso loop-zso.iso
  cmp -s new-psp.iso "$img" || echo "  zso round trip differs!"
  ls -l psp.cso loop.cso psp.dax loop.dax psp.zso loop.zso | awk '{ printf "  %-12s %12d bytes\n", $9, $5 }'

  ratio "iso2cso -l $level" "zlib loop cso deflate $level"
  ratio "cso2iso" "zlib loop cso inflate"
  ratio "iso2dax -l $level --nc 0" "zlib loop dax deflate $level"
  ratio "dax2iso" "zlib loop dax inflate"
  SECONDS_OF["two dax passes $level"]=$(awk -v a="${SECONDS_OF["zlib loop dax deflate $level"]}" 'BEGIN { print 2 * a }')
  ratio "iso2dax -l $level --nc 1" "two dax passes $level"
  ratio "iso2zso -l $level" "lz4 hc loop $((level + 3))"
  ratio "zso2iso" "lz4 loop decompress"
done
rm -f loop.cso loop.dax loop.zso loop-cso.iso loop-dax.iso loop-zso.iso new-psp.iso psp.cso psp.dax psp.zso
