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
RUNS="${RUNS:-3}"
export QT_QPA_PLATFORM=offscreen

echo "window: ${BENCH_MIB} MiB images in $BENCH_DIR"
psp="$BENCH_DIR/window-psp.iso"
ps2="$BENCH_DIR/window-ps2.iso"
make_image "$psp" psp
make_image "$ps2" ps2

# One round runs the CLI and then the window on the same image, so both meet
# the same page cache and the same load; the best of RUNS rounds counts.
# run_window CMD IMG: prints "whole_seconds command_seconds".
run_window() {
  local out
  out=$( { /usr/bin/time -f 'whole %e' "$WINDOW" --run "$1" "$2" --force >/dev/null; } 2>&1 )
  echo "$(sed -n 's/^whole \([0-9.]*\)$/\1/p' <<<"$out") $(sed -n 's/^command time: \([0-9.]*\) s$/\1/p' <<<"$out")"
}
run_cli() {
  /usr/bin/time -f '%e' "$CLI" "$1" "$2" -q --force 2>&1 >/dev/null | tail -n 1
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

for cmd in iso2cso iso2bin; do
  img=$psp; [ "$cmd" = iso2bin ] && img=$ps2
  cli="" whole="" inner=""
  for ((i = 0; i < RUNS; i++)); do
    sync
    cli=$(min "$(run_cli "$cmd" "$img")" "$cli")
    sync
    read -r w c < <(run_window "$cmd" "$img")
    whole=$(min "$w" "$whole")
    inner=$(min "$c" "$inner")
  done
  printf '  %-8s cli %6.2f s   window %6.2f s (command alone %6.2f s)   ratio %.2f (command alone %.2f)\n' \
    "$cmd" "$cli" "$whole" "$inner" "$(awk -v a="$whole" -v b="$cli" 'BEGIN{print a/b}')" \
    "$(awk -v a="$inner" -v b="$cli" 'BEGIN{print a/b}')"
done
