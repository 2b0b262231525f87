#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a
# throw-away root and runs what it installed: the version and a conversion.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 zlib1g libarchive13; do
  grep -q "$lib" <<<"$depends" || { echo "the package does not depend on $lib"; exit 1; }
done
[ -z "$(dpkg-deb -f "$deb" Depends | grep -o 'libgtest')" ] || { echo "a test library leaked into Depends"; exit 1; }

root=$work/root
dpkg -x "$deb" "$root"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/redisc-cli ./usr/share/man/man1/redisc-cli.1 \
            ./usr/share/bash-completion/completions/redisc-cli ./usr/share/applications/zivu-redisc.desktop; do
  grep -q " $path\$" <<<"$contents" || { echo "missing from the package: $path"; exit 1; }
done
if [ -n "$(find "$root" -path '*/bin/zivu-redisc')" ]; then :; else echo "the window is not in the package"; exit 1; fi

"$root/usr/bin/redisc-cli" --version | grep -qF "$(cat "$(dirname "$0")/../VERSION")"
# A small PS2 CD image: 40 sectors, the marks the commands test, its volume size.
python3 - "$work/game.iso" <<'PY'
import struct, sys
image = bytearray(40 * 2048)
for i in range(len(image)):
    image[i] = (i * 7) & 0xFF
pvd = 16 * 2048
image[pvd:pvd + 2048] = bytes(2048)
image[pvd] = 1
image[pvd + 1:pvd + 6] = b"CD001"
image[pvd + 80:pvd + 88] = struct.pack("<I", 40) + struct.pack(">I", 40)
image[33342:33353] = b"PLAYSTATION"
image[33792:33800] = b"CD-XA001"
open(sys.argv[1], "wb").write(image)
PY
(cd "$work" && "$root/usr/bin/redisc-cli" iso2bin game.iso -q && "$root/usr/bin/redisc-cli" bin2iso game.bin -q)
cmp "$work/game.iso" "$work/new-game.iso"
# The same BIN read out of a zip, through the libarchive the package depends on.
(cd "$work" && mkdir zipped && mv game.bin game.cue zipped/ && bsdtar -cf game.zip --format zip -C zipped game.bin game.cue &&
  "$root/usr/bin/redisc-cli" bin2iso game.zip -q -o from-zip.iso)
cmp "$work/game.iso" "$work/from-zip.iso"
echo "package installs and converts"
