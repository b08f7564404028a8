#!/usr/bin/env python3
"""Draws the program's icons and toolbar strips and writes them under res/art/.

Every picture is designed on a 16 x 16 grid of units and rendered at each size with
supersampling (anti-aliased edges). Only the standard library is used: the ICO, BMP and
PNG bytes are written here.

    python3 tools/art/make_art.py [--preview DIR]

--preview also writes PNG sheets of everything, enlarged, for looking at the result.
"""
import math
import os
import struct
import sys
import zlib

# Colours (RGB). The envelope is the one the drawn new-mail tray face uses.
ENV_EDGE = (0x4D, 0x2B, 0x00)
ENV_FLAP = (0xFF, 0xE4, 0x8A)
ENV_FLAP_LINE = (0x87, 0x50, 0x00)
ENV_BODY = (0xFF, 0xAD, 0x24)
BLUE = (0x1E, 0x6F, 0xD9)
BLUE_DARK = (0x10, 0x46, 0x96)
GREEN = (0x2E, 0x9E, 0x44)
GREEN_DARK = (0x1B, 0x6B, 0x2C)
RED = (0xD6, 0x30, 0x31)
RED_DARK = (0x8E, 0x1B, 0x1B)
WHITE = (0xFF, 0xFF, 0xFF)
PAPER_EDGE = (0x5A, 0x62, 0x70)
PAPER_FOLD = (0xD5, 0xDB, 0xE3)
GREY = (0x8A, 0x93, 0xA0)
GREY_LIGHT = (0xE4, 0xE8, 0xEE)
GREY_DARK = (0x3C, 0x43, 0x4E)
PENCIL = (0xF2, 0xB7, 0x05)
PENCIL_TIP = (0xF3, 0xD9, 0xA6)
ERASER = (0xF0, 0x8C, 0xA8)
ERASER_BAND = (0x6C, 0x8E, 0xBF)
BOX = (0xC8, 0x95, 0x5A)
BOX_DARK = (0x7A, 0x52, 0x30)
BOX_LIGHT = (0xE3, 0xBD, 0x8A)
PURPLE = (0x7B, 0x3F, 0xD0)
PURPLE_DARK = (0x4A, 0x1F, 0x8A)
MAGENTA = (0xFF, 0x00, 0xFF)


# ---------------------------------------------------------------------------- shapes
# Each shape answers whether a point (in units) lies inside, and its bounding box.

class Shape:
    def __init__(self, box, inside):
        self.box = box
        self.inside = inside


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        result = False
        n = len(points)
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return Shape((min(xs), min(ys), max(xs), max(ys)), inside)


def rect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        if r <= 0:
            return True
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return Shape((x0, y0, x1, y1), inside)


def circle(cx, cy, r):
    return Shape((cx - r, cy - r, cx + r, cy + r),
                 lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def line(x0, y0, x1, y1, w):
    """A stroke with round ends."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy or 1e-9
    h = w / 2

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= h * h

    return Shape((min(x0, x1) - h, min(y0, y1) - h, max(x0, x1) + h, max(y0, y1) + h), inside)


def arc(cx, cy, r, w, start, end):
    """A ring stroke from angle start to end (degrees, clockwise on screen from 3 o'clock)."""
    h = w / 2

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > h:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        s, e = start % 360, end % 360
        return s <= a <= e if s <= e else (a >= s or a <= e)

    return Shape((cx - r - h, cy - r - h, cx + r + h, cy + r + h), inside)


def union(*shapes):
    box = (min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
           max(s.box[2] for s in shapes), max(s.box[3] for s in shapes))
    return Shape(box, lambda x, y: any(s.inside(x, y) for s in shapes))


def minus(a, b):
    return Shape(a.box, lambda x, y: a.inside(x, y) and not b.inside(x, y))


def arrow_head(tip_x, tip_y, angle, size):
    """A filled triangle pointing along angle (degrees) with its tip at the point."""
    a = math.radians(angle)
    back_x, back_y = tip_x - size * math.cos(a), tip_y - size * math.sin(a)
    px, py = -math.sin(a) * size * 0.62, math.cos(a) * size * 0.62
    return polygon([(tip_x, tip_y), (back_x + px, back_y + py), (back_x - px, back_y - py)])


# ------------------------------------------------------------------------- canvas

class Picture:
    """A list of (shape, colour) painted in order."""

    def __init__(self):
        self.layers = []

    def add(self, shape, colour, alpha=1.0):
        self.layers.append((shape, colour, alpha))
        return self


def render(picture, size, samples=None):
    """Returns rows of (r, g, b, a) straight-alpha tuples, top-down."""
    if samples is None:
        samples = 4 if size <= 64 else 3
    scale = size / 16.0
    n = samples * samples
    offsets = [((i + 0.5) / samples, (j + 0.5) / samples)
               for j in range(samples) for i in range(samples)]
    # Premultiplied accumulation.
    acc = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    for shape, colour, alpha in picture.layers:
        x0, y0, x1, y1 = shape.box
        px0 = max(0, int(math.floor(x0 * scale)))
        py0 = max(0, int(math.floor(y0 * scale)))
        px1 = min(size - 1, int(math.ceil(x1 * scale)))
        py1 = min(size - 1, int(math.ceil(y1 * scale)))
        inside = shape.inside
        r, g, b = (c / 255.0 for c in colour)
        for py in range(py0, py1 + 1):
            for px in range(px0, px1 + 1):
                hits = 0
                for ox, oy in offsets:
                    if inside((px + ox) / scale, (py + oy) / scale):
                        hits += 1
                if not hits:
                    continue
                cov = alpha * hits / n
                cell = acc[py * size + px]
                keep = 1.0 - cov
                cell[0] = r * cov + cell[0] * keep
                cell[1] = g * cov + cell[1] * keep
                cell[2] = b * cov + cell[2] * keep
                cell[3] = cov + cell[3] * keep
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            pr, pg, pb, pa = acc[y * size + x]
            if pa <= 1.0 / 255:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(min(1, pr / pa) * 255), round(min(1, pg / pa) * 255),
                            round(min(1, pb / pa) * 255), round(pa * 255)))
        rows.append(row)
    return rows


# ------------------------------------------------------------------------ motifs
# Outline width in units: one pixel at 16 px, a little finer in units at larger sizes.

def outline_width(size):
    return {16: 1.0, 20: 1.0, 24: 0.9, 32: 0.8, 40: 0.75, 48: 0.7, 64: 0.6}.get(size, 0.5)


def envelope(p, ol, x0, y0, x1, y1, open_flap=False):
    p.add(rect(x0, y0, x1, y1, 0.6 * ol), ENV_EDGE)
    p.add(rect(x0 + ol, y0 + ol, x1 - ol, y1 - ol), ENV_BODY)
    cx = (x0 + x1) / 2
    if open_flap:
        # The flap stands open above the body; a letter shows inside.
        p.add(polygon([(x0, y0 + 0.3), (x1, y0 + 0.3), (cx, y0 - (y1 - y0) * 0.5)]), ENV_EDGE)
        p.add(polygon([(x0 + 1.6 * ol, y0 + 0.3 - 0.35 * ol), (x1 - 1.6 * ol, y0 + 0.3 - 0.35 * ol),
                       (cx, y0 - (y1 - y0) * 0.5 + 1.3 * ol)]), ENV_FLAP)
        p.add(rect(x0 + 2.2, y0 - 1.2, x1 - 2.2, y1 - ol - 1.5), ENV_EDGE)
        p.add(rect(x0 + 2.2 + ol, y0 - 1.2 + ol, x1 - 2.2 - ol, y1 - ol - 1.5), WHITE)
        for k in range(2):
            yy = y0 + 0.9 + k * 1.9
            p.add(line(x0 + 3.8, yy, x1 - 3.8, yy, 0.7 * ol), GREY)
        # The front of the body, folded from both lower corners.
        p.add(polygon([(x0 + ol, y0 + 2.0), (cx, y0 + (y1 - y0) * 0.62), (x1 - ol, y0 + 2.0),
                       (x1 - ol, y1 - ol), (x0 + ol, y1 - ol)]), ENV_BODY)
        p.add(line(x0 + ol, y0 + 2.0, cx, y0 + (y1 - y0) * 0.62, 0.8 * ol), ENV_FLAP_LINE)
        p.add(line(x1 - ol, y0 + 2.0, cx, y0 + (y1 - y0) * 0.62, 0.8 * ol), ENV_FLAP_LINE)
        return
    tip = y0 + (y1 - y0) * 0.58
    p.add(polygon([(x0 + ol, y0 + ol), (x1 - ol, y0 + ol), (cx, tip)]), ENV_FLAP)
    p.add(line(x0 + ol * 1.2, y0 + ol * 1.2, cx, tip, 0.8 * ol), ENV_FLAP_LINE)
    p.add(line(x1 - ol * 1.2, y0 + ol * 1.2, cx, tip, 0.8 * ol), ENV_FLAP_LINE)


def badge(p, ol, cx, cy, r, fill, edge):
    p.add(circle(cx, cy, r + 0.1), WHITE)
    p.add(circle(cx, cy, r - 0.4 * ol), edge)
    p.add(circle(cx, cy, r - 1.2 * ol), fill)


def down_arrow(p, ol, cx, top, bottom, half_width, colour, edge):
    """A thick arrow pointing down with a dark rim."""
    shaft = half_width * 0.45
    head = bottom - half_width * 1.05
    pts = [(cx - shaft, top), (cx + shaft, top), (cx + shaft, head), (cx + half_width, head),
           (cx, bottom), (cx - half_width, head), (cx - shaft, head)]
    p.add(polygon(grow(pts, 0.75 * ol)), edge)
    p.add(polygon(pts), colour)


def grow(points, d):
    """The polygon pushed outwards by d (vertices moved along their bisectors)."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1]
               for i in range(n))
    sign = 1 if area > 0 else -1
    out = []
    for i in range(n):
        ax, ay = points[i - 1]
        bx, by = points[i]
        cx, cy = points[(i + 1) % n]
        n1 = normal(ax, ay, bx, by, sign)
        n2 = normal(bx, by, cx, cy, sign)
        mx, my = n1[0] + n2[0], n1[1] + n2[1]
        length = math.hypot(mx, my) or 1
        mx, my = mx / length, my / length
        cos_half = max(0.35, mx * n1[0] + my * n1[1])
        out.append((bx + mx * d / cos_half, by + my * d / cos_half))
    return out


def normal(ax, ay, bx, by, sign):
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy) or 1
    return (-dy / length * -sign, dx / length * -sign)


def ring_arrow(p, cx, cy, r, w, start, end, head, colour, edge=None, edge_w=0.0,
               clockwise=True):
    """A ring stroke from start to end (degrees, y down) with an arrow head at its end."""
    e = math.radians(end)
    tx, ty = (-math.sin(e), math.cos(e)) if clockwise else (math.sin(e), -math.cos(e))
    px, py = cx + r * math.cos(e), cy + r * math.sin(e)
    direction = math.degrees(math.atan2(ty, tx))
    lo, hi = (start, end) if clockwise else (end, start)
    layers = [(edge, edge_w)] if edge else []
    layers.append((colour, 0.0))
    for c, grow_by in layers:
        p.add(arc(cx, cy, r, w + grow_by, lo - (2 if clockwise else 0), hi + (0 if clockwise else 2)), c)
        tip_x, tip_y = px + tx * head * 0.62, py + ty * head * 0.62
        p.add(arrow_head(tip_x + tx * grow_by * 0.8, tip_y + ty * grow_by * 0.8, direction,
                         head + grow_by * 1.6), c)


def cycle_arrow(p, ol, cx, cy, r, colour, edge):
    """A ring arrow turning clockwise, with a dark rim so that it reads over anything."""
    ring_arrow(p, cx, cy, r, 1.6, 75, 330, 3.4, colour, edge, 1.1 * ol)


def play_triangle(p, cx, cy, s, colour):
    p.add(polygon([(cx - s * 0.45, cy - s * 0.6), (cx + s * 0.62, cy), (cx - s * 0.45, cy + s * 0.6)]),
          colour)


def sheet(p, ol, x0, y0, x1, y1, fold=3.0):
    pts = [(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)]
    p.add(polygon(pts), PAPER_EDGE)
    inner = [(x0 + ol, y0 + ol), (x1 - fold - 0.4 * ol, y0 + ol), (x1 - ol, y0 + fold + 0.4 * ol),
             (x1 - ol, y1 - ol), (x0 + ol, y1 - ol)]
    p.add(polygon(inner), WHITE)
    p.add(polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)]), PAPER_EDGE)
    p.add(polygon([(x1 - fold + ol, y0 + 1.4 * ol), (x1 - fold + ol, y0 + fold - ol * 0.7),
                   (x1 - 1.4 * ol, y0 + fold - ol * 0.7)]), PAPER_FOLD)


# ------------------------------------------------------------------- the pictures

def app_icon(size, face="normal"):
    """Icon 103 (window, tray normal face), 162 (busy face) and 101 (push balloons)."""
    ol = outline_width(size)
    p = Picture()
    envelope(p, ol, 0.0, 2.0, 16.0, 14.0)
    if face == "normal":
        badge(p, ol, 11.4, 11.4, 4.4, BLUE, BLUE_DARK)
        p.add(rect(9.0, 10.75, 14.0, 12.25), WHITE)
        p.add(rect(10.75, 9.0, 12.25, 14.0), WHITE)
    elif face == "push":
        # The server calls at once: a flash.
        badge(p, ol, 11.4, 11.4, 4.4, PURPLE, PURPLE_DARK)
        p.add(polygon([(12.6, 8.1), (9.4, 12.0), (11.2, 12.0), (10.2, 14.8), (13.5, 10.7),
                       (11.7, 10.7)]), WHITE)
    else:
        badge(p, ol, 11.4, 11.4, 4.4, GREEN, GREEN_DARK)
        ring_arrow(p, 11.4, 11.2, 2.05, 1.2, 95, 340, 2.4, WHITE)
    return p


def tb_check(ol):
    p = Picture()
    envelope(p, ol, 0.0, 7.0, 16.0, 16.0)
    down_arrow(p, ol, 8.0, 0.5, 9.8, 4.0, BLUE, BLUE_DARK)
    return p


def tb_cyclic_check(ol):
    p = Picture()
    envelope(p, ol, 0.0, 8.0, 12.0, 16.0)
    cycle_arrow(p, ol, 10.6, 5.4, 3.8, BLUE, BLUE_DARK)
    return p


def tb_execute(ol):
    p = Picture()
    envelope(p, ol, 0.0, 2.0, 14.0, 12.0)
    badge(p, ol, 11.3, 11.3, 4.6, GREEN, GREEN_DARK)
    play_triangle(p, 11.8, 11.3, 4.6, WHITE)
    return p


def tb_cyclic_execute(ol):
    p = Picture()
    envelope(p, ol, 0.0, 8.0, 12.0, 16.0)
    cycle_arrow(p, ol, 10.6, 5.4, 3.8, GREEN, GREEN_DARK)
    play_triangle(p, 10.9, 5.4, 3.2, GREEN_DARK)
    return p


def tb_stop(ol):
    p = Picture()
    k = 4.6
    octagon = [(8 - k / 2 - 0.1, 0.7), (8 + k / 2 + 0.1, 0.7), (15.3, 8 - k / 2 - 0.1),
               (15.3, 8 + k / 2 + 0.1), (8 + k / 2 + 0.1, 15.3), (8 - k / 2 - 0.1, 15.3),
               (0.7, 8 + k / 2 + 0.1), (0.7, 8 - k / 2 - 0.1)]
    p.add(polygon(octagon), RED_DARK)
    p.add(polygon(grow(octagon, -ol)), RED)
    p.add(line(5.3, 5.3, 10.7, 10.7, 2.2), WHITE)
    p.add(line(10.7, 5.3, 5.3, 10.7, 2.2), WHITE)
    return p


def tb_new_message(ol):
    p = Picture()
    sheet(p, ol, 1.5, 0.5, 12.5, 15.5)
    for k in range(4):
        y = 5.0 + k * 2.3
        p.add(line(3.8, y, 9.8 - (3 if k == 3 else 0), y, 0.75 * ol + 0.15), GREY)
    # A pencil lying across the lower right corner.
    a = math.radians(-45)
    ux, uy = math.cos(a), math.sin(a)
    vx, vy = -uy, ux
    tip = (7.4, 14.6)
    length, half = 10.5, 1.55

    def at(s, t):
        return (tip[0] + ux * s + vx * t, tip[1] + uy * s + vy * t)

    body = [at(2.6, -half), at(length, -half), at(length, half), at(2.6, half)]
    p.add(polygon(grow(body + [at(0, 0)], 0.7 * ol)), GREY_DARK)
    p.add(polygon(body), PENCIL)
    p.add(polygon([at(length - 1.6, -half), at(length, -half), at(length, half),
                   at(length - 1.6, half)]), ERASER)
    p.add(polygon([at(0, 0), at(2.6, -half), at(2.6, half)]), PENCIL_TIP)
    p.add(polygon([at(0, 0), at(1.0, -half * 0.38), at(1.0, half * 0.38)]), GREY_DARK)
    p.add(line(*at(2.8, 0), *at(length - 1.8, 0), 0.45 * ol), (0xC8, 0x8F, 0x00))
    return p


def tb_reply(ol):
    p = Picture()
    envelope(p, ol, 3.0, 8.0, 16.0, 16.0)
    # An arrow back to the left whose tail bends down: the answer goes back to the sender.
    shaft = 1.9
    for colour, g in ((BLUE_DARK, 1.0 * ol), (BLUE, 0.0)):
        p.add(arc(9.0, 9.2, 4.2, shaft + g, 268, 360), colour)
        p.add(arc(9.0, 9.2, 4.2, shaft + g, 0, 8), colour)
        p.add(rect(4.2 - g / 2, 5.0 - shaft / 2 - g / 2, 9.3, 5.0 + shaft / 2 + g / 2), colour)
        p.add(arrow_head(0.6 - g * 0.5, 5.0, 180, 4.6 + g * 1.6), colour)
    return p


def tb_receive_mark(ol):
    p = Picture()
    badge(p, ol, 8.0, 8.0, 7.4, BLUE, BLUE_DARK)
    down_arrow(p, 0, 8.0, 3.4, 12.9, 3.7, WHITE, WHITE)
    return p


def tb_delete_mark(ol):
    p = Picture()
    # A waste bin: lid with handle, body narrowing downwards, ribs.
    p.add(rect(5.6, 0.5, 10.4, 3.0, 0.8), GREY_DARK)
    p.add(rect(5.6 + ol, 0.5 + ol, 10.4 - ol, 3.2), WHITE)
    p.add(rect(1.5, 2.2, 14.5, 4.8, 0.7), GREY_DARK)
    p.add(rect(1.5 + ol, 2.2 + ol, 14.5 - ol, 4.8 - ol), GREY_LIGHT)
    body = [(2.6, 4.2), (13.4, 4.2), (12.3, 15.5), (3.7, 15.5)]
    p.add(polygon(body), GREY_DARK)
    p.add(polygon(grow(body, -ol)), GREY_LIGHT)
    for x0, x1 in ((5.4, 5.9), (8.0, 8.0), (10.6, 10.1)):
        p.add(line(x0, 6.6, x1, 13.4, 1.1), GREY)
    # The delete mark itself.
    p.add(circle(11.6, 11.7, 4.3), WHITE)
    p.add(circle(11.6, 11.7, 3.7), RED)
    p.add(line(10.0, 10.1, 13.2, 13.3, 1.35), WHITE)
    p.add(line(13.2, 10.1, 10.0, 13.3, 1.35), WHITE)
    return p


def tb_unmark(ol):
    p = Picture()
    a = math.radians(-40)
    ux, uy = math.cos(a), math.sin(a)
    vx, vy = -uy, ux
    o = (2.6, 11.6)

    def at(s, t):
        return (o[0] + ux * s + vx * t, o[1] + uy * s + vy * t)

    block = [at(0, -3.0), at(12.2, -3.0), at(12.2, 3.0), at(0, 3.0)]
    p.add(polygon(grow(block, 0.2)), GREY_DARK)
    p.add(polygon(grow(block, -ol + 0.2)), ERASER)
    p.add(polygon([at(0.0 + ol - 0.2, -3.0 + ol - 0.2), at(5.2, -3.0 + ol - 0.2),
                   at(5.2, 3.0 - ol + 0.2), at(0.0 + ol - 0.2, 3.0 - ol + 0.2)]), ERASER_BAND)
    p.add(line(*at(5.2, -3.0), *at(5.2, 3.0), 0.7 * ol), GREY_DARK)
    # What it rubbed out: a short trail under it.
    p.add(line(1.2, 15.2, 8.6, 15.2, 0.9), GREY)
    return p


def tb_select_all(ol):
    p = Picture()
    p.add(rect(1.0, 1.0, 15.0, 15.0), WHITE)
    step = 2.0
    dash = 1.2
    w = 0.9 * ol
    x = 1.0
    while x < 15.0:
        p.add(rect(x, 1.0, min(x + dash, 15.0), 1.0 + w), GREY_DARK)
        p.add(rect(x, 15.0 - w, min(x + dash, 15.0), 15.0), GREY_DARK)
        x += step
    y = 1.0
    while y < 15.0:
        p.add(rect(1.0, y, 1.0 + w, min(y + dash, 15.0)), GREY_DARK)
        p.add(rect(15.0 - w, y, 15.0, min(y + dash, 15.0)), GREY_DARK)
        y += step
    for k in range(3):
        y = 3.6 + k * 3.3
        p.add(rect(3.4, y, 12.6, y + 2.3, 0.3), BLUE)
        p.add(line(4.8, y + 1.15, 10.2 - (2.5 if k == 2 else 0), y + 1.15, 0.7), WHITE)
    return p


def tb_mark_read(ol):
    p = Picture()
    envelope(p, ol, 0.0, 8.0, 16.0, 16.0, open_flap=True)
    return p


def tb_copy_to_save_box(ol):
    p = Picture()
    # A letter going into a storage box, with the copy's plus.
    sheet(p, ol, 2.8, 0.5, 11.2, 10.0, fold=2.4)
    for k in range(2):
        y = 4.0 + k * 2.1
        p.add(line(4.6, y, 8.8, y, 0.7 * ol + 0.1), GREY)
    p.add(polygon([(0.5, 7.0), (15.5, 7.0), (14.5, 9.2), (1.5, 9.2)]), BOX_DARK)
    p.add(rect(1.0, 8.4, 15.0, 15.5, 0.5), BOX_DARK)
    p.add(rect(1.0 + ol, 8.4 + ol, 15.0 - ol, 15.5 - ol), BOX)
    p.add(rect(1.0 + ol, 8.4 + ol, 15.0 - ol, 9.6), BOX_LIGHT)
    p.add(rect(5.6, 11.0, 10.4, 12.7, 0.8), BOX_DARK)
    p.add(circle(12.6, 3.6, 3.3), WHITE)
    p.add(circle(12.6, 3.6, 2.8), GREEN)
    p.add(rect(10.9, 3.0, 14.3, 4.2), WHITE)
    p.add(rect(12.0, 1.9, 13.2, 5.3), WHITE)
    return p


# ------------------------------------------------------------------ list icons
# The mail list's row icons by mark, its new-mail overlay and the attachment state image.

def list_none(ol):
    """Icon 109: an item without mark (header only, or outgoing and unmarked)."""
    p = Picture()
    p.add(rect(1.0, 3.5, 15.0, 12.5, 0.5), GREY)
    p.add(rect(1.0 + ol, 3.5 + ol, 15.0 - ol, 12.5 - ol), GREY_LIGHT)
    p.add(line(1.0 + ol, 3.5 + ol, 8.0, 8.6, 0.8 * ol), GREY)
    p.add(line(15.0 - ol, 3.5 + ol, 8.0, 8.6, 0.8 * ol), GREY)
    return p


def list_send_mark(ol):
    """Icon 130: marked for sending: an envelope with an arrow going up and out."""
    p = Picture()
    envelope(p, ol, 0.0, 6.0, 12.5, 15.5)
    pts = [(12.0, 0.6), (15.6, 4.6), (13.4, 4.6), (13.4, 9.5), (10.6, 9.5), (10.6, 4.6),
           (8.4, 4.6)]
    p.add(polygon(grow(pts, 0.75 * ol)), GREEN_DARK)
    p.add(polygon(pts), GREEN)
    return p


def list_new_overlay(ol):
    """Icon 121: the new-mail overlay, a small star in the lower left corner."""
    p = Picture()
    cx, cy, outer, inner = 4.2, 11.8, 4.0, 1.7
    pts = []
    for k in range(10):
        r = outer if k % 2 == 0 else inner
        a = math.radians(-90 + k * 36)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    p.add(polygon(grow(pts, 0.7 * ol)), RED_DARK)
    p.add(polygon(pts), (0xFF, 0xD2, 0x1F))
    return p


def list_paperclip(ol):
    """Icon 168: the attachment state image, a paperclip."""
    p = Picture()
    w = max(1.1, 1.3 * ol)
    p.add(arc(8.0, 4.6, 3.0, w, 180, 360), GREY_DARK)
    p.add(line(5.0, 4.6, 5.0, 11.6, w), GREY_DARK)
    p.add(line(11.0, 4.6, 11.0, 12.0, w), GREY_DARK)
    p.add(arc(8.5, 12.0, 2.5, w, 0, 180), GREY_DARK)
    p.add(line(6.0, 12.0, 6.0, 6.0, w), GREY_DARK)
    p.add(arc(7.5, 6.0, 1.5, w, 180, 360), GREY_DARK)
    p.add(line(9.0, 6.0, 9.0, 11.0, w), GREY_DARK)
    return p


# ------------------------------------------------------------- composer toolbar

def tb_send_now(ol):
    """40032: the letter leaves at once: an envelope with a green arrow going out."""
    p = Picture()
    envelope(p, ol, 0.0, 5.0, 11.5, 14.0)
    pts = [(15.7, 7.6), (10.9, 2.8), (10.9, 5.6), (6.2, 5.6), (6.2, 9.6), (10.9, 9.6),
           (10.9, 12.4)]
    p.add(polygon(grow(pts, 0.75 * ol)), GREEN_DARK)
    p.add(polygon(pts), GREEN)
    return p


def tb_store_in_send_box(ol):
    """40033: the letter goes into the send box to wait."""
    p = Picture()
    p.add(polygon([(0.5, 7.0), (15.5, 7.0), (14.5, 9.2), (1.5, 9.2)]), BOX_DARK)
    envelope(p, ol, 3.0, 0.8, 13.0, 8.6)
    p.add(rect(1.0, 8.4, 15.0, 15.5, 0.5), BOX_DARK)
    p.add(rect(1.0 + ol, 8.4 + ol, 15.0 - ol, 15.5 - ol), BOX)
    p.add(rect(1.0 + ol, 8.4 + ol, 15.0 - ol, 9.6), BOX_LIGHT)
    p.add(rect(5.6, 11.0, 10.4, 12.7, 0.8), BOX_DARK)
    return p


def tb_send_info(ol):
    """40034: recipients and sending settings: an address sheet with a person on it."""
    p = Picture()
    sheet(p, ol, 0.5, 0.5, 12.0, 15.5)
    for k in range(4):
        y = 4.2 + k * 2.3
        p.add(line(2.6, y, 9.4 - (2.5 if k == 3 else 0), y, 0.75 * ol + 0.15), GREY)
    badge(p, ol, 11.4, 11.4, 4.4, BLUE, BLUE_DARK)
    p.add(circle(11.4, 9.9, 1.35), WHITE)
    p.add(polygon([(8.9, 14.0), (9.5, 12.2), (10.5, 11.6), (12.3, 11.6), (13.3, 12.2), (13.9, 14.0)]),
          WHITE)
    return p


def side_arrow(p, ol, cy, tail, tip, half_width, colour, edge):
    """A thick horizontal arrow from tail to tip (either direction) with a dark rim."""
    d = 1 if tip > tail else -1
    shaft = half_width * 0.45
    head = tip - d * half_width * 1.05
    pts = [(tail, cy - shaft), (head, cy - shaft), (head, cy - half_width), (tip, cy),
           (head, cy + half_width), (head, cy + shaft), (tail, cy + shaft)]
    p.add(polygon(grow(pts, 0.75 * ol)), edge)
    p.add(polygon(pts), colour)


def tb_previous(ol):
    p = Picture()
    side_arrow(p, ol, 8.0, 14.6, 1.4, 5.4, BLUE, BLUE_DARK)
    return p


def tb_next(ol):
    p = Picture()
    side_arrow(p, ol, 8.0, 1.4, 14.6, 5.4, BLUE, BLUE_DARK)
    return p


def tb_next_unread(ol):
    p = Picture()
    envelope(p, ol, 0.5, 6.5, 11.5, 14.5)
    side_arrow(p, ol, 5.0, 7.0, 15.5, 3.8, GREEN, GREEN_DARK)
    return p


def tb_reply_all(ol):
    p = tb_reply(ol)
    # A second head behind the first: the answer goes to everybody.
    for colour, g in ((BLUE_DARK, 1.0 * ol), (BLUE, 0.0)):
        p.add(arrow_head(3.6 - g * 0.5, 5.0, 180, 4.6 + g * 1.6), colour)
    return p


# Viewer toolbar images in strip order; the mark commands use the main window's images.
VIEWER_TOOLBAR = [
    (tb_previous, 40015),           # 前のメール
    (tb_next, 40013),               # 次のメール
    (tb_next_unread, 40014),        # 次の未開封メール
    (tb_reply, 40028),              # 返信
    (tb_reply_all, 40068),          # 全員に返信
    (tb_receive_mark, 40006),       # 受信用にマーク
    (tb_delete_mark, 40007),        # 削除用にマーク
]


# Composer toolbar images in strip order, each beside its command.
COMPOSER_TOOLBAR = [
    (tb_send_now, 40032),           # 直ちに送信
    (tb_store_in_send_box, 40033),  # 送信箱に保存
    (tb_send_info, 40034),          # 送信情報
]


# Toolbar images in strip order; the command each button runs is beside it.
TOOLBAR = [
    (tb_check, 40001),              # 新着チェック
    (tb_cyclic_check, 40050),       # 巡回チェック
    (tb_execute, 40008),            # マークを実行
    (tb_cyclic_execute, 40075),     # 巡回実行
    (tb_stop, 40016),               # 中止
    (tb_new_message, 40031),        # メッセージの作成
    (tb_reply, 40028),              # 返信
    (tb_receive_mark, 40006),       # 受信用にマーク
    (tb_delete_mark, 40007),        # 削除用にマーク
    (tb_unmark, 40009),             # マーク解除
    (tb_select_all, 40010),         # すべて選択
    (tb_mark_read, 40071),          # 開封済みにする
    (tb_copy_to_save_box, 40025),   # 保存箱へコピー
]


# ------------------------------------------------------------------------ files

def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, body):
        data = kind + body
        return struct.pack(">I", len(body)) + data + struct.pack(">I", zlib.crc32(data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def dib_bytes(rows, for_icon):
    """A 32-bit bottom-up DIB; icons add the AND mask and state a doubled height."""
    height, width = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2 if for_icon else height, 1, 32, 0,
                         0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            if a == 0 and not for_icon:
                r, g, b = MAGENTA  # for loaders that take the top-left colour as the mask
            pixels += bytes((b, g, r, a))
    if not for_icon:
        return header + bytes(pixels)
    mask = bytearray()
    stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        line_bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line_bits[x // 8] |= 0x80 >> (x % 8)
        mask += line_bits
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(images):
    """images: list of rows, one per size; 256-pixel images are stored as PNG."""
    entries = []
    datas = []
    for rows in images:
        size = len(rows)
        data = png_bytes(rows) if size >= 256 else dib_bytes(rows, True)
        datas.append(data)
        entries.append(size)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(entries, datas):
        s = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(datas)


def bmp_file_bytes(rows):
    dib = dib_bytes(rows, False)
    return b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 14 + 40) + dib


def strip(size, table=None):
    images = [render(make(outline_width(size)), size) for make, _ in (table or TOOLBAR)]
    rows = []
    for y in range(size):
        row = []
        for image in images:
            row += image[y]
        rows.append(row)
    return rows


def preview_sheet(rows, zoom, background=(0xF0, 0xF0, 0xF0)):
    out = []
    for row in rows:
        line_ = []
        for r, g, b, a in row:
            k = a / 255.0
            px = (round(r * k + background[0] * (1 - k)), round(g * k + background[1] * (1 - k)),
                  round(b * k + background[2] * (1 - k)), 255)
            line_ += [px] * zoom
        out += [line_] * zoom
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    out = os.path.join(root, "res", "art")
    os.makedirs(out, exist_ok=True)
    preview = argv[argv.index("--preview") + 1] if "--preview" in argv else None

    icon_sizes = [16, 20, 24, 32, 40, 48, 64, 256]
    icons = (("velmo.ico", lambda s: app_icon(s, "normal")), ("busy.ico", lambda s: app_icon(s, "busy")),
             ("push.ico", lambda s: app_icon(s, "push")),
             ("viewer.ico", lambda s: tb_mark_read(outline_width(s))),
             ("composer.ico", lambda s: tb_new_message(outline_width(s))),
             ("list_none.ico", lambda s: list_none(outline_width(s))),
             ("list_receive.ico", lambda s: tb_receive_mark(outline_width(s))),
             ("list_delete.ico", lambda s: tb_delete_mark(outline_width(s))),
             ("list_send.ico", lambda s: list_send_mark(outline_width(s))),
             ("list_new.ico", lambda s: list_new_overlay(outline_width(s))),
             ("list_clip.ico", lambda s: list_paperclip(outline_width(s))))
    for name, make in icons:
        images = [render(make(s), s) for s in icon_sizes]
        write(os.path.join(out, name), ico_bytes(images))
        if preview:
            for rows in images:
                write(os.path.join(preview, "%s-%d.png" % (name[:-4], len(rows))),
                      png_bytes(preview_sheet(rows, max(1, 128 // len(rows)))))
    for size, name in ((16, "toolbar16.bmp"), (32, "toolbar32.bmp"), (48, "toolbar48.bmp")):
        rows = strip(size)
        write(os.path.join(out, name), bmp_file_bytes(rows))
        if preview:
            write(os.path.join(preview, "toolbar%d.png" % size),
                  png_bytes(preview_sheet(rows, max(1, 96 // size))))
    for size in (16, 32, 48):
        rows = strip(size, VIEWER_TOOLBAR)
        write(os.path.join(out, "viewer_toolbar%d.bmp" % size), bmp_file_bytes(rows))
        if preview:
            write(os.path.join(preview, "viewer_toolbar%d.png" % size),
                  png_bytes(preview_sheet(rows, max(1, 96 // size))))
    for size in (16, 32, 48):
        rows = strip(size, COMPOSER_TOOLBAR)
        write(os.path.join(out, "composer_toolbar%d.bmp" % size), bmp_file_bytes(rows))
        if preview:
            write(os.path.join(preview, "composer_toolbar%d.png" % size),
                  png_bytes(preview_sheet(rows, max(1, 96 // size))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
