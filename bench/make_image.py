#!/usr/bin/env python3
"""Writes a test disc image of N MiB: a PS2 CD (or PSP UMD) primary volume
descriptor and a mix of sectors.

  simple  zero runs, one repetitive table, one text and incompressible
          (video-like) data: most sectors cost a codec next to nothing
  game    closer to a game's files: some zeros and incompressible data,
          and sectors of script-like text and of tables of numbers that
          change slowly (models, animation), each its own, which deflate
          to 30 to 60 % and cost a codec real work

usage: make_image.py OUT MIB [ps2|psp] [simple|game]"""
import os
import random
import struct
import sys

SECTOR = 2048


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_image.py OUT MIB [ps2|psp] [simple|game]")
    out, mib = sys.argv[1], int(sys.argv[2])
    kind = sys.argv[3] if len(sys.argv) > 3 else "ps2"
    mix = sys.argv[4] if len(sys.argv) > 4 else "simple"
    if mix not in ("simple", "game"):
        sys.exit("make_image.py: the mix is simple or game")
    sectors = mib * 1024 * 1024 // SECTOR
    rng = random.Random(2008)
    noise = os.urandom(SECTOR * 64)
    text = (b"BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n" * 64)[:SECTOR]
    table = bytes((i * 7) & 0xFF for i in range(SECTOR))
    vocabulary = random.Random(7)
    words = [bytes(vocabulary.choice(b"etaoinshrdlucmfwypvbgkjqxz") for _ in range(vocabulary.randint(2, 9)))
             for _ in range(600)]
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
            if mix == "game":
                chunk += game_sector(rng, noise, words)
            elif (r := rng.random()) < 0.25:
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


def game_sector(rng, noise, words):
    r = rng.random()
    if r < 0.10:
        return bytes(SECTOR)
    if r < 0.35:
        k = rng.randrange(64)
        return noise[k * SECTOR:(k + 1) * SECTOR]
    if r < 0.65:
        # Script-like text: words of a small vocabulary, some lines repeated.
        out = bytearray()
        line = b""
        while len(out) < SECTOR:
            if line and rng.random() < 0.2:
                out += line
                continue
            line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 10))) + b"\r\n"
            out += line
        return bytes(out[:SECTOR])
    # Little-endian 16-bit values on slow random walks, four interleaved.
    out = bytearray()
    walk = [rng.randrange(65536) for _ in range(4)]
    while len(out) < SECTOR:
        for i in range(4):
            walk[i] = (walk[i] + rng.randint(-40, 40)) & 0xFFFF
            out += walk[i].to_bytes(2, "little")
    return bytes(out[:SECTOR])


if __name__ == "__main__":
    main()
