#!/usr/bin/env bash
# iso2cso, cso2iso, iso2dax and dax2iso beside a bare zlib loop over the same
# blocks at the same settings (bench/zlib_loop.cpp: one stream reset per
# block, 1 MiB reads and writes). Ratios near 1 mean the commands spend
# their time in zlib. iso2dax --nc 1 adds one trial compression of every
# frame, so it is set against two passes of the bare loop.
# zlib_loop is taken beside redisc-cli (REDISC_CLI picks another build).
# LEVELS: the compression levels to measure (default "1 9"); RUNS: best of (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
LOOP="${ZLIB_LOOP:-$(dirname "$CLI")/zlib_loop}"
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

echo "compressed images: ${BENCH_MIB} MiB PSP image in $BENCH_DIR"
img="$BENCH_DIR/psp.iso"
make_image "$img" psp
cd "$BENCH_DIR"

for level in $LEVELS; do
  echo "level $level"
  best_cpu "$RUNS" "iso2cso -l $level" "$CLI" iso2cso "$img" -l "$level" -q --force
  best_cpu "$RUNS" "zlib loop cso deflate $level" "$LOOP" cso-deflate "$level" "$img" loop.cso
  best_cpu "$RUNS" "cso2iso" "$CLI" cso2iso "$BENCH_DIR/psp.cso" -q --force
  best_cpu "$RUNS" "zlib loop cso inflate" "$LOOP" cso-inflate psp.cso loop-cso.iso
  cmp -s new-psp.iso <(head -c $(( $(stat -c %s "$img") / 2048 * 2048 )) "$img") || echo "  cso round trip differs!"
  best_cpu "$RUNS" "iso2dax -l $level --nc 0" "$CLI" iso2dax "$img" -l "$level" --nc 0 -q --force
  best_cpu "$RUNS" "zlib loop dax deflate $level" "$LOOP" dax-deflate "$level" "$img" loop.dax
  best_cpu "$RUNS" "dax2iso" "$CLI" dax2iso "$BENCH_DIR/psp.dax" -q --force
  best_cpu "$RUNS" "zlib loop dax inflate" "$LOOP" dax-inflate psp.dax loop-dax.iso
  cmp -s new-psp.iso "$img" || echo "  dax round trip differs!"
  best_cpu "$RUNS" "iso2dax -l $level --nc 1" "$CLI" iso2dax "$img" -l "$level" --nc 1 -q --force
  ls -l psp.cso loop.cso psp.dax loop.dax | awk '{ printf "  %-12s %12d bytes\n", $9, $5 }'

  ratio "iso2cso -l $level" "zlib loop cso deflate $level"
  ratio "cso2iso" "zlib loop cso inflate"
  ratio "iso2dax -l $level --nc 0" "zlib loop dax deflate $level"
  ratio "dax2iso" "zlib loop dax inflate"
  SECONDS_OF["two dax passes $level"]=$(awk -v a="${SECONDS_OF["zlib loop dax deflate $level"]}" 'BEGIN { print 2 * a }')
  ratio "iso2dax -l $level --nc 1" "two dax passes $level"
done
rm -f loop.cso loop.dax loop-cso.iso loop-dax.iso new-psp.iso psp.cso psp.dax
