#!/usr/bin/env bash
# Peak memory of iso2chd by thread count: the codec state a worker holds (an
# LZMA encoder, zstd's context, libdeflate's at --best) is bounded by the
# cores, not by -t, so -t 64 should hold about what -t 2 holds. Prints the
# peak resident set (/usr/bin/time -v) and wall time of each run, and checks
# that every thread count writes the same bytes. BENCH_MIB (default 64),
# BENCH_DIR, THREADS (default "1 2 64").
set -euo pipefail
BENCH_MIB="${BENCH_MIB:-64}"
BENCH_MIX="${BENCH_MIX:-game}"
source "$(dirname "$0")/common.sh"
THREADS="${THREADS:-1 2 64}"

for kind in ps2 psp; do
  image="$BENCH_DIR/$kind-$BENCH_MIX-$BENCH_MIB.iso"
  make_image "$image" "$kind"
  for best in "" --best; do
    echo "iso2chd ${best:-(default codecs)}, $kind image of $BENCH_MIB MiB ($BENCH_MIX mix), $(nproc) cores:"
    first=""
    for t in $THREADS; do
      out="$BENCH_DIR/$kind-t$t.chd"
      rm -f "$out"
      /usr/bin/time -v -o "$BENCH_DIR/.time" "$CLI" iso2chd "$image" -o "$out" -t "$t" -q $best >/dev/null
      peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$BENCH_DIR/.time")
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$BENCH_DIR/.time")
      printf '  -t %-3s %8d KiB peak  %8s wall\n' "$t" "$peak" "$wall"
      if [ -z "$first" ]; then first=$out
      elif ! cmp -s "$first" "$out"; then echo "  -t $t wrote other bytes than -t ${THREADS%% *}" >&2; exit 1; fi
    done
    rm -f "$BENCH_DIR"/$kind-t*.chd
  done
done
