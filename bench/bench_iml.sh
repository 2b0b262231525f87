#!/usr/bin/env bash
# iso2iml and redisc on an image built by genisoimage from a real folder tree
# (BENCH_MIB of files), beside cp of the same image; and iso2iml on an image
# of 10,000 small files, where the directory walk is the work.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# mark_ps2_cd IMAGE: the CD-XA mark and "PLAYSTATION" as system and application id.
mark_ps2_cd() {
  printf 'CD-XA001' | dd of="$1" bs=1 seek=$((0x8400)) conv=notrunc status=none
  printf 'PLAYSTATION' | dd of="$1" bs=1 seek=$((0x823E)) conv=notrunc status=none
  printf 'PLAYSTATION' | dd of="$1" bs=1 seek=$((0x8008)) conv=notrunc status=none
}

work="$BENCH_DIR/iml"
mkdir -p "$work"
tree="$work/tree"
if [ ! -d "$tree" ]; then
  mkdir -p "$tree/DATA/MOVIE" "$tree/DATA/SOUND"
  printf 'BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n' > "$tree/SYSTEM.CNF"
  per=$(( BENCH_MIB * 1024 * 1024 / 40 ))
  for i in $(seq -w 0 19); do
    head -c "$per" /dev/urandom > "$tree/DATA/MOVIE/M$i.PSS"
    head -c $(( per + 1000 )) /dev/zero | tr '\0' 'x' > "$tree/DATA/SOUND/S$i.BIN"
  done
fi
img="$work/game.iso"
[ -f "$img" ] || { genisoimage -quiet -o "$img" "$tree"; mark_ps2_cd "$img"; }
echo "IML images: $(( $(stat -c %s "$img") / 1048576 )) MiB image of $(find "$tree" -type f | wc -l) files in $work"

out="$work/out"
mkdir -p "$out"
# fresh OUTPUT... CMD...: removes the outputs of an earlier run first, since
# the commands replace nothing unasked.
fresh='n=$1; shift; for ((i = 0; i < n; i++)); do rm -f "$1"; shift; done; exec "$@"'
best_of 3 "iso2iml" bash -c "$fresh" fresh 1 "$out/game.ims" "$CLI" iso2iml "$img" -o "$out/game.iml" -q
bsdtar -xf "$img" -C "$out"
best_of 3 "redisc" bash -c "$fresh" fresh 1 "$out/game.iso" "$CLI" redisc "$out/game.iml" -q
best_of 3 "cp (same image)" cp "$img" "$work/copy.iso"
rm -f "$work/copy.iso"
ratio "redisc" "cp (same image)"

# The rebuilt image differs from the source only in the padding after each
# file, the volume size and the postgap text.
{ cmp -l "$img" "$out/game.iso" 2>/dev/null || true; } | wc -l | sed 's/^/  bytes differing from the source: /'

many="$work/many"
if [ ! -d "$many" ]; then
  for d in $(seq -w 0 99); do
    mkdir -p "$many/D$d"
    for f in $(seq -w 0 99); do printf 'file %s %s\n' "$d" "$f" > "$many/D$d/F$f.TXT"; done
  done
fi
img2="$work/many.iso"
[ -f "$img2" ] || { genisoimage -quiet -o "$img2" "$many"; mark_ps2_cd "$img2"; }
best_of 3 "iso2iml (10,000 files)" bash -c "$fresh" fresh 1 "$out/many.ims" "$CLI" iso2iml "$img2" -o "$out/many.iml" -q
echo "  peak memory: iso2iml ${PEAK_OF[iso2iml]} KiB, redisc ${PEAK_OF[redisc]} KiB, walk ${PEAK_OF[iso2iml (10,000 files)]} KiB"
