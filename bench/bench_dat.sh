#!/usr/bin/env bash
# verify --dat over a folder of 200 small images against a DAT of 10,000
# games (GAMES, INPUTS change them), in each layout the DATs come in:
# Logiqx XML and clrmamepro text. 200 of the games are the images, one of
# them listed twice under another serial. The DAT is read once per run, so
# the run costs about one parse and the hashing of the images; a DAT read
# per input costs INPUTS parses. Also one image alone, for the cost of one
# parse. REDISC_CLI picks another build (an older one reads the XML only:
# set LAYOUTS=xml). RUNS: best of (default 3). Measured on the 2-core
# build machine under load: 11.08 s for the 200 images against the XML
# DAT read once per input, 0.50 s read once per run (0.48 s clrmamepro).
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-3}"
GAMES="${GAMES:-10000}"
INPUTS="${INPUTS:-200}"
LAYOUTS="${LAYOUTS:-xml clrmamepro}"

work="$BENCH_DIR/dat"
mkdir -p "$work/images"
echo "dat: $INPUTS images against $GAMES games in $work, load $(cut -d' ' -f1-3 /proc/loadavg)"
[ -f "$BENCH_DIR/seed.iso" ] || BENCH_MIB=1 make_image "$BENCH_DIR/seed.iso" ps2
python3 - "$BENCH_DIR/seed.iso" "$work" "$GAMES" "$INPUTS" <<'PY'
import hashlib, os, random, sys, zlib
seed, work, games, inputs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
# 48 sectors of a real image (its volume descriptor at 16), the last bytes
# made each image's own.
head = open(seed, "rb").read(48 * 2048)
listed = []
for i in range(inputs):
    data = head[:-8] + i.to_bytes(8, "little")
    path = os.path.join(work, "images", "game%03d.iso" % i)
    if not os.path.exists(path):
        open(path, "wb").write(data)
    listed.append((len(data), "%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest()))
rng = random.Random(2008)
entries = []
for g in range(games):
    if g % (games // inputs) == 0 and len(entries) // 1 < games and listed:
        rom = listed.pop(0)
    else:
        rom = (rng.randrange(1, 4 << 30), "%08x" % rng.getrandbits(32), "%032x" % rng.getrandbits(128), "%040x" % rng.getrandbits(160))
    entries.append(("Game %05d - The Sequel's Story (USA) (En,Fr,De)" % g, "SLUS-%05d" % g, rom))
# One disc sold twice.
entries.append(("Game 00000 - The Sequel's Story (USA) (Greatest Hits)", "SLUS-99999", entries[0][2]))
with open(os.path.join(work, "games-xml.dat"), "w") as x:
    x.write('<?xml version="1.0"?>\n<datafile>\n\t<header>\n\t\t<name>Sony - PlayStation 2</name>\n\t</header>\n')
    for name, serial, (size, crc, md5, sha1) in entries:
        x.write('\t<game name="%s">\n\t\t<category>Games</category>\n\t\t<description>%s</description>\n'
                '\t\t<rom name="%s.iso" size="%d" crc="%s" md5="%s" sha1="%s"/>\n\t</game>\n' % (name, name, name, size, crc, md5, sha1))
    x.write("</datafile>\n")
with open(os.path.join(work, "games-clrmamepro.dat"), "w") as c:
    c.write('clrmamepro (\n\tname "Sony - PlayStation 2"\n\tdescription "Sony - PlayStation 2"\n\tversion "20240101"\n)\n\n')
    for name, serial, (size, crc, md5, sha1) in entries:
        c.write('game (\n\tname "%s"\n\tdescription "%s"\n\tregion "USA"\n\tserial "%s"\n'
                '\trom ( name "%s.iso" size %d crc %s md5 %s sha1 %s serial "%s" )\n)\n\n' % (name, name, serial, name, size, crc.upper(), md5, sha1, serial))
PY
ls -l "$work"/games-*.dat | awk '{ printf "  %s %d KiB\n", $NF, $5 / 1024 }'

for layout in $LAYOUTS; do
  dat="$work/games-$layout.dat"
  best_of "$RUNS" "verify 1 image, $layout" "$CLI" verify --dat "$dat" "$work/images/game000.iso" -q
  best_of "$RUNS" "verify $INPUTS images, $layout" "$CLI" verify --dat "$dat" "$work/images" -q
  best_of "$RUNS" "verify $INPUTS images, $layout, --jobs 4" "$CLI" verify --dat "$dat" "$work/images" -q --jobs 4
  matched=$("$CLI" verify --dat "$dat" "$work/images" -q 2>/dev/null | grep -vc ': no match$' || true)
  echo "  $matched verdict lines name a game"
done
