#!/usr/bin/env bash
# check --for over a library: a folder of CHECK_FILES (default 1000) small
# CHD, CSO and ZSO files, copies of a few made from one CHECK_MIB (default 4)
# MiB image: our CHD, chdman's createraw CHD (when chdman is there), a CSO
# and a ZSO. check reads each file's header and index only; the reference
# reads the first 64 KiB of every file (head), about what the headers and
# indexes of these files hold. Prints seconds per hundred files. RUNS: best
# of (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-3}"
CHECK_FILES="${CHECK_FILES:-1000}"
CHECK_MIB="${CHECK_MIB:-4}"

lib="$BENCH_DIR/library"
rm -rf "$lib"
mkdir -p "$lib/chd" "$lib/cso"
img="$BENCH_DIR/check.iso"
BENCH_MIB=$CHECK_MIB make_image "$img" ps2
cd "$BENCH_DIR"
"$CLI" convert "$img" --to chd -q -o "$BENCH_DIR/ours.chd" --force
"$CLI" convert "$img" --to cso -q -o "$BENCH_DIR/ours.cso" --force
"$CLI" convert "$img" --to zso -q -o "$BENCH_DIR/ours.zso" --force
sources=(ours.chd ours.cso ours.zso)
if command -v chdman >/dev/null; then
  chdman createraw -i "$img" -o chdman.chd -hs 4096 -us 2048 -f >/dev/null 2>&1
  sources+=(chdman.chd)
fi
for ((i = 0; i < CHECK_FILES; i++)); do
  src=${sources[$((i % ${#sources[@]}))]}
  ext=${src##*.}
  folder=$lib/cso
  [ "$ext" = chd ] && folder=$lib/chd
  cp "$src" "$(printf '%s/game %04d.%s' "$folder" "$i" "$ext")"
done
echo "check: $CHECK_FILES files (${sources[*]}) of a ${CHECK_MIB} MiB image in $lib, $(du -sh "$lib" | cut -f1)"

# Status 1 is an answer here (files not ok for the player), not a failure.
ANSWERS=(bash -c '"$@"; [ $? -le 1 ]' check)
best_of "$RUNS" "check --for pcsx2 -r" "${ANSWERS[@]}" "$CLI" check --for pcsx2 -r "$lib" -q
best_of "$RUNS" "check --for ppsspp -r --json" "${ANSWERS[@]}" "$CLI" check --for ppsspp -r "$lib" --json -q
best_of "$RUNS" "head -c 64K of every file" bash -c 'find "$0" -type f -print0 | xargs -0 head -q -c 65536 >/dev/null' "$lib"
# Every file answered, none unreadable.
lines=$("$CLI" check --for pcsx2 -r "$lib" -q 2>/dev/null | grep -c ': ok$' || true)
echo "  $lines of $CHECK_FILES files ok for pcsx2"
for label in "check --for pcsx2 -r" "check --for ppsspp -r --json" "head -c 64K of every file"; do
  awk -v s="${SECONDS_OF[$label]}" -v n="$CHECK_FILES" -v l="$label" \
    'BEGIN { printf "  %-34s %8.3f s per hundred files\n", l, s * 100 / n }'
done
ratio "check --for pcsx2 -r" "head -c 64K of every file"
rm -rf "$lib" ours.chd ours.cso ours.zso chdman.chd "$img"
