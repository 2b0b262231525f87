#!/usr/bin/env bash
# The window against the command line on the same image: one compression
# (iso2cso) and one copy (iso2bin), each run through the real window on the
# offscreen platform (panes, progress bar, busy animation and message pump
# all live) and through redisc-cli. Target: the window within 1.1 x of the CLI.
# Whole-process times include the window's start-up; the command's own time
# is printed by the window itself ("command time") and compared as well.
set -euo pipefail
source "$(dirname "$0")/common.sh"

WINDOW="${WINDOW:-$BENCH_ROOT/build/zivu-redisc}"
CLI="${CLI_OVERRIDE:-$CLI}"
RUNS="${RUNS:-3}"
export QT_QPA_PLATFORM=offscreen

echo "window: ${BENCH_MIB} MiB images in $BENCH_DIR"
psp="$BENCH_DIR/window-psp.iso"
ps2="$BENCH_DIR/window-ps2.iso"
make_image "$psp" psp
make_image "$ps2" ps2

# command_time LABEL CMD...: the fastest "command time" the window reports over RUNS runs.
declare -A COMMAND_OF
command_time() {
  local label=$1; shift
  local best="" t i
  for ((i = 0; i < RUNS; i++)); do
    t=$("$@" 2>&1 >/dev/null | sed -n 's/^command time: \([0-9.]*\) s$/\1/p')
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  COMMAND_OF[$label]=$best
  printf '  %-34s %8.2f s  (command alone, inside the window)\n' "$label" "$best"
}

for cmd in iso2cso iso2bin; do
  img=$psp; [ "$cmd" = iso2bin ] && img=$ps2
  best_of "$RUNS" "cli $cmd" "$CLI" "$cmd" "$img" -q
  best_of "$RUNS" "window $cmd" "$WINDOW" --run "$cmd" "$img"
  command_time "window $cmd command" "$WINDOW" --run "$cmd" "$img"
done

for cmd in iso2cso iso2bin; do
  ratio "window $cmd" "cli $cmd"
  awk -v a="${COMMAND_OF[window $cmd command]}" -v b="${SECONDS_OF[cli $cmd]}" -v c="$cmd" \
    'BEGIN { if (b <= 0) b = 0.001; printf "  ratio %-28s / %-20s = %.2f\n", "window " c " (command)", "cli " c, a / b }'
done
