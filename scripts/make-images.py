#!/usr/bin/env python3
"""Draws every picture under Res/ from simple shapes (no fonts, standard library only).

    scripts/make-images.py            write the pictures into Res/
    scripts/make-images.py --check    fail when a committed picture differs from what is drawn

BMP pictures are uncompressed 24-bit. Where a tool masks a picture, pure white is the transparent
colour, so the shapes never use it; each target state has its own solid centre colour so that a
screenshot can tell the states apart. XPM cursors are transparent ("None") around their shape.
"""
import math
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'Res')

WHITE = (255, 255, 255)
# The see-through pixels of an XPM cursor.
TRANSPARENT = None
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

    def frame(self, x0, y0, x1, y1, colour, width=1):
        """The outline of the rectangle [x0, x1) x [y0, y1), width pixels thick."""
        self.rect(x0, y0, x1, y0 + width, colour)
        self.rect(x0, y1 - width, x1, y1, colour)
        self.rect(x0, y0, x0 + width, y1, colour)
        self.rect(x1 - width, y0, x1, y1, colour)

    def line(self, x0, y0, x1, y1, colour, width=1.0):
        """Pixels whose centres lie within width / 2 of the segment."""
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy
        for y in range(self.height):
            for x in range(self.width):
                t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
                if math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2.0:
                    self.pixels[y][x] = colour

    def polygon(self, points, colour):
        """Pixels whose centres lie inside the polygon (even-odd rule)."""
        for y in range(self.height):
            for x in range(self.width):
                inside = False
                j = len(points) - 1
                for i in range(len(points)):
                    xi, yi = points[i]
                    xj, yj = points[j]
                    if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                        inside = not inside
                    j = i
                if inside:
                    self.pixels[y][x] = colour

    def xpm(self, name):
        """XPM text: one character per colour; TRANSPARENT pixels are "None"."""
        colours = sorted({c for row in self.pixels for c in row if c is not TRANSPARENT})
        if any(c is TRANSPARENT for row in self.pixels for c in row):
            colours.insert(0, TRANSPARENT)
        codes = ' .#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'
        if TRANSPARENT not in colours:
            codes = codes[1:]
        if len(colours) > len(codes):
            raise ValueError('too many colours for a one-character XPM')
        key = {c: codes[i] for i, c in enumerate(colours)}
        lines = ['/* XPM */', 'static const char *%s[] = {' % name,
                 '"%d %d %d 1",' % (self.width, self.height, len(colours))]
        lines += ['"%s c None",' % key[c] if c is TRANSPARENT else
                  '"%s c #%02X%02X%02X",' % (key[c], c[0], c[1], c[2]) for c in colours]
        lines += ['"%s",' % ''.join(key[c] for c in row) for row in self.pixels]
        lines[-1] = lines[-1].rstrip(',')
        lines.append('};')
        return ('\n'.join(lines) + '\n').encode('ascii')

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


# The soft side keys, in the order the pairing window shows them (the digits of the two user keys
# run against that order), and the solid centre colour of each state: 1 waiting, 2 the key to
# touch now, 3 done.
SIDEKEY_STEMS = ['NewPage', 'Save', 'PrePage', 'NextPage', 'Mouse', 'BlackPen', 'RedPen', 'BluePen',
                 'GreenPen', 'Eraser', 'UserDefine2', 'UserDefine1', 'Orient', 'Start']
SIDEKEY_STATES = {1: ((128, 128, 128), (228, 228, 228)),
                  2: ((230, 110, 0), (252, 222, 180)),
                  3: ((20, 150, 60), (200, 236, 206))}
PEN_COLOURS = {'BlackPen': (20, 20, 20), 'RedPen': (210, 30, 30), 'BluePen': (30, 70, 210),
               'GreenPen': (30, 160, 50)}
# The pen-button actions' pictures and the shape each one shows.
PENSET_PICTURES = [('New page.bmp', 'NewPage'), ('Save.bmp', 'Save'), ('Pre page.bmp', 'PrePage'),
                   ('Next page.bmp', 'NextPage'), ('Mouse.bmp', 'Mouse'), ('Pen.bmp', 'BlackPen'),
                   ('Eraser.bmp', 'Eraser'), ('User define1.bmp', 'UserDefine1'),
                   ('User define2.bmp', 'UserDefine2'), ('Orient.bmp', 'Orient'), ('Start.BMP', 'Start')]


def glyph(c, shape, s, ink=OUTLINE):
    """The shape of an action on an s x s canvas, in coordinates relative to its size."""
    def p(fx, fy):
        return (fx * s, fy * s)

    if shape == 'NewPage':
        c.polygon([p(.25, .15), p(.6, .15), p(.75, .3), p(.75, .85), p(.25, .85)], ink)
        c.polygon([p(.3, .2), p(.57, .2), p(.7, .33), p(.7, .8), p(.3, .8)], (250, 250, 250))
        c.line(*p(.6, .15), *p(.6, .3), ink, 1.2)
        c.line(*p(.6, .3), *p(.75, .3), ink, 1.2)
    elif shape == 'Save':
        c.rect(int(.18 * s), int(.18 * s), int(.82 * s), int(.82 * s), (40, 60, 130))
        c.rect(int(.32 * s), int(.18 * s), int(.68 * s), int(.38 * s), (220, 220, 220))
        c.rect(int(.28 * s), int(.62 * s), int(.72 * s), int(.82 * s), (220, 220, 220))
    elif shape in ('PrePage', 'NextPage'):
        pts = [p(.7, .2), p(.7, .8), p(.2, .5)]
        if shape == 'NextPage':
            pts = [(s - x, y) for x, y in pts]
        c.polygon(pts, (40, 90, 170))
    elif shape == 'Mouse':
        c.disk(.5 * s, .55 * s, .32 * s, ink)
        c.disk(.5 * s, .55 * s, .25 * s, (245, 245, 245))
        c.line(*p(.5, .23), *p(.5, .5), ink, 1.2)
        c.line(*p(.5, .23), *p(.5, .05), ink, 1.2)
    elif shape in PEN_COLOURS:
        c.line(*p(.2, .8), *p(.78, .22), ink, .2 * s)
        c.line(*p(.25, .75), *p(.74, .26), PEN_COLOURS[shape], .13 * s)
        c.polygon([p(.12, .88), p(.16, .7), p(.3, .84)], PEN_COLOURS[shape])
    elif shape == 'Eraser':
        c.polygon([p(.15, .6), p(.5, .25), p(.85, .5), p(.5, .85)], (230, 140, 150))
        c.polygon([p(.15, .6), p(.32, .43), p(.67, .68), p(.5, .85)], (90, 110, 180))
    elif shape in ('UserDefine1', 'UserDefine2'):
        c.polygon([p(.5, .08), p(.6, .38), p(.92, .38), p(.66, .57), p(.76, .88), p(.5, .7),
                   p(.24, .88), p(.34, .57), p(.08, .38), p(.4, .38)], (200, 150, 20))
        dots = 1 if shape == 'UserDefine1' else 2
        for k in range(dots):
            c.rect(int(.08 * s) + k * int(.14 * s), int(.82 * s), int(.18 * s) + k * int(.14 * s), int(.92 * s), ink)
    elif shape == 'Orient':
        c.disk(.5 * s, .5 * s, .38 * s, ink, inner=.3 * s)
        c.line(*p(.5, .04), *p(.5, .96), ink, 1.2)
        c.line(*p(.04, .5), *p(.96, .5), ink, 1.2)
    elif shape == 'Start':
        c.rect(int(.12 * s), int(.15 * s), int(.88 * s), int(.65 * s), ink)
        c.rect(int(.16 * s), int(.19 * s), int(.84 * s), int(.61 * s), (250, 250, 250))
        c.line(*p(.5, .65), *p(.3, .92), ink, 1.5)
        c.line(*p(.5, .65), *p(.7, .92), ink, 1.5)
    else:
        raise ValueError(shape)


def sidekey(stem, state):
    """A 35 x 35 soft-key icon: the key's shape on the state's tint, a solid centre in the
    state's colour."""
    centre, tint = SIDEKEY_STATES[state]
    c = Canvas(35, 35, tint)
    glyph(c, stem, 35)
    c.frame(0, 0, 35, 35, OUTLINE)
    if state == 2:
        c.frame(1, 1, 34, 34, centre, 2)
    c.disk(17, 17, 5.5, OUTLINE)
    c.disk(17, 17, 4.5, centre)
    return c


def penset(shape):
    """A 32 x 32 picture of a pen-button action."""
    c = Canvas(32, 32, (238, 242, 248))
    glyph(c, shape, 32)
    return c


def penset_icon():
    """32 x 32 window icon of the pen-button tool: a pen with its two buttons."""
    c = Canvas(32, 32, (30, 80, 150))
    c.line(6, 26, 25, 7, (230, 230, 230), 8)
    c.polygon([(3, 29), (5, 21), (11, 27)], (230, 230, 230))
    c.disk(17, 14, 2.5, (240, 180, 30))
    c.disk(12.5, 18.5, 2.5, (220, 20, 20))
    return c


def sidekey_icon():
    """32 x 32 window icon of the side-key tool: a board with a column of keys."""
    c = Canvas(32, 32, (30, 80, 150))
    c.rect(3, 5, 29, 27, (236, 236, 236))
    for k in range(5):
        c.rect(5, 7 + 4 * k, 9, 10 + 4 * k, SIDEKEY_STATES[3 if k < 2 else (2 if k == 2 else 1)][0])
    c.line(13, 22, 25, 10, (20, 20, 20), 2.2)
    return c


def touch_cursor(kind):
    """A 32 x 32 cursor of a touch class, transparent around it; the hot spot is the top-left
    pixel, so the tip of each shape lies there."""
    c = Canvas(32, 32, TRANSPARENT)
    if kind == 'Pen':
        c.line(9, 9, 26, 26, OUTLINE, 8)
        c.line(9, 9, 26, 26, (210, 30, 30), 5.5)
        c.polygon([(0, 0), (13, 5), (5, 13)], OUTLINE)
        c.polygon([(2.5, 2.5), (11.5, 6), (6, 11.5)], (230, 190, 130))
        c.polygon([(0, 0), (5, 2), (2, 5)], (20, 20, 20))
    elif kind == 'Eraser':
        c.polygon([(0, 0), (12, 2), (26, 16), (16, 26), (2, 12)], OUTLINE)
        c.polygon([(2, 2), (11, 4), (17, 10), (10, 17), (4, 11)], (230, 140, 150))
        c.polygon([(17, 10), (24, 16), (16, 24), (10, 17)], (90, 110, 180))
    elif kind == 'Mouse':
        c.polygon([(0, 0), (0, 23), (6, 18), (10, 27), (14, 25), (10, 16), (17, 16)], OUTLINE)
        c.polygon([(1.5, 3.5), (1.5, 19.5), (6.5, 15.5), (10.5, 24.5), (12, 23.5), (8, 14.5), (13.5, 14.5)],
                  (245, 245, 245))
    else:
        raise ValueError(kind)
    # The hot spot itself belongs to the shape.
    c.put(0, 0, (20, 20, 20) if kind == 'Pen' else OUTLINE)
    return c


def slider_thumb(left):
    """A 10 x 20 slider thumb on the white mask colour: a block over a point. The left thumb's
    point is at its right edge, the right thumb's at its left edge: each marks its value there."""
    c = Canvas(10, 20, WHITE)
    c.rect(0, 0, 10, 13, OUTLINE)
    c.rect(1, 1, 9, 12, (70, 110, 190) if left else (200, 90, 40))
    tip = 9.5 if left else 0.5
    base = 0.5 if left else 9.5
    c.polygon([(base, 12.5), (9.999 if left else 0, 12.5), (tip, 19.999)], OUTLINE)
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
    out['Sidekey.ico'] = sidekey_icon().xpm('Sidekey')
    for stem in SIDEKEY_STEMS:
        for state in SIDEKEY_STATES:
            out['sidekey_res/%s%d.bmp' % (stem, state)] = sidekey(stem, state).bmp()
    # The window icon of both the pen-button and the touch-recognition tool.
    out['GAPanSet.png'] = penset_icon().png()
    for name, shape in PENSET_PICTURES:
        out['penset_res/' + name] = penset(shape).bmp()
    for kind in ('Pen', 'Eraser', 'Mouse'):
        out['driverset_res/%s.xpm' % kind] = touch_cursor(kind).xpm(kind)
    out['driverset_res/Sb1.bmp'] = slider_thumb(True).bmp()
    out['driverset_res/Sb2.bmp'] = slider_thumb(False).bmp()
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
