#!/usr/bin/env bash
# A game inside an archive: convert reads the image out of the .7z (or
# .zip) as a stream into the writer, beside what a user does without it,
# extracting with bsdtar and converting the ISO (the ISO written to disk and
# read back). Both give the same CSO. Each line gives the wall time, the CPU
# time (user + system, which other work on a shared machine does not
# change) and the peak memory of the largest process; the ratios are
# convert's over the two steps' (target: 1 or less). RUNS: best of (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-3}"

declare -gA WALL CPU PEAK
# measure LABEL CMD...: the best wall time of RUNS runs, with that run's CPU time and the highest peak.
measure() {
  local label=$1; shift
  local i stats statfile="$BENCH_DIR/.time" wall cpu peak
  for ((i = 0; i < RUNS; i++)); do
    /usr/bin/time -o "$statfile" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || { echo "  $label: command failed: $*" >&2; return 1; }
    read -r wall user system peak < <(tail -n 1 "$statfile")
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
    if [ -z "${WALL[$label]:-}" ] || awk "BEGIN{exit !($wall < ${WALL[$label]})}"; then
      WALL[$label]=$wall
      CPU[$label]=$cpu
    fi
    (( peak > ${PEAK[$label]:-0} )) && PEAK[$label]=$peak
  done
  printf '  %-32s %7.2f s wall %7.2f s CPU %8d KiB peak\n' "$label" "${WALL[$label]}" "${CPU[$label]}" "${PEAK[$label]}"
}
compare() {
  awk -v aw="${WALL[$1]}" -v bw="${WALL[$2]}" -v ac="${CPU[$1]}" -v bc="${CPU[$2]}" -v la="$1" \
    'BEGIN { printf "  ratio %-26s wall %.2f, CPU %.2f\n", la, aw / (bw > 0 ? bw : 0.001), ac / (bc > 0 ? bc : 0.001) }'
}

echo "archive: ${BENCH_MIB} MiB PS2 image ($BENCH_MIX mix) in $BENCH_DIR, load $(cut -d' ' -f1-3 /proc/loadavg)"
make_image "$BENCH_DIR/game.iso" ps2
cd "$BENCH_DIR"
# libarchive's defaults: LZMA for the .7z, deflate for the .zip.
[ -f game.7z ] || bsdtar -cf game.7z --format 7zip game.iso
[ -f game.zip ] || bsdtar -cf game.zip --format zip game.iso
echo "  game.7z $(stat -c %s game.7z) bytes, game.zip $(stat -c %s game.zip) bytes"
rm -rf out steps && mkdir -p out steps

for kind in 7z zip; do
  measure "convert game.$kind --to cso" "$CLI" convert "game.$kind" --to cso --output-dir out -q --force
  measure "bsdtar -xf game.$kind" bash -c "cd steps && bsdtar -xf ../game.$kind"
  measure "then convert game.iso --to cso" "$CLI" convert steps/game.iso --to cso -q --force
  measure "bsdtar -xf + convert ($kind)" bash -c \
    "cd steps && rm -f game.iso && bsdtar -xf ../game.$kind && '$CLI' convert game.iso --to cso -q --force"
  cmp out/game.cso steps/game.cso && echo "  the same CSO both ways"
  compare "convert game.$kind --to cso" "bsdtar -xf + convert ($kind)"
  unset 'WALL[then convert game.iso --to cso]'
done
echo "  load $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf out steps game.7z game.zip
