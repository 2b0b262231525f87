#!/usr/bin/env python3
"""Writes a test disc image of N MiB: a PS2 CD (or PSP UMD) primary volume
descriptor and a mix of sectors like a game's: zero runs, repetitive tables,
text, and incompressible (video-like) data."""
import os
import random
import struct
import sys

SECTOR = 2048


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_image.py OUT MIB [ps2|psp]")
    out, mib = sys.argv[1], int(sys.argv[2])
    kind = sys.argv[3] if len(sys.argv) > 3 else "ps2"
    sectors = mib * 1024 * 1024 // SECTOR
    rng = random.Random(2008)
    noise = os.urandom(SECTOR * 64)
    text = (b"BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n" * 64)[:SECTOR]
    table = bytes((i * 7) & 0xFF for i in range(SECTOR))
    with open(out, "wb") as f:
        chunk = bytearray()
        for n in range(sectors):
            if n == 16:
                pvd = bytearray(SECTOR)
                pvd[0:6] = b"\x01CD001"
                ident = b"PSP GAME" if kind == "psp" else b"PLAYSTATION"
                pvd[8:8 + len(ident)] = ident
                pvd[80:88] = struct.pack("<I", sectors) + struct.pack(">I", sectors)
                app = b"PSP GAME" if kind == "psp" else b"PLAYSTATION"
                pvd[574:574 + len(app)] = app
                pvd[1024:1032] = b"CD-XA001"
                chunk += pvd
                continue
            r = rng.random()
            if r < 0.25:
                chunk += bytes(SECTOR)
            elif r < 0.45:
                chunk += table
            elif r < 0.60:
                chunk += text
            else:
                k = rng.randrange(64)
                chunk += noise[k * SECTOR:(k + 1) * SECTOR]
            if len(chunk) >= 4 << 20:
                f.write(chunk)
                chunk = bytearray()
        f.write(chunk)


if __name__ == "__main__":
    main()
