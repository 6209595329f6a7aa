#!/usr/bin/env python3
"""Draws every picture under Res/ from simple shapes (no fonts, standard library only).

    scripts/make-images.py            write the pictures into Res/
    scripts/make-images.py --check    fail when a committed picture differs from what is drawn

BMP pictures are uncompressed 24-bit. Where a tool masks a picture, pure white is the transparent
colour, so the shapes never use it; each target state has its own solid centre colour so that a
screenshot can tell the states apart.
"""
import math
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'Res')

WHITE = (255, 255, 255)
OUTLINE = (40, 40, 40)
# Solid centre colours of the target marks.
MARK_COLOURS = {'Red': (220, 20, 20), 'Grey': (128, 128, 128), 'Green': (20, 170, 20)}


class Canvas:
    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.pixels = [[background] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[y][x] = colour

    def disk(self, cx, cy, radius, colour, inner=-1.0):
        """Pixels whose centres lie within radius of (cx, cy) and beyond inner."""
        for y in range(self.height):
            for x in range(self.width):
                d = math.hypot(x - cx, y - cy)
                if inner < d <= radius:
                    self.pixels[y][x] = colour

    def bmp(self):
        row_bytes = (self.width * 3 + 3) & ~3
        body = bytearray()
        for y in range(self.height - 1, -1, -1):
            row = bytearray()
            for r, g, b in self.pixels[y]:
                row += bytes((b, g, r))
            row += b'\0' * (row_bytes - len(row))
            body += row
        header = struct.pack('<2sIHHI', b'BM', 54 + len(body), 0, 0, 54)
        info = struct.pack('<IiiHHIIiiII', 40, self.width, self.height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
        return header + info + bytes(body)

    def png(self):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)
            for colour in row:
                raw += bytes(colour)

        def chunk(kind, data):
            return (struct.pack('>I', len(data)) + kind + data +
                    struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))

        ihdr = struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0)
        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) +
                chunk(b'IEND', b''))


def grid_shape(count):
    return {4: (2, 2), 12: (4, 3), 20: (5, 4)}.get(count, (3, 3))


def grid_targets(count, width, height):
    columns, rows = grid_shape(count)
    return [(0.04 * width + c * 0.92 * width / (columns - 1), 0.04 * height + r * 0.92 * height / (rows - 1))
            for c in range(columns) for r in range(rows)]


def mark(colour):
    """A 30 x 30 target mark on the white mask colour: a ring, a crosshair and a solid centre."""
    c = Canvas(30, 30, WHITE)
    c.disk(15, 15, 13.5, OUTLINE, inner=12.0)
    c.disk(15, 15, 12.0, tuple(min(254, v + (255 - v) // 2) for v in colour))
    for d in range(6, 15):
        for x, y in ((15 + d, 15), (15 - d, 15), (15, 15 + d), (15, 15 - d)):
            c.put(x, y, OUTLINE)
    c.disk(15, 15, 5.5, colour)
    return c


def preview(count):
    """About 120 x 90: the layout of count targets on a screen outline."""
    c = Canvas(120, 90, (236, 236, 236))
    c.rect(0, 0, 120, 1, (110, 110, 110))
    c.rect(0, 89, 120, 90, (110, 110, 110))
    c.rect(0, 0, 1, 90, (110, 110, 110))
    c.rect(119, 0, 120, 90, (110, 110, 110))
    for x, y in grid_targets(count, 120, 90):
        c.disk(x, y, 4.5, OUTLINE)
        c.disk(x, y, 3.0, MARK_COLOURS['Red'])
    return c


def logo():
    """488 x 66: a banner of bars and circles."""
    c = Canvas(488, 66, (18, 52, 110))
    for x in range(488):
        shade = (18 + x * 20 // 488, 52 + x * 90 // 488, 110 + x * 40 // 488)
        c.rect(x, 0, x + 1, 66, shade)
    c.disk(33, 33, 24.5, (240, 180, 30))
    c.disk(33, 33, 14.5, (18, 52, 110))
    c.disk(33, 33, 6.5, (240, 180, 30))
    for i, h in enumerate((18, 30, 42, 30, 18)):
        c.rect(80 + i * 16, 33 - h // 2, 90 + i * 16, 33 + h // 2, (230, 230, 230))
    c.rect(170, 58, 470, 61, (240, 180, 30))
    return c


def icon():
    """32 x 32 window icon of the calibration tool: a target."""
    c = Canvas(32, 32, (30, 80, 150))
    c.disk(15.5, 15.5, 13.5, (230, 230, 230))
    c.disk(15.5, 15.5, 9.5, MARK_COLOURS['Red'])
    c.disk(15.5, 15.5, 5.5, (230, 230, 230))
    c.disk(15.5, 15.5, 2.5, MARK_COLOURS['Red'])
    return c


def pictures():
    out = {
        'Orient.png': icon().png(),
        'Logo.bmp': logo().bmp(),
    }
    for count in (4, 9, 12, 20):
        out['orient_res/S%d.bmp' % count] = preview(count).bmp()
    for name, colour in MARK_COLOURS.items():
        out['orient_res/%s.bmp' % name] = mark(colour).bmp()
    return out


def main():
    check = '--check' in sys.argv[1:]
    stale = []
    for name, data in sorted(pictures().items()):
        path = os.path.join(ROOT, name)
        if check:
            try:
                with open(path, 'rb') as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                stale.append(name)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
    if stale:
        print('pictures that differ from what scripts/make-images.py draws: ' + ', '.join(stale))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
