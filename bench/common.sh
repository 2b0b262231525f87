# Shared helpers for the benchmark scripts (sourced, not run).
# BENCH_DIR: work folder for images (default: a folder under the system's temp).
# BENCH_MIB: image size in MiB (default 400).
# BENCH_MIX: the sectors of the images, simple (default) or game (see make_image.py).

BENCH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# REDISC_CLI picks another build's redisc-cli.
CLI="${REDISC_CLI:-$BENCH_ROOT/build/redisc-cli}"
# The bare one-core loops built beside redisc-cli (ZLIB_LOOP, LZ4_LOOP pick others).
LOOP="${ZLIB_LOOP:-$(dirname "$CLI")/zlib_loop}"
LZ4_LOOP="${LZ4_LOOP:-$(dirname "$CLI")/lz4_loop}"
BENCH_MIB="${BENCH_MIB:-400}"
BENCH_MIX="${BENCH_MIX:-simple}"
BENCH_DIR="${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/redisc-bench-XXXXXX")}"
mkdir -p "$BENCH_DIR"

# make_image PATH [ps2|psp]: a BENCH_MIB image, made once per work folder.
make_image() {
  [ -f "$1" ] || python3 "$BENCH_ROOT/bench/make_image.py" "$1" "$BENCH_MIB" "${2:-ps2}" "$BENCH_MIX"
}

# timed LABEL CMD...: runs CMD with a cold-ish cache state left as is, prints
# and records "LABEL seconds peak_kib" into $TIMES (an associative array).
declare -gA SECONDS_OF PEAK_OF
timed() {
  local label=$1; shift
  sync
  local stats statfile="$BENCH_DIR/.time"
  /usr/bin/time -o "$statfile" -f '%e %M' "$@" >/dev/null 2>&1 || { echo "  $label: command failed: $*" >&2; return 1; }
  stats=$(tail -n 1 "$statfile")
  SECONDS_OF[$label]=${stats% *}
  PEAK_OF[$label]=${stats#* }
  printf '  %-34s %8.2f s  %8d KiB peak\n' "$label" "${SECONDS_OF[$label]}" "${PEAK_OF[$label]}"
}

# best_of N LABEL CMD...: the fastest of N runs (the page cache warm after the first).
best_of() {
  local n=$1 label=$2; shift 2
  local best="" peak=0 i
  for ((i = 0; i < n; i++)); do
    timed "$label" "$@" >/dev/null
    if [ -z "$best" ] || awk "BEGIN{exit !(${SECONDS_OF[$label]} < $best)}"; then best=${SECONDS_OF[$label]}; fi
    (( PEAK_OF[$label] > peak )) && peak=${PEAK_OF[$label]}
  done
  SECONDS_OF[$label]=$best
  PEAK_OF[$label]=$peak
  printf '  %-34s %8.2f s  %8d KiB peak\n' "$label" "$best" "$peak"
}

# ratio A B: prints A's time over B's.
ratio() {
  awk -v a="${SECONDS_OF[$1]}" -v b="${SECONDS_OF[$2]}" -v la="$1" -v lb="$2" \
    'BEGIN { if (b <= 0) b = 0.001; printf "  ratio %-28s / %-20s = %.2f\n", la, lb, a / b }'
}
