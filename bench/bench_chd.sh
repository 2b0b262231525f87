#!/usr/bin/env bash
# The CHD writer (iso2chd) and reader (bench/chd_tool) beside chdman on the
# same game-like PSP image: sizes and times side by side.
#   writing  iso2chd (hunk 4096 and 2048, lzma,zlib, 2 threads) against chdman
#            createraw -us 2048 -np 2, with its default codecs and with ours;
#            iso2chd --best against chdman's default codecs
#   reading  ours (2 threads) against chdman extractraw
#   CD       chdman createcd of a PS2 image of the same mix as a BIN from
#            iso2bin, with the filler and with --ecc (whose parity it strips)
#   CD       bin2chd and chd2bin against chdman createcd and extractcd on
#            that --ecc BIN (a drive's dump has its EDC and ECC)
# Times are wall and CPU (user + system) seconds, the best of RUNS runs; a
# machine shared with other work disturbs the wall clock far more than the
# CPU time. BENCH_MIB (default 256), BENCH_DIR, RUNS (default 1).
set -euo pipefail
BENCH_MIB="${BENCH_MIB:-256}"
BENCH_MIX=game
source "$(dirname "$0")/common.sh"
TOOL="${CHD_TOOL:-$(dirname "$CLI")/chd_tool}"
RUNS="${RUNS:-1}"
command -v chdman >/dev/null || { echo "bench_chd.sh: chdman (mame-tools) is needed" >&2; exit 1; }
[ -x "$TOOL" ] || { echo "bench_chd.sh: build chd_tool first (cmake --build build --target chd_tool)" >&2; exit 1; }

image="$BENCH_DIR/psp-game-$BENCH_MIB.iso"
make_image "$image" psp
declare -A WALL CPU PEAK SIZE

# measure LABEL OUTPUT CMD...: the best of RUNS runs by CPU time, output removed first.
measure() {
  local label=$1 output=$2; shift 2
  local i e u s m cpu
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$output"
    /usr/bin/time -o "$BENCH_DIR/.time" -f '%e %U %S %M' "$@" >/dev/null 2>&1 ||
      { echo "  $label: failed: $*" >&2; return 1; }
    read -r e u s m <"$BENCH_DIR/.time"
    cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
    if [ -z "${CPU[$label]:-}" ] || awk "BEGIN{exit !($cpu < ${CPU[$label]})}"; then
      CPU[$label]=$cpu WALL[$label]=$e PEAK[$label]=$m
    fi
  done
  SIZE[$label]=$(stat -c %s "$output")
  printf '  %-40s %12d bytes %8.2f s wall %8.2f s cpu %8d KiB peak\n' "$label" "${SIZE[$label]}" \
    "${WALL[$label]}" "${CPU[$label]}" "${PEAK[$label]}"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "image: $image ($(stat -c %s "$image") bytes), runs: $RUNS"
echo "writing"
for hs in 4096 2048; do
  measure "ours hs$hs lzma,zlib -t 2" "$BENCH_DIR/ours.chd" \
    "$CLI" iso2chd "$image" -o "$BENCH_DIR/ours.chd" --hunk "$hs" --codecs lzma,zlib -t 2 -q --force
  measure "chdman hs$hs lzma,zlib -np 2" "$BENCH_DIR/chdman.chd" \
    chdman createraw -i "$image" -o "$BENCH_DIR/chdman.chd" -hs "$hs" -us 2048 -c lzma,zlib -np 2
  measure "chdman hs$hs default codecs -np 2" "$BENCH_DIR/chdman-default.chd" \
    chdman createraw -i "$image" -o "$BENCH_DIR/chdman-default.chd" -hs "$hs" -us 2048 -np 2
  printf '  hs%s: size against chdman lzma,zlib %s, against its default %s; chdman default / ours: %sx wall, %sx cpu\n' \
    "$hs" "$(ratio "${SIZE[ours hs$hs lzma,zlib -t 2]}" "${SIZE[chdman hs$hs lzma,zlib -np 2]}")" \
    "$(ratio "${SIZE[ours hs$hs lzma,zlib -t 2]}" "${SIZE[chdman hs$hs default codecs -np 2]}")" \
    "$(ratio "${WALL[chdman hs$hs default codecs -np 2]}" "${WALL[ours hs$hs lzma,zlib -t 2]}")" \
    "$(ratio "${CPU[chdman hs$hs default codecs -np 2]}" "${CPU[ours hs$hs lzma,zlib -t 2]}")"
  # --best takes chdman's default codecs: its file against chdman's (whose
  # createraw leaves out the 17 bytes of the DVD metadata entry).
  measure "ours hs$hs --best -t 2" "$BENCH_DIR/best.chd" \
    "$CLI" iso2chd "$image" -o "$BENCH_DIR/best.chd" --hunk "$hs" --best -t 2 -q --force
  printf '  hs%s: --best against chdman default: %s bytes (%s); chdman default / ours --best: %sx wall\n' "$hs" \
    "$((SIZE[ours hs$hs --best -t 2] - SIZE[chdman hs$hs default codecs -np 2]))" \
    "$(ratio "${SIZE[ours hs$hs --best -t 2]}" "${SIZE[chdman hs$hs default codecs -np 2]}")" \
    "$(ratio "${WALL[chdman hs$hs default codecs -np 2]}" "${WALL[ours hs$hs --best -t 2]}")"
done

echo "reading (chdman's default-codec file of hunk 2048)"
measure "ours read -t 2" "$BENCH_DIR/ours.iso" "$TOOL" read "$BENCH_DIR/chdman-default.chd" "$BENCH_DIR/ours.iso" 2
measure "chdman extractraw" "$BENCH_DIR/chdman.iso" \
  chdman extractraw -i "$BENCH_DIR/chdman-default.chd" -o "$BENCH_DIR/chdman.iso"
cmp -s "$BENCH_DIR/ours.iso" "$image" || { echo "  our read is not the image" >&2; exit 1; }
printf '  extractraw / ours: %sx wall, %sx cpu\n' "$(ratio "${WALL[chdman extractraw]}" "${WALL[ours read -t 2]}")" \
  "$(ratio "${CPU[chdman extractraw]}" "${CPU[ours read -t 2]}")"

echo "CD: chdman createcd (default codecs) of a PS2 image as BIN, filler against --ecc"
ps2="$BENCH_DIR/ps2-game-$BENCH_MIB.iso"
make_image "$ps2" ps2
"$CLI" iso2bin "$ps2" -o "$BENCH_DIR/filler.bin" -q --force >/dev/null
"$CLI" iso2bin "$ps2" -o "$BENCH_DIR/ecc.bin" --ecc -q --force >/dev/null
measure "createcd filler BIN" "$BENCH_DIR/filler.chd" \
  chdman createcd -i "$BENCH_DIR/filler.cue" -o "$BENCH_DIR/filler.chd" -np 2
measure "createcd --ecc BIN" "$BENCH_DIR/ecc.chd" chdman createcd -i "$BENCH_DIR/ecc.cue" -o "$BENCH_DIR/ecc.chd" -np 2
printf '  --ecc BIN against filler BIN: %+d bytes (%s %%)\n' "$((SIZE[createcd --ecc BIN] - SIZE[createcd filler BIN]))" \
  "$(awk -v a="${SIZE[createcd --ecc BIN]}" -v b="${SIZE[createcd filler BIN]}" 'BEGIN { printf "%+.2f", (a / b - 1) * 100 }')"
# The CD layout: a PS2 image of the same size made a MODE2/2352 BIN by
# iso2bin, its CUE into a CHD by bin2chd and by chdman createcd (both with
# cdlz,cdzl,cdfl), and back to BIN and CUE by chd2bin and extractcd.
echo "CD layout (iso2bin --ecc BIN of a PS2 image)"
cd_image="$BENCH_DIR/ps2-game-$BENCH_MIB.iso"
make_image "$cd_image" ps2
cd_cue="$BENCH_DIR/ecc.cue"
measure "ours bin2chd -t 2" "$BENCH_DIR/ours-cd.chd" \
  "$CLI" bin2chd "$cd_cue" -o "$BENCH_DIR/ours-cd.chd" -t 2 -q --force
measure "chdman createcd -np 2" "$BENCH_DIR/chdman-cd.chd" \
  chdman createcd -i "$cd_cue" -o "$BENCH_DIR/chdman-cd.chd" -np 2
measure "ours bin2chd --best -t 2" "$BENCH_DIR/best-cd.chd" \
  "$CLI" bin2chd "$cd_cue" -o "$BENCH_DIR/best-cd.chd" --best -t 2 -q --force
printf '  bin2chd: size against createcd %s (--best %s); createcd / ours: %sx wall, %sx cpu\n' \
  "$(ratio "${SIZE[ours bin2chd -t 2]}" "${SIZE[chdman createcd -np 2]}")" \
  "$(ratio "${SIZE[ours bin2chd --best -t 2]}" "${SIZE[chdman createcd -np 2]}")" \
  "$(ratio "${WALL[chdman createcd -np 2]}" "${WALL[ours bin2chd -t 2]}")" \
  "$(ratio "${CPU[chdman createcd -np 2]}" "${CPU[ours bin2chd -t 2]}")"
mkdir -p "$BENCH_DIR/cd-ours" "$BENCH_DIR/cd-chdman"
measure "ours chd2bin -t 2" "$BENCH_DIR/cd-ours/x.bin" \
  "$CLI" chd2bin "$BENCH_DIR/chdman-cd.chd" -o "$BENCH_DIR/cd-ours/x.cue" -t 2 -q --force
measure "chdman extractcd" "$BENCH_DIR/cd-chdman/x.bin" \
  chdman extractcd -i "$BENCH_DIR/chdman-cd.chd" -o "$BENCH_DIR/cd-chdman/x.cue" -f
cmp -s "$BENCH_DIR/cd-ours/x.bin" "$BENCH_DIR/cd-chdman/x.bin" || { echo "  chd2bin's BIN is not extractcd's" >&2; exit 1; }
printf '  extractcd / chd2bin: %sx wall, %sx cpu\n' "$(ratio "${WALL[chdman extractcd]}" "${WALL[ours chd2bin -t 2]}")" \
  "$(ratio "${CPU[chdman extractcd]}" "${CPU[ours chd2bin -t 2]}")"
