#!/usr/bin/env python3
"""Generates the window's artwork and its completion chime.

Everything is drawn here from simple shapes with anti-aliased edges (signed
distances) and written with the standard library only (zlib, struct, wave),
so no image package is needed. The results are committed under
src/app/resources/; run this script again after changing a drawing:

    python3 scripts/make_artwork.py
"""

import math
import os
import struct
import wave
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "app", "resources")


# --------------------------------------------------------------------------
# PNG and WAV writers


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, rows, mode):
    """rows: list of rows; each row a list of tuples (RGB or RGBA) or, for
    mode 'P', of palette indexes with the palette passed as rows.palette."""
    if mode == "RGBA":
        colour_type, pack = 6, lambda p: bytes(p)
    elif mode == "RGB":
        colour_type, pack = 2, lambda p: bytes(p[:3])
    else:
        raise ValueError(mode)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw += pack(p)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    _write_png_chunks(path, ihdr, [], raw)


def write_png_indexed(path, width, height, rows):
    """8 bits a pixel with a palette, as the progress strips have."""
    palette = []
    index = {}
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            p = tuple(p[:3])
            if p not in index:
                index[p] = len(palette)
                palette.append(p)
            raw.append(index[p])
    if len(palette) > 256:
        raise ValueError("too many colours for a palette")
    plte = b"".join(bytes(c) for c in palette)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    _write_png_chunks(path, ihdr, [(b"PLTE", plte)], raw)


def _write_png_chunks(path, ihdr, extra, raw):
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr)
    for kind, body in extra:
        data += _chunk(kind, body)
    data += _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


# --------------------------------------------------------------------------
# A small canvas drawn with signed-distance shapes (negative inside).


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


class Canvas:
    def __init__(self, w, h, background=(0, 0, 0, 0)):
        self.w, self.h = w, h
        bg = tuple(background) + ((255,) if len(background) == 3 else ())
        self.px = [[list(map(float, bg)) for _ in range(w)] for _ in range(h)]

    def blend(self, x, y, colour, cover):
        if cover <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        r, g, b = colour[:3]
        a = (colour[3] / 255.0 if len(colour) > 3 else 1.0) * cover
        d = self.px[y][x]
        da = d[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            d[i] = (c * a + d[i] * da * (1 - a)) / oa
        d[3] = oa * 255.0

    def fill(self, sdf, colour, bbox=None):
        """Fills the shape; colour is a tuple or a function of (x, y)."""
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx, cy = x + 0.5, y + 0.5
                cover = clamp(0.5 - sdf(cx, cy))
                if cover > 0:
                    c = colour(cx, cy) if callable(colour) else colour
                    self.blend(x, y, c, cover)

    def rows(self):
        return [[tuple(int(round(clamp(v, 0, 255))) for v in p) for p in row] for row in self.px]


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: max(math.hypot(x - cx, y - cy) - r_out, r_in - math.hypot(x - cx, y - cy))


def rrect(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r

    return d


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = clamp((px * vx + py * vy) / (vx * vx + vy * vy or 1))
        return math.hypot(px - vx * t, py - vy * t) - width / 2

    return d


def polyline(points, width):
    segs = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: min(s(x, y) for s in segs)


def convex(points):
    """A convex polygon, points in either winding."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1] for i in range(n))
    sign = 1 if area > 0 else -1
    edges = []
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        # Outward normal.
        nx, ny = sign * ey / length, -sign * ex / length
        edges.append((ax, ay, nx, ny))
    return lambda x, y: max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def outline(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def vgrad(y0, y1, c0, c1):
    return lambda x, y: mix(c0, c1, clamp((y - y0) / ((y1 - y0) or 1)))


# --------------------------------------------------------------------------
# A 5 x 7 pixel font for the few words the artwork carries.

FONT = {
    "a": ["     ", "     ", " ### ", "    #", " ####", "#   #", " ####"],
    "c": ["     ", "     ", " ### ", "#    ", "#    ", "#   #", " ### "],
    "d": ["    #", "    #", " ## #", "#  ##", "#   #", "#   #", " ####"],
    "e": ["     ", "     ", " ### ", "#   #", "#####", "#    ", " ### "],
    "g": ["     ", "     ", " ####", "#   #", " ####", "    #", " ### "],
    "i": ["  #  ", "     ", " ##  ", "  #  ", "  #  ", "  #  ", " ### "],
    "k": ["#    ", "#    ", "#  # ", "# #  ", "##   ", "# #  ", "#  # "],
    "m": ["     ", "     ", "## # ", "# # #", "# # #", "#   #", "#   #"],
    "n": ["     ", "     ", "# ## ", "##  #", "#   #", "#   #", "#   #"],
    "o": ["     ", "     ", " ### ", "#   #", "#   #", "#   #", " ### "],
    "r": ["     ", "     ", "# ## ", "##  #", "#    ", "#    ", "#    "],
    "s": ["     ", "     ", " ####", "#    ", " ### ", "    #", "#### "],
    "t": [" #   ", " #   ", "#### ", " #   ", " #   ", " #  #", "  ## "],
    "u": ["     ", "     ", "#   #", "#   #", "#   #", "#  ##", " ## #"],
    "v": ["     ", "     ", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "z": ["     ", "     ", "#####", "   # ", "  #  ", " #   ", "#####"],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "2": [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    "&": [" ##  ", "#  # ", "# #  ", " #   ", "# # #", "#  # ", " ## #"],
    "/": ["    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "],
    " ": ["     "] * 7,
}


def text_width(text, scale, spacing=1):
    return len(text) * (5 + spacing) * scale - spacing * scale


def draw_text(canvas, text, x, y, scale, colour, spacing=1):
    """Each font pixel becomes a square of scale pixels, anti-aliased at its edges."""
    for ch in text:
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "#":
                    x0, y0 = x + gx * scale, y + gy * scale
                    canvas.fill(rrect(x0, y0, x0 + scale, y0 + scale), colour,
                                (x0, y0, x0 + scale, y0 + scale))
        x += (5 + spacing) * scale


# --------------------------------------------------------------------------
# Progress strips: 90 x 16, nine frames of 10 pixels.

TRACK_TOP = (189, 189, 189)


def track_ramp(row):
    """Grey vertical ramp: 189 at the top, 221 below it rising to 242, 228 at the bottom."""
    if row == 0:
        return TRACK_TOP
    if row == 15:
        return (228, 228, 228)
    v = round(221 + (242 - 221) * (row - 1) / 13)
    return (v, v, v)


def bar_rows(colour, edge):
    """Colours of the 16 rows of the bar: grey top, dark edge, light-full-light body,
    dark grey and light grey bottom rows. Rows 7 and 8 (mid-height) are the colour itself."""
    light = mix(colour, (255, 255, 255), 0.55)
    rows = [TRACK_TOP, edge]
    for r in range(2, 14):
        # Distance from the middle of the body (rows 7 and 8), 0 there, 1 at rows 2 and 13.
        t = max(0, (7 - r) / 5) if r <= 7 else max(0, (r - 8) / 5)
        rows.append(mix(colour, light, t ** 1.6))
    rows += [(92, 92, 92), (172, 172, 172)]
    return [tuple(int(round(v)) for v in c) for c in rows]


def strip(colour, edge, dark_column=False):
    w, h, e = 90, 16, 10
    body = bar_rows(colour, edge)
    grip = [tuple(int(round(v)) for v in mix(c, (255, 255, 255), 0.45)) for c in body]
    px = [[track_ramp(y) for _ in range(w)] for y in range(h)]
    for x in range(20, 59):
        for y in range(h):
            px[y][x] = body[y]
    # Frame 2, the start cap: a dark edge column down the body.
    for y in range(1, 14):
        px[y][20] = edge
    px[1][20] = mix(TRACK_TOP, edge, 0.5)
    px[1][20] = tuple(int(round(v)) for v in px[1][20])
    # Frame 3, the midpoint piece: three light grip lines.
    for x in (32, 34, 36):
        for y in range(4, 12):
            px[y][x] = grip[y]
    # Frame 4, the tiled body; the blue strip carries a darker column at its right edge.
    if dark_column:
        for y in range(2, 14):
            px[y][49] = tuple(int(round(v)) for v in mix(body[y], edge, 0.6))
    # Frame 5, the end cap: dark edge column, then one column of track (column 59).
    for y in range(1, 14):
        px[y][58] = edge
    px[1][58] = tuple(int(round(v)) for v in mix(TRACK_TOP, edge, 0.5))
    for y in range(h):
        px[y][59] = track_ramp(y)
    for row in px:
        for p in row:
            assert p != (0, 255, 255), "the mask colour must not appear"
    return px


STRIPS = {
    186: ((97, 166, 242), (16, 92, 196), True),
    187: ((97, 242, 100), (0, 177, 35), False),
    188: ((209, 97, 242), (140, 24, 184), False),
    189: ((245, 92, 169), (190, 20, 104), False),
}


# --------------------------------------------------------------------------
# Icons. Each object is drawn in a box (x, y, size) so it can be combined.

INK = (40, 44, 52)
ISO_BLUE = (52, 120, 214)
BIN_AMBER = (236, 150, 28)
CSO_TEAL = (20, 160, 150)
DAX_PURPLE = (132, 72, 200)
ZSO_LIME = (120, 176, 30)
CHD_ROSE = (206, 62, 118)
IML_VIOLET = (176, 80, 210)
GREEN = (46, 170, 70)
RED = (214, 58, 48)
FOLDER = (240, 190, 60)


def draw_disc(c, x, y, s, tint=ISO_BLUE):
    cx, cy, r = x + s / 2, y + s / 2, s / 2 - 0.5
    # Silver face with a soft coloured sheen that turns around the disc.
    def face(px, py):
        ang = math.atan2(py - cy, px - cx)
        sheen = 0.5 + 0.5 * math.cos(2 * ang - 0.8)
        base = mix((198, 206, 218), (248, 250, 252), sheen)
        return mix(base, tint, 0.22 * (1 - sheen))

    c.fill(circle(cx, cy, r), INK, (x, y, x + s, y + s))
    c.fill(circle(cx, cy, r - max(1.0, s / 28)), face, (x, y, x + s, y + s))
    hub = s * 0.2
    c.fill(circle(cx, cy, hub), (150, 158, 170), (x, y, x + s, y + s))
    c.fill(circle(cx, cy, hub - max(0.9, s / 28)), (232, 236, 242), (x, y, x + s, y + s))
    hole = s * 0.08
    _punch(c, circle(cx, cy, hole), (cx - hole - 1, cy - hole - 1, cx + hole + 1, cy + hole + 1))


def _punch(c, sdf, bbox):
    """Makes the shape transparent (the disc's centre hole)."""
    x0, y0, x1, y1 = bbox
    for yy in range(max(0, int(y0)), min(c.h, int(math.ceil(y1)) + 1)):
        for xx in range(max(0, int(x0)), min(c.w, int(math.ceil(x1)) + 1)):
            cover = clamp(0.5 - sdf(xx + 0.5, yy + 0.5))
            c.px[yy][xx][3] *= 1 - cover


def draw_block(c, x, y, s, colour, stripes=True):
    """A raw image: a rounded block of sector rows."""
    r = s * 0.14
    c.fill(rrect(x, y, x + s, y + s, r), mix(colour, INK, 0.55), (x, y, x + s, y + s))
    c.fill(rrect(x + 1, y + 1, x + s - 1, y + s - 1, r - 0.5), vgrad(y, y + s, mix(colour, (255, 255, 255), 0.3), colour),
           (x, y, x + s, y + s))
    if stripes:
        n = 3
        for i in range(n):
            yy = y + s * (0.28 + 0.22 * i)
            c.fill(segment(x + s * 0.25, yy, x + s * 0.75, yy, max(1.2, s * 0.09)), (255, 255, 255, 230),
                   (x, y, x + s, y + s))


def draw_packed(c, x, y, s, colour):
    """A compressed image: a block closed by a zipper down its middle."""
    draw_block(c, x, y, s, colour, stripes=False)
    cx = x + s / 2
    tooth = s * 0.1
    white = (255, 255, 255, 235)
    n = 5
    for i in range(n):
        yy = y + s * 0.12 + i * s * 0.13
        left = i % 2 == 0
        x0 = cx - tooth * 1.6 if left else cx
        c.fill(rrect(x0, yy, x0 + tooth * 1.6, yy + tooth, tooth * 0.3), white, (x, y, x + s, y + s))
    # The pull tab.
    c.fill(rrect(cx - tooth * 1.1, y + s * 0.72, cx + tooth * 1.1, y + s * 0.9, tooth * 0.5), white, (x, y, x + s, y + s))
    c.fill(rrect(cx - tooth * 0.4, y + s * 0.77, cx + tooth * 0.4, y + s * 0.85, 0), colour, (x, y, x + s, y + s))


def draw_doc(c, x, y, s, colour):
    """The IML: a page listing files."""
    w, h = s * 0.78, s
    x0 = x + (s - w) / 2
    fold = s * 0.25
    page = convex([(x0, y), (x0 + w - fold, y), (x0 + w, y + fold), (x0 + w, y + h), (x0, y + h)])
    c.fill(page, INK, (x, y, x + s, y + s))
    inner = convex([(x0 + 1, y + 1), (x0 + w - fold - 0.4, y + 1), (x0 + w - 1, y + fold + 0.4), (x0 + w - 1, y + h - 1),
                    (x0 + 1, y + h - 1)])
    c.fill(inner, (252, 252, 255), (x, y, x + s, y + s))
    c.fill(convex([(x0 + w - fold, y), (x0 + w, y + fold), (x0 + w - fold, y + fold)]), mix(colour, (255, 255, 255), 0.4),
           (x, y, x + s, y + s))
    lw = max(1.2, s * 0.08)
    for i in range(4):
        yy = y + s * (0.38 + 0.16 * i)
        c.fill(segment(x0 + w * 0.2, yy, x0 + w * (0.8 if i % 2 == 0 else 0.62), yy, lw), colour, (x, y, x + s, y + s))


def draw_arrow(c, x0, y0, x1, y1, width, colour, head):
    ang = math.atan2(y1 - y0, x1 - x0)
    bx, by = x1 - math.cos(ang) * head * 0.8, y1 - math.sin(ang) * head * 0.8
    c.fill(segment(x0, y0, bx, by, width), colour)
    left = (x1 - math.cos(ang - 0.6) * head, y1 - math.sin(ang - 0.6) * head)
    right = (x1 - math.cos(ang + 0.6) * head, y1 - math.sin(ang + 0.6) * head)
    c.fill(convex([(x1, y1), left, right]), colour)


def conversion_icon(source, target):
    """Source small at the top left, target large at the bottom right, an arrow between."""
    c = Canvas(32, 32)
    source(c, 1, 1, 17)
    # A white halo separates the target from the source beneath it.
    c.fill(rrect(10, 10, 32, 32, 5), (255, 255, 255, 255), (10, 10, 32, 32))
    target(c, 11, 11, 21)
    # A bent arrow from the source over to the target.
    c.fill(polyline([(20, 4), (27, 4), (27, 6)], 2.4), GREEN)
    c.fill(convex([(23, 5.5), (31, 5.5), (27, 10.5)]), GREEN)
    return c


def disc(c, x, y, s):
    draw_disc(c, x, y, s)


def badge(c, kind):
    cx, cy, r = 24.5, 24.5, 7.0
    c.fill(circle(cx, cy, r + 1.2), (255, 255, 255))
    c.fill(circle(cx, cy, r), GREEN)
    white = (255, 255, 255)
    if kind == "check":
        c.fill(polyline([(cx - 3.6, cy + 0.2), (cx - 1.0, cy + 2.8), (cx + 3.8, cy - 2.8)], 2.2), white)
    else:
        c.fill(segment(cx - 3.8, cy, cx + 3.8, cy, 2.2), white)
        c.fill(segment(cx, cy - 3.8, cx, cy + 3.8, 2.2), white)


def icon_postgap(kind):
    c = Canvas(32, 32)
    draw_disc(c, 0, 0, 27)
    badge(c, kind)
    return c


def icon_browse():
    c = Canvas(32, 32)
    dark = mix(FOLDER, INK, 0.5)
    c.fill(rrect(2, 6, 14, 12, 2), dark)
    c.fill(rrect(2, 8, 28, 27, 2), dark)
    c.fill(rrect(3, 9, 27, 26, 1.5), mix(FOLDER, (255, 255, 255), 0.15))
    # The open front flap.
    c.fill(convex([(7, 13), (31, 13), (27, 27), (2, 27)]), dark)
    c.fill(convex([(8, 14.2), (29.6, 14.2), (26.2, 25.8), (3.6, 25.8)]), vgrad(13, 27, (255, 222, 120), FOLDER))
    return c


def icon_exit():
    c = Canvas(32, 32)
    c.fill(circle(16, 16, 14.5), mix(RED, INK, 0.4))
    c.fill(circle(16, 16, 13.3), vgrad(2, 30, (238, 96, 84), RED))
    white = (255, 255, 255)
    c.fill(segment(10.5, 10.5, 21.5, 21.5, 3.4), white)
    c.fill(segment(21.5, 10.5, 10.5, 21.5, 3.4), white)
    return c


def icon_full_path():
    """A folder tree from its root: the whole path."""
    c = Canvas(32, 32)
    line = mix(INK, (255, 255, 255), 0.25)
    c.fill(polyline([(7, 10), (7, 24), (15, 24)], 2.0), line)
    c.fill(polyline([(7, 16), (15, 16)], 2.0), line)
    small_folder(c, 1, 2, 13)
    small_folder(c, 15, 11, 11)
    small_folder(c, 15, 19, 11)
    return c


def icon_relative_path():
    """A folder reached from where one stands: a curved arrow into it."""
    c = Canvas(32, 32)
    small_folder(c, 12, 13, 19)
    pts = [(4 + 14 * (1 - math.cos(t)) * 0.5 + 0, 22 - 16 * math.sin(t)) for t in [i * math.pi / 12 for i in range(0, 9)]]
    c.fill(polyline(pts, 2.4), ISO_BLUE)
    ex, ey = pts[-1]
    c.fill(convex([(ex + 6.5, ey + 4.5), (ex - 1.0, ey - 2.5), (ex + 0.5, ey + 6.0)]), ISO_BLUE)
    return c


def small_folder(c, x, y, s):
    dark = mix(FOLDER, INK, 0.5)
    h = s * 0.78
    c.fill(rrect(x, y, x + s * 0.45, y + h * 0.3, 1.2), dark, (x, y, x + s, y + s))
    c.fill(rrect(x, y + h * 0.15, x + s, y + h, 1.4), dark, (x, y, x + s, y + s))
    c.fill(rrect(x + 1, y + h * 0.15 + 1, x + s - 1, y + h - 1, 0.8), vgrad(y, y + h, (255, 222, 120), FOLDER),
           (x, y, x + s, y + s))


def icon_app(size):
    """The program: a disc inside a circular arrow that turns clockwise."""
    c = Canvas(size, size)
    k = size / 32.0
    draw_disc(c, 5.6 * k, 5.6 * k, 20.8 * k)
    cx = cy = 16 * k
    r_out, r_in = 13.8 * k, 11.6 * k
    arc = ring(cx, cy, r_out, r_in)
    # The arrow runs from the top round to the right; a quarter is left open at the top right.
    gap = convex([(cx, cy), (cx, -8 * k), (40 * k, -8 * k), (40 * k, 4 * k)])
    c.fill(minus(arc, gap), GREEN)
    # Its head at the top, pointing clockwise (to the right).
    rm = (r_out + r_in) / 2
    tip = (cx + 5.6 * k, cy - rm + 0.5 * k)
    c.fill(convex([(cx - 0.2 * k, cy - rm - 3.6 * k), tip, (cx - 0.2 * k, cy - rm + 3.6 * k)]), GREEN)
    return c


def menu_about():
    c = Canvas(16, 16)
    c.fill(circle(8, 8, 7.5), mix(ISO_BLUE, INK, 0.4))
    c.fill(circle(8, 8, 6.6), vgrad(1, 15, (110, 170, 240), ISO_BLUE))
    white = (255, 255, 255)
    c.fill(circle(8, 4.6, 1.2), white)
    c.fill(segment(8, 7.2, 8, 11.6, 2.0), white)
    return c


def menu_hdd():
    c = Canvas(16, 16)
    c.fill(rrect(0.5, 4.5, 15.5, 13.5, 2), INK)
    c.fill(rrect(1.5, 5.5, 14.5, 12.5, 1.4), vgrad(5, 13, (226, 230, 236), (170, 176, 186)))
    c.fill(segment(3.5, 10, 9.5, 10, 1.4), (120, 126, 136))
    c.fill(circle(12.4, 10, 1.3), GREEN)
    # A half-full gauge above the drive.
    c.fill(rrect(1.5, 1, 14.5, 3.4, 1.1), (150, 156, 166))
    c.fill(rrect(2.2, 1.6, 8.5, 2.8, 0.6), ISO_BLUE)
    return c


ICONS = {
    "iso2iml": lambda: conversion_icon(disc, lambda c, x, y, s: draw_doc(c, x, y, s, IML_VIOLET)),
    "redisc": lambda: conversion_icon(lambda c, x, y, s: draw_doc(c, x, y, s, IML_VIOLET), disc),
    "iso2bin": lambda: conversion_icon(disc, lambda c, x, y, s: draw_block(c, x, y, s, BIN_AMBER)),
    "bin2iso": lambda: conversion_icon(lambda c, x, y, s: draw_block(c, x, y, s, BIN_AMBER), disc),
    "iso2dax": lambda: conversion_icon(disc, lambda c, x, y, s: draw_packed(c, x, y, s, DAX_PURPLE)),
    "dax2iso": lambda: conversion_icon(lambda c, x, y, s: draw_packed(c, x, y, s, DAX_PURPLE), disc),
    "iso2cso": lambda: conversion_icon(disc, lambda c, x, y, s: draw_packed(c, x, y, s, CSO_TEAL)),
    "cso2iso": lambda: conversion_icon(lambda c, x, y, s: draw_packed(c, x, y, s, CSO_TEAL), disc),
    "iso2zso": lambda: conversion_icon(disc, lambda c, x, y, s: draw_packed(c, x, y, s, ZSO_LIME)),
    "zso2iso": lambda: conversion_icon(lambda c, x, y, s: draw_packed(c, x, y, s, ZSO_LIME), disc),
    "iso2chd": lambda: conversion_icon(disc, lambda c, x, y, s: draw_packed(c, x, y, s, CHD_ROSE)),
    "chd2iso": lambda: conversion_icon(lambda c, x, y, s: draw_packed(c, x, y, s, CHD_ROSE), disc),
    "bin2chd": lambda: conversion_icon(lambda c, x, y, s: draw_block(c, x, y, s, BIN_AMBER),
                                       lambda c, x, y, s: draw_packed(c, x, y, s, CHD_ROSE)),
    "chd2bin": lambda: conversion_icon(lambda c, x, y, s: draw_packed(c, x, y, s, CHD_ROSE),
                                       lambda c, x, y, s: draw_block(c, x, y, s, BIN_AMBER)),
    "check_postgap": lambda: icon_postgap("check"),
    "add_postgap": lambda: icon_postgap("plus"),
    "browse": icon_browse,
    "exit": icon_exit,
    "full_path": icon_full_path,
    "relative_path": icon_relative_path,
    "app": lambda: icon_app(32),
}


# --------------------------------------------------------------------------
# Banner: 575 x 330, drawn under the dialog's controls, so all but its title
# band stays pale.


def banner():
    w, h = 575, 330
    top, bottom = (226, 234, 246), (250, 251, 253)

    window = (239, 239, 239)  # the usual dialog face: the banner fades into it at its right and bottom

    def background(x, y):
        t = clamp(y / 90.0)
        base = mix((200, 216, 240), top, t) if y < 90 else mix(top, bottom, clamp((y - 90) / (h - 90)))
        fade = max(clamp((x - (w - 60)) / 60.0), clamp((y - (h - 50)) / 50.0))
        return mix(base, window, fade ** 1.5)

    c = Canvas(w, h, (255, 255, 255))
    c.fill(lambda x, y: -1, background)
    # Faint grooves of a large disc in the right corner.
    for i in range(7):
        r = 60 + i * 22
        c.fill(ring(w - 40, -40, r + 1.2, r), (120, 150, 200, 50), (w - r - 80, 0, w, r))
    title = "zivu redisc"
    draw_text(c, title, 17, 11, 3, (30, 52, 96, 90))
    draw_text(c, title, 16, 10, 3, (34, 78, 150))
    sub = "PS2 & PSP disc images"
    draw_text(c, sub, 16 + text_width(title, 3) + 16, 22, 1.6, (70, 96, 140))
    # A thin rule under the title band.
    c.fill(rrect(12, 36, w - 12, 37.2, 0), (120, 150, 200, 140))
    return c


# --------------------------------------------------------------------------
# The completion chime: three bell-like notes rising, about a second long.


def chime():
    rate = 22050
    length = int(rate * 1.1)
    notes = [(0.00, 783.99), (0.12, 1046.50), (0.24, 1318.51)]
    out = [0.0] * length
    for start, freq in notes:
        s0 = int(start * rate)
        for i in range(s0, length):
            t = (i - s0) / rate
            env = min(1.0, t / 0.004) * math.exp(-t * 4.2)
            v = (math.sin(2 * math.pi * freq * t)
                 + 0.35 * math.sin(2 * math.pi * freq * 2.0 * t) * math.exp(-t * 6)
                 + 0.12 * math.sin(2 * math.pi * freq * 3.01 * t) * math.exp(-t * 9))
            out[i] += env * v
    peak = max(abs(v) for v in out)
    fade = int(rate * 0.05)
    frames = bytearray()
    for i, v in enumerate(out):
        if i >= length - fade:
            v *= (length - i) / fade
        frames += struct.pack("<h", int(round(v / peak * 0.7 * 32767)))
    return rate, bytes(frames)


def write_chime(path):
    rate, frames = chime()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


DESKTOP = """[Desktop Entry]
Type=Application
Name=zivu redisc
Comment=Convert PS2 and PSP disc images
Exec=zivu-redisc
Icon=zivu-redisc
Terminal=false
Categories=Utility;
"""

QRC_HEAD = '<!DOCTYPE RCC>\n<RCC version="1.0">\n'


def main():
    for sub in ("bitmaps", "icons", "sound"):
        os.makedirs(os.path.join(OUT, sub), exist_ok=True)
    files = []
    for number, (colour, edge, dark_column) in STRIPS.items():
        name = "bitmaps/%d.png" % number
        write_png_indexed(os.path.join(OUT, name), 90, 16, strip(colour, edge, dark_column))
        files.append(name)
    b = banner()
    write_png(os.path.join(OUT, "bitmaps/banner.png"), b.w, b.h, b.rows(), "RGB")
    files.append("bitmaps/banner.png")
    for number, make in ((226, menu_about), (229, menu_hdd)):
        c = make()
        name = "bitmaps/%d.png" % number
        write_png(os.path.join(OUT, name), c.w, c.h, c.rows(), "RGBA")
        files.append(name)
    for icon, make in ICONS.items():
        c = make()
        name = "icons/%s.png" % icon
        write_png(os.path.join(OUT, name), c.w, c.h, c.rows(), "RGBA")
        files.append(name)
    write_chime(os.path.join(OUT, "sound/Success.wav"))
    files.append("sound/Success.wav")

    big = icon_app(256)
    write_png(os.path.join(OUT, "zivu-redisc.png"), 256, 256, big.rows(), "RGBA")
    with open(os.path.join(OUT, "zivu-redisc.desktop"), "w") as f:
        f.write(DESKTOP)

    qrc = QRC_HEAD
    for prefix in ("bitmaps", "icons", "sound"):
        qrc += '<qresource prefix="/%s">\n' % prefix
        for name in files:
            if name.startswith(prefix + "/"):
                qrc += '    <file alias="%s">%s</file>\n' % (name.split("/", 1)[1], name)
        qrc += "</qresource>\n"
    qrc += "</RCC>\n"
    with open(os.path.join(OUT, "resources.qrc"), "w") as f:
        f.write(qrc)


if __name__ == "__main__":
    main()
