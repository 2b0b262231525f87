#!/usr/bin/env bash
# A CHD inside a solid .7z, stored after a 20 MiB file: the CHD reader reads
# its map at the end of the file and then its hunks, references back among
# them. chd2iso of the entry beside bsdtar extracting it followed by chd2iso
# of the extracted file (the time of extracting it plus converting it).
# The CHD is made by redisc-cli iso2chd (hunks of 2048 bytes, as createdvd
# writes for a PSP image) from a PSP ISO of BENCH_MIB MiB
# (default 16) of random bytes. LIMIT: seconds after which a run is cut
# (default 600). Prints wall time and peak memory of each. The same CHD
# alone in a .tar.xz and a .7z shows what reading backward costs without a
# file before it. REDISC_CLI=another build's redisc-cli gives the figures before a change.
set -euo pipefail
source "$(dirname "$0")/common.sh"
BENCH_MIB="${BENCH_MIB:-16}"
LIMIT="${LIMIT:-600}"
work="$BENCH_DIR/archive-chd"
rm -rf "$work"
mkdir -p "$work/d/PSP_GAME" "$work/x"
head -c "$((BENCH_MIB << 20))" /dev/urandom >"$work/d/PSP_GAME/EBOOT.BIN"
genisoimage -quiet -sysid "PSP GAME" -A "PSP GAME" -o "$work/game.iso" "$work/d"
"$CLI" iso2chd "$work/game.iso" -o "$work/game.chd" --hunk 2048 -q
head -c 20M /dev/urandom >"$work/aaa-filler.bin"
(cd "$work" && bsdtar --format 7zip -cf solid.7z aaa-filler.bin game.chd && bsdtar -cJf alone.tar.xz game.chd && bsdtar --format 7zip -cf alone.7z game.chd)
rm "$work/game.chd"

run() {
  local label=$1; shift
  local stats
  if ! (cd "$work" && /usr/bin/time -o "$work/.time" -f '%e %M' timeout "$LIMIT" "$@" >/dev/null 2>&1); then
    printf '  %-36s failed or did not finish in %s s\n' "$label" "$LIMIT"
    return 0
  fi
  stats=$(tail -n 1 "$work/.time")
  printf '  %-36s %8.2f s  %8d KiB peak\n' "$label" "${stats% *}" "${stats#* }"
}
echo "CHD of a ${BENCH_MIB} MiB PSP image after a 20 MiB file in a solid 7z:"
run "chd2iso solid.7z/game.chd" "$CLI" chd2iso solid.7z/game.chd -o from-archive.iso --force -q
run "chd2iso alone.tar.xz (the CHD alone)" "$CLI" chd2iso alone.tar.xz -o from-tar.iso --force -q
run "chd2iso alone.7z (the CHD alone)" "$CLI" chd2iso alone.7z -o from-7z.iso --force -q
# libarchive 3.6 cannot extract the CHD alone from the solid block (it skips
# the file before it wrongly): the whole archive is extracted.
run "bsdtar -xf solid.7z" bsdtar -xf solid.7z -C x
run "chd2iso of the extracted CHD" "$CLI" chd2iso x/game.chd -o extracted.iso --force -q
if cmp -s "$work/from-archive.iso" "$work/game.iso" && cmp -s "$work/from-tar.iso" "$work/game.iso" && cmp -s "$work/from-7z.iso" "$work/game.iso" && cmp -s "$work/extracted.iso" "$work/game.iso"; then
  echo "  both give the image's bytes"
else
  echo "  the outputs differ from the image"
fi
ls -a "$work" | grep -q '\.part$' && echo "  a temporary file was left behind" || true
rm -rf "$work"
