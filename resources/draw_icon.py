#!/usr/bin/python3
"""Draws the TAVLAN POS icon and writes resources/TavlanPOS.ico.

The artwork is defined here as a few shapes on a unit square (y grows downwards): a teal tile,
a till receipt with a torn edge and printed lines, and an amber coin. Each size is rendered by
supersampling the shapes; small sizes print fewer, bolder receipt lines so they stay legible.
The .ico holds 32-bit images of 256 (PNG), 128, 64, 48, 32 and 16 pixels (DIB), in that order.
Only the standard library is needed:  /usr/bin/python3 resources/draw_icon.py
"""
import math
import struct
import zlib
from pathlib import Path

SIZES = [256, 128, 64, 48, 32, 16]
TEAL = (15, 118, 110)
TEAL_DARK = (10, 84, 78)
PAPER = (255, 255, 255)
INK = (51, 65, 85)
AMBER = (245, 158, 11)
AMBER_DARK = (180, 83, 9)


def rounded_square(x0, y0, x1, y1, r):
    def inside(x, y):
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return x0 <= x <= x1 and y0 <= y <= y1 and dx * dx + dy * dy <= r * r
    return inside


def receipt(x0, y0, x1, y1, teeth):
    """A strip of paper whose bottom edge is torn into `teeth` triangles."""
    depth = (x1 - x0) / teeth * 0.9

    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        phase = ((x - x0) / (x1 - x0) * teeth) % 1.0
        return y <= y1 - depth * abs(2 * phase - 1)
    return inside


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_outer, r_inner):
    return lambda x, y: r_inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r_outer ** 2


def layers(size):
    """The shapes from back to front, each with its colour."""
    small = size <= 32
    # Small sizes get two lines on whole pixels of the 16 and 32 grids, so they stay crisp.
    # Each printed line is (top, height, right end).
    if small:
        lines = [(4 / 16, 1 / 16, 9 / 16), (7 / 16, 1 / 16, 7 / 16)]
    else:
        lines = [(0.26, 0.04, 0.54), (0.36, 0.04, 0.54), (0.46, 0.04, 0.54), (0.56, 0.04, 0.44)]
    shapes = [
        (TEAL_DARK, rounded_square(0.02, 0.02, 0.98, 0.98, 0.2)),
        (TEAL, rounded_square(0.02, 0.02, 0.98, 0.94, 0.2)),
        (PAPER, receipt(0.18, 0.12, 0.62, 0.84, 4 if small else 6)),
    ]
    for top, height, right in lines:
        shapes.append((INK, box(0.25, top, right, top + height)))
    shapes += [
        (AMBER_DARK, disc(0.70, 0.70, 0.23)),
        (AMBER, disc(0.70, 0.70, 0.19)),
        (AMBER_DARK, ring(0.70, 0.70, 0.12, 0.08) if not small else disc(0.70, 0.70, 0.07)),
    ]
    return shapes


def render(size):
    """RGBA rows, top to bottom, with straight (not premultiplied) alpha."""
    samples = 4 if size >= 64 else 8
    shapes = layers(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = None
                    for fill, inside in shapes:
                        if inside(x, y):
                            colour = fill
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            n = samples * samples
            row.append((round(r / a) if a else 0, round(g / a) if a else 0,
                        round(b / a) if a else 0, round(255 * a / n)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit icon bitmap: header, BGRA pixels bottom-up, and an empty AND mask."""
    size = len(rows)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, size * size * 4 + mask_row * size, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    return header + pixels + b"\0" * (mask_row * size)


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + data


def main():
    images = [(size, png(render(size)) if size == 256 else dib(render(size))) for size in SIZES]
    out = Path(__file__).resolve().parent / "TavlanPOS.ico"
    out.write_bytes(ico(images))


if __name__ == "__main__":
    main()
