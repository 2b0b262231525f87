#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
# small real images of a game-like tree made by genisoimage and xorriso,
# CSO and ZSO files laid out as other tools write them (made with zlib and
# liblz4 directly by make_cso_seeds.cpp), and the BIN, CSO, DAX and IML our
# own commands make of them.
#   fuzz/make_seeds.sh            builds redisc-cli and chd_tool into build-seeds/ first
#   REDISC_CLI=path fuzz/make_seeds.sh   (chd_tool beside it, or CHD_TOOL=path)
# The CHD seeds are chdman's (mame-tools) and ours of a small image.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
corpus=$here/corpus

cli=${REDISC_CLI:-}
if [ -z "$cli" ]; then
  cmake -S "$root" -B "$root/build-seeds" -G Ninja -DREDISC_BUILD_APP=OFF -DREDISC_BUILD_TESTS=OFF \
    -DREDISC_BUILD_BENCH=ON >/dev/null
  ninja -C "$root/build-seeds" redisc-cli chd_tool >/dev/null
  cli=$root/build-seeds/redisc-cli
fi
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes `text` at byte `offset` of `file`, in place.
patch() { printf '%s' "$2" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }
fill() { head -c "$2" /dev/zero | tr '\0' "$3" >"$1"; }
# A deterministic run of incompressible bytes.
noise() { python3 -c "import random,sys; random.seed(7); sys.stdout.buffer.write(random.randbytes($2))" >"$1"; }

# The tree fuzz_redisc_iml.cpp writes beside every fuzzed IML.
tree=$work/tree
mkdir -p "$tree/DATA/SUB"
printf 'BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n' >"$tree/SYSTEM.CNF"
fill "$tree/A2048.BIN" 2048 A
fill "$tree/B2049.BIN" 2049 B
: >"$tree/EMPTY.DAT"
fill "$tree/DATA/MOVIE.PSS" 5000 M
fill "$tree/DATA/SUB/X.TXT" 100 X

# A PSP tree with a video and an audio file for the NC media search and an
# incompressible file for the frame analysis.
psp=$work/psp
mkdir -p "$psp/PSP_GAME/USRDIR/MOVIE"
{ printf 'PSMF0015'; head -c 20000 /dev/zero | tr '\0' 'v'; } >"$psp/PSP_GAME/USRDIR/MOVIE/OPENING.PMF"
{ printf 'RIFF'; head -c 9000 /dev/zero; } >"$psp/PSP_GAME/USRDIR/SOUND.AT3"
noise "$psp/PSP_GAME/USRDIR/DATA.BIN" 24576
printf 'PSP' >"$psp/PSP_GAME/PARAM.SFO"

cd_marks() { patch "$1" CD-XA001 $((0x8400)); patch "$1" PLAYSTATION $((0x823E)); patch "$1" PLAYSTATION $((0x8008)); }
genisoimage -quiet -no-pad -o "$work/cd.iso" "$tree"
cd_marks "$work/cd.iso"
genisoimage -quiet -no-pad -o "$work/umd.iso" "$tree"
cd_marks "$work/umd.iso"
patch "$work/umd.iso" 'PSP GAME' $((0x823E))
patch "$work/umd.iso" 'PSP GAME' $((0x8008))
genisoimage -quiet -no-pad -udf -o "$work/dvd.iso" "$tree"
patch "$work/dvd.iso" PLAYSTATION $((0x823E))
patch "$work/dvd.iso" PLAYSTATION $((0x8008))
patch "$work/dvd.iso" DVD $((0x10185))
printf '\0' | dd of="$work/dvd.iso" bs=1 seek=$((0x8400)) conv=notrunc status=none
genisoimage -quiet -no-pad -o "$work/psp.iso" "$psp"
cd_marks "$work/psp.iso"
patch "$work/psp.iso" 'PSP GAME' $((0x823E))
patch "$work/psp.iso" 'PSP GAME' $((0x8008))

run() { (cd "$work" && "$cli" "$@" -q >/dev/null); }
seed() { mkdir -p "$corpus/$1"; cp "$2" "$corpus/$1/$3"; }

rm -rf "$corpus"

# BIN: the head of a real conversion (the check reads the first sector;
# a few sectors are enough for the copy), and a MODE1 head.
run iso2bin cd.iso
head -c $((2352 * 4)) "$work/cd.bin" >"$work/head.bin"
seed bin2iso "$work/head.bin" mode2-head.bin
cp "$work/head.bin" "$work/mode1.bin"
printf '\1' | dd of="$work/mode1.bin" bs=1 seek=15 conv=notrunc status=none
seed bin2iso "$work/mode1.bin" mode1-head.bin

# CSO, ZSO and DAX of the PSP image (each run replaces nothing, so the
# output of the one before is removed first).
run iso2cso psp.iso -l 9
seed cso2iso "$work/psp.cso" level9.cso
rm "$work/psp.cso"
run iso2cso psp.iso -l 1
seed cso2iso "$work/psp.cso" level1.cso
run iso2zso psp.iso -l 9
seed cso2iso "$work/psp.zso" level9.zso

# The CSO and ZSO reader: files of other writers (versions 0 to 2 and ZSO,
# block sizes 2048 to 16384, LZ4, deflate and stored blocks, index shifts,
# partial last blocks), and one of each of ours.
g++ -std=c++20 -O1 -I "$root/tests" "$here/make_cso_seeds.cpp" "$root/tests/support/foreign.cpp" \
  -o "$work/make_cso_seeds" -lz -llz4
mkdir -p "$corpus/cso_reader"
"$work/make_cso_seeds" "$corpus/cso_reader"
seed cso_reader "$work/psp.zso" ours-level9.zso
seed cso_reader "$corpus/cso2iso/level1.cso" ours-level1.cso
for f in v0-2048-stored-short-tail.cso v2-4096-align4-stored-tail.cso zso-16384-align3-padded-tail.zso; do
  seed cso2iso "$corpus/cso_reader/$f" "$f"
done
run iso2dax psp.iso --nc 0
seed dax2iso "$work/psp.dax" nc0.dax
rm "$work/psp.dax"
run iso2dax psp.iso --nc 4
seed dax2iso "$work/psp.dax" nc4.dax

# iso2dax with NC options: byte 0 picks option 2, 3 or 4.
for k in 0 1 2; do
  cp "$work/psp.iso" "$work/nc$k.iso"
  printf "\\$(printf '%03o' "$k")" | dd of="$work/nc$k.iso" bs=1 seek=0 conv=notrunc status=none
  seed iso2dax_nc "$work/nc$k.iso" "option$((k + 2)).iso"
done

# The walker: an image of each kind.
for kind in cd umd dvd; do seed iso_walker "$work/$kind.iso" "$kind.iso"; done

# redisc: the IML and system area file iso2iml makes of each kind.
for kind in cd umd dvd; do
  run iso2iml "$kind.iso" -o "$kind.iml"
  { cat "$work/$kind.iml"; printf '\0==IMS==\0'; cat "$work/$kind.ims"; } >"$work/$kind.seed"
  seed redisc_iml "$work/$kind.seed" "$kind.iml"
done

# The scan of sectors no file line covers: images of genisoimage and xorriso
# with data, zeros and the rebuild's own tail sectors after their files.
# Writes the recorded volume size (both byte orders).
volume() { python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<I', $2) + struct.pack('>I', $2))" |
  dd of="$1" bs=1 seek=$((0x8050)) conv=notrunc status=none; }
sectors() { echo $(($(stat -c %s "$1") / 2048)); }
umd_marks() { cd_marks "$1"; patch "$1" 'PSP GAME' $((0x823E)); patch "$1" 'PSP GAME' $((0x8008)); }
dvd_marks() {
  patch "$1" PLAYSTATION $((0x823E)); patch "$1" PLAYSTATION $((0x8008)); patch "$1" DVD $((0x10185))
  printf '\0' | dd of="$1" bs=1 seek=$((0x8400)) conv=notrunc status=none
}
#   a CD: "postgap" where a rebuild's postgap begins, zeros, data in two sectors
cp "$work/cd.iso" "$work/scan-cd.iso"
files_end=$(sectors "$work/scan-cd.iso")
head -c $((6 * 2048)) /dev/zero >>"$work/scan-cd.iso"
patch "$work/scan-cd.iso" postgap $((files_end * 2048))
patch "$work/scan-cd.iso" 'data no file line covers' $(((files_end + 3) * 2048 + 100))
patch "$work/scan-cd.iso" 'data no file line covers' $(((files_end + 5) * 2048))
volume "$work/scan-cd.iso" $((files_end + 6))
seed iml_scan "$work/scan-cd.iso" genisoimage-cd-tail.iso
#   a UMD with Joliet and Rock Ridge trees after the files' folders
genisoimage -quiet -no-pad -J -R -o "$work/scan-umd.iso" "$tree"
umd_marks "$work/scan-umd.iso"
seed iml_scan "$work/scan-umd.iso" genisoimage-joliet-umd.iso
#   a DVD with UDF (copies of its anchor after the files)
seed iml_scan "$work/dvd.iso" genisoimage-udf-dvd.iso
#   xorriso: path tables after the folders; a CD, and a DVD with a rebuild's
#   tail (150 zero sectors, then one holding its own number)
xorriso -as mkisofs -quiet -no-pad -o "$work/scan-x.iso" "$tree" 2>/dev/null
cp "$work/scan-x.iso" "$work/scan-xdvd.iso"
cd_marks "$work/scan-x.iso"
seed iml_scan "$work/scan-x.iso" xorriso-cd.iso
files_end=$(sectors "$work/scan-xdvd.iso")
head -c $((151 * 2048)) /dev/zero >>"$work/scan-xdvd.iso"
python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<I', $files_end + 150))" |
  dd of="$work/scan-xdvd.iso" bs=1 seek=$(((files_end + 150) * 2048 + 12)) conv=notrunc status=none
volume "$work/scan-xdvd.iso" $((files_end + 151))
dvd_marks "$work/scan-xdvd.iso"
seed iml_scan "$work/scan-xdvd.iso" xorriso-dvd-rebuilt-tail.iso
#   xorriso's own mode: an image longer than its recorded volume
xorriso -outdev "$work/scan-xn.iso" -padding 0 -map "$tree" / -commit >/dev/null 2>&1
umd_marks "$work/scan-xn.iso"
seed iml_scan "$work/scan-xn.iso" xorriso-native-umd.iso

# Postgap: a CD image with its volume size as written, one whose postgap is
# missing, a DVD image and a PSP image.
seed check_postgap "$work/cd.iso" cd-complete.iso
cp "$work/cd.iso" "$work/short.iso"
printf '\x10\0\0\0' | dd of="$work/short.iso" bs=1 seek=$((0x8050)) conv=notrunc status=none
seed check_postgap "$work/short.iso" cd-missing.iso
head -c $((0x8400 + 2048)) "$work/dvd.iso" >"$work/dvd-head.iso"
seed check_postgap "$work/dvd-head.iso" dvd-head.iso
head -c $((0x8400 + 2048)) "$work/umd.iso" >"$work/umd-head.iso"
seed check_postgap "$work/umd-head.iso" umd-head.iso

# WAVE headers: 16-bit PCM and the extensible tag.
wave() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
tag = int(sys.argv[2])
samples = bytes(64)
fmt = struct.pack('<HHIIHH', tag, 1, 22050, 44100, 2, 16)
data = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(samples)) + samples
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(data)) + data)
PY
}
wave "$work/pcm.wav" 1
seed wave_header "$work/pcm.wav" pcm.wav
wave "$work/ext.wav" 65534
seed wave_header "$work/ext.wav" extensible.wav

# info: an image of each disc kind (a PSP disc with a PARAM.SFO of its
# layout), a BIN, a CSO of each version and a ZSO, DAX with and without NC
# areas, an IML beside the tree fuzz_info.cpp writes, and damaged indexes.
sfo() {
  python3 - "$1" <<'PY'
import struct, sys
texts = [(b"CATEGORY", b"UG"), (b"DISC_ID", b"ULUS10041"), (b"TITLE", b"Some PSP Game")]
keys, data, index = b"", b"", b""
for key, value in texts:
    value += b"\0"
    index += struct.pack("<HHIII", len(keys), 0x0204, len(value), len(value), len(data))
    keys += key + b"\0"
    data += value
keys += b"\0" * (-len(keys) % 4)
head = struct.pack("<IIIII", 0x46535000, 0x101, 20 + len(index), 20 + len(index) + len(keys), len(texts))
open(sys.argv[1], "wb").write(head + index + keys + data)
PY
}
umd=$work/umd-info
mkdir -p "$umd/PSP_GAME/SYSDIR"
sfo "$umd/PSP_GAME/PARAM.SFO"
printf 'ULUS-10041|0000000000000001|0001|G' >"$umd/UMD_DATA.BIN"
noise "$umd/PSP_GAME/SYSDIR/EBOOT.BIN" 12288
genisoimage -quiet -no-pad -o "$work/info-umd.iso" "$umd"
umd_marks "$work/info-umd.iso"
seed info "$work/info-umd.iso" psp-umd.iso
seed info "$work/cd.iso" ps2-cd.iso
seed info "$work/dvd.iso" ps2-dvd.iso
seed info "$work/head.bin" cd-head.bin
run iso2cso info-umd.iso -l 9
seed info "$work/info-umd.cso" psp-umd.cso
run iso2dax info-umd.iso --nc 4
seed info "$work/info-umd.dax" psp-umd-nc4.dax
for f in v0-2048-stored-short-tail.cso v2-16384-lz4-deflate.cso zso-16384-align3-padded-tail.zso; do
  seed info "$corpus/cso_reader/$f" "$f"
done
seed info "$work/cd.iml" cd.iml
#   an index going backwards, and a DAX frame length past the file's end
cp "$work/info-umd.cso" "$work/backwards.cso"
printf '\xff\xff\xff\x7f' | dd of="$work/backwards.cso" bs=1 seek=$((24 + 4 * 3)) conv=notrunc status=none
seed info "$work/backwards.cso" index-backwards.cso
cp "$work/info-umd.dax" "$work/past.dax"
printf '\xff\xff\xff\x0f' | dd of="$work/past.dax" bs=1 seek=$((0x20 + 4 * 2)) conv=notrunc status=none
seed info "$work/past.dax" frame-past-end.dax

# verify --dat: DATs for the image fuzz_verify_dat.cpp writes (4 sectors,
# byte i = (i * 7) ^ (i >> 11)): a match with every hash, one by an upper
# case CRC without its leading zeros, a near miss, a game without a rom;
# the same in clrmamepro text (two games of one hash, a rom over several
# lines, an unknown nested block), a header alone and a damaged block.
mkdir -p "$corpus/verify_dat"
python3 - "$corpus/verify_dat" <<'PY'
import hashlib, os, sys, zlib
data = bytes(((i * 7) ^ (i >> 11)) & 0xFF for i in range(4 * 2048))
crc, md5, sha1 = "%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest()
def dat(name, roms):
    body = "".join('\t<game name="%s">\n%s\t</game>\n' % (g, "".join('\t\t<rom %s/>\n' % r for r in rs)) for g, rs in roms)
    text = '<?xml version="1.0"?>\n<!DOCTYPE datafile>\n<datafile>\n\t<header><name>Sony - PlayStation 2</name></header>\n' + body + "</datafile>\n"
    open(os.path.join(sys.argv[1], name), "w").write(text)
full = 'name="Game (USA).iso" size="%d" crc="%s" md5="%s" sha1="%s"' % (len(data), crc, md5, sha1)
dat("match.dat", [("Other Game &amp; Co (Europe)", ['name="o.iso" size="8192" crc="00000000"']), ("Game (USA)", [full])])
dat("crc-upper-short.dat", [("Game (Japan)", ['name="g.iso" size="8192" crc="%s"' % crc.lstrip("0").upper()])])
dat("near-miss.dat", [("Game (USA) (Rev 1)", ['name="g.iso" size="8192" crc="%s" md5="%s"' % (crc, "0" * 32)])])
dat("no-rom.dat", [("Game (USA)", [])])
open(os.path.join(sys.argv[1], "not-xml.dat"), "w").write("clrmamepro (\n\tname \"Sony\"\n)\n")
cmp_rom = 'rom ( name "Game (USA).iso" size %d crc %s md5 %s sha1 %s )' % (len(data), crc.upper(), md5, sha1)
open(os.path.join(sys.argv[1], "cmp-two-games.dat"), "w").write(
    'clrmamepro (\n\tname "Sony - PlayStation 2"\n\tversion "1"\n)\n\n'
    'game (\n\tname "Game (USA)"\n\tserial "SLUS-20946"\n\t%s\n)\n\n'
    'game (\n\tname "Game \\"Special\\" (USA)"\n\tregion "USA"\n\textra ( a ( b c ) )\n\trom (\n\t\tname "g.iso"\n'
    '\t\tsize %d\n\t\tcrc %s\n\t)\n)\n' % (cmp_rom, len(data), crc.lstrip("0")))
open(os.path.join(sys.argv[1], "cmp-damaged.dat"), "w").write('game (\n\tname "Game (USA)"\n\t%s\n' % cmp_rom)
PY

# CHD: chdman's raw and CD layouts (default codecs, every codec, none, a
# child of a parent) and ours (the default set, zstd) of a small image.
mkdir -p "$corpus/chd_reader" "$work/chd/tree"
chd_tool=${CHD_TOOL:-$(dirname "$cli")/chd_tool}
printf 'BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n' >"$work/chd/tree/SYSTEM.CNF"
python3 -c "import sys; sys.stdout.write(''.join('FILE%d.DAT;1 sector %d\n' % (i, i * 7) for i in range(600)))" >"$work/chd/tree/TABLE.TXT"
noise "$work/chd/tree/NOISE.BIN" 6000
genisoimage -quiet -o "$work/chd/small.iso" "$work/chd/tree"
head -c 40960 "$work/chd/small.iso" >"$work/chd/child.iso"
printf 'changed' | dd of="$work/chd/child.iso" bs=1 seek=36000 conv=notrunc status=none
chd() { chdman "$@" -np 1 >/dev/null 2>&1; }
chd createraw -i "$work/chd/small.iso" -o "$corpus/chd_reader/raw-2048-default.chd" -hs 2048 -us 2048 -f
chd createraw -i "$work/chd/small.iso" -o "$corpus/chd_reader/raw-4096-none.chd" -hs 4096 -us 2048 -c none -f
chd createraw -i "$work/chd/small.iso" -o "$corpus/chd_reader/raw-8192-flac-huff.chd" -hs 8192 -us 2048 -c flac,huff -f
chd createcd -i "$work/chd/small.iso" -o "$corpus/chd_reader/cd-default.chd" -f
chd createcd -i "$work/chd/small.iso" -o "$corpus/chd_reader/cd-cdfl.chd" -c cdfl -f
chd createraw -i "$work/chd/small.iso" -o "$work/chd/parent.chd" -hs 4096 -us 2048 -f
chd createraw -i "$work/chd/child.iso" -o "$corpus/chd_reader/child-4096.chd" -op "$work/chd/parent.chd" -hs 4096 -us 2048 -f
"$chd_tool" write "$work/chd/small.iso" "$corpus/chd_reader/ours-4096-lzma-zlib.chd" 4096 lzma,zlib 1
"$chd_tool" write "$work/chd/small.iso" "$corpus/chd_reader/ours-2048-zstd.chd" 2048 zstd 1

du -sh "$corpus"
for d in "$corpus"/*/; do printf '%-14s %s\n' "$(basename "$d")" "$(ls "$d" | wc -l) seeds, $(du -sh "$d" | cut -f1)"; done
