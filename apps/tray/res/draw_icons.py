#!/usr/bin/env python3
"""Draws the tray's two fallback icons (16 by 16, 32-bit with alpha) as .ico files.

online.ico: a green disc with a white play mark; offline.ico: a grey disc with a red bar.
Run it to redraw them: python3 draw_icons.py <output folder>
"""
import struct
import sys
from pathlib import Path

SIZE = 16


def disc(pixel):
    """A disc of radius 7 centred in the square; pixel(x, y) colours the inside."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - 7.5, y - 7.5
            inside = dx * dx + dy * dy <= 7.2 * 7.2
            row.append(pixel(x, y) if inside else (0, 0, 0, 0))
        rows.append(row)
    return rows


def online(x, y):
    # A right-pointing triangle on green.
    if 5 <= x <= 11 and abs(y - 7.5) <= (x - 4) * 0.6 and x - 5 <= 6:
        return (255, 255, 255, 255)
    return (40, 170, 60, 255)


def offline(x, y):
    if 3 <= x <= 12 and 6 <= y <= 9:
        return (210, 40, 40, 255)
    return (150, 150, 150, 255)


def ico(rows):
    """One 32-bit image: BITMAPINFOHEADER, colour rows bottom-up (BGRA), AND mask."""
    pixels = b"".join(
        struct.pack("<BBBB", b, g, r, a) for row in reversed(rows) for (r, g, b, a) in row)
    mask_rows = []
    for row in reversed(rows):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (31 - x)
        mask_rows.append(struct.pack(">I", bits))
    mask = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    out.mkdir(parents=True, exist_ok=True)
    (out / "online.ico").write_bytes(ico(disc(online)))
    (out / "offline.ico").write_bytes(ico(disc(offline)))


if __name__ == "__main__":
    main()
