#!/usr/bin/env python3
"""Draws the viewer's toolbar strips (7 images: previous, next, next unread, reply, reply to
all, receive mark, delete mark) at 16, 32 and 48 pixels into res/art/, as 32-bit bitmaps
with straight alpha whose fully transparent pixels are magenta."""
import os
import struct
import sys

# Shapes on a 16 x 16 grid: (colour, [polygon points]).
BLUE = (0x2A, 0x6F, 0xC9)
GREEN = (0x2E, 0x8B, 0x3A)
RED = (0xC8, 0x2A, 0x2A)
GREY = (0x60, 0x60, 0x60)

def arrow_left(dx=0.0):
    return [(2 + dx, 8), (8 + dx, 2), (8 + dx, 6), (14 + dx, 6), (14 + dx, 10), (8 + dx, 10), (8 + dx, 14)]

def arrow_right():
    return [(14, 8), (8, 2), (8, 6), (2, 6), (2, 10), (8, 10), (8, 14)]

IMAGES = [
    [(BLUE, arrow_left())],
    [(BLUE, arrow_right())],
    [(GREY, [(1, 3), (9, 3), (9, 13), (1, 13)]), (BLUE, [(15, 8), (10, 3), (10, 6), (6, 6), (6, 10), (10, 10), (10, 13)])],
    [(BLUE, [(1, 7), (6, 2), (6, 5), (13, 5), (15, 8), (15, 14), (12, 14), (12, 9), (6, 9), (6, 12)])],
    [(BLUE, [(0, 7), (4, 3), (4, 11)]), (BLUE, [(4, 7), (8, 3), (8, 5), (13, 5), (15, 8), (15, 14), (12, 14), (12, 9), (8, 9), (8, 11)])],
    [(GREEN, [(6, 1), (10, 1), (10, 7), (13, 7), (8, 12), (3, 7), (6, 7)]), (GREY, [(1, 11), (3, 11), (3, 13), (13, 13), (13, 11), (15, 11), (15, 15), (1, 15)])],
    [(RED, [(2, 4), (4, 2), (8, 6), (12, 2), (14, 4), (10, 8), (14, 12), (12, 14), (8, 10), (4, 14), (2, 12), (6, 8)])],
]

def inside(poly, x, y):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit

def draw(size):
    width = size * len(IMAGES)
    pixels = [[(255, 0, 255, 0)] * width for _ in range(size)]
    samples = 4
    for index, shapes in enumerate(IMAGES):
        for py in range(size):
            for px in range(size):
                cover = [0, 0, 0, 0]
                for sy in range(samples):
                    for sx in range(samples):
                        x = (px + (sx + 0.5) / samples) * 16 / size
                        y = (py + (sy + 0.5) / samples) * 16 / size
                        for colour, poly in reversed(shapes):
                            if inside(poly, x, y):
                                cover[0] += colour[0]; cover[1] += colour[1]; cover[2] += colour[2]; cover[3] += 1
                                break
                if cover[3]:
                    n = cover[3]
                    alpha = round(255 * n / samples ** 2)
                    pixels[py][index * size + px] = (cover[0] // n, cover[1] // n, cover[2] // n, alpha)
    return width, pixels

def write_bmp(path, size):
    width, pixels = draw(size)
    rows = b"".join(
        b"".join(struct.pack("BBBB", b, g, r, a) for (r, g, b, a) in pixels[y])
        for y in range(size - 1, -1, -1))
    header = struct.pack("<IiiHHIIiiII", 40, width, size, 1, 32, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)))
        f.write(header + rows)

if __name__ == "__main__":
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "art")
    for size in (16, 32, 48):
        write_bmp(os.path.join(root, "viewer_toolbar%d.bmp" % size), size)
    sys.exit(0)
