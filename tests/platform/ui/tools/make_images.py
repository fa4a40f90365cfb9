#!/usr/bin/env python3
"""Draws the toolkit's generic images (res/img) from simple shapes.

Run from anywhere: python3 make_images.py <res/img folder>. PNG and GIF are
written by hand (zlib and a plain LZW), so nothing beyond Python is needed.
"""
import math
import struct
import sys
import zlib

OUT = sys.argv[1] if len(sys.argv) > 1 else "."


def png(path, w, h, pixel):
    """pixel(x, y) -> (r, g, b, a); each pixel is 4x4 supersampled."""
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            acc = [0, 0, 0, 0]
            for sy in range(4):
                for sx in range(4):
                    r, g, b, a = pixel(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / 16
            if a > 0:
                rows += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a)])
            else:
                rows += bytes(4)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(f"{OUT}/{path}", "wb") as f:
        f.write(data)


CLEAR = (0, 0, 0, 0)
GREEN = (0x1C, 0xB1, 0x77)
ORANGE = (0xFC, 0xAC, 0x34)
RED = (0xFF, 0x4D, 0x4D)
GREY = (0xCC, 0xCC, 0xCC)
WHITE = (255, 255, 255)


def circle(cx, cy, r, color, x, y):
    return (*color, 255) if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else None


def near_segment(x, y, x1, y1, x2, y2, width):
    dx, dy = x2 - x1, y2 - y1
    t = max(0, min(1, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
    px, py = x1 + t * dx, y1 + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2


def first(*layers):
    for layer in layers:
        if layer is not None:
            return layer
    return CLEAR


# Network quality: five bars, the number of lit bars falls with the quality.
for level in range(5):
    lit = [4, 3, 2, 1, 0][level]
    color = [GREEN, GREEN, ORANGE, RED, RED][level]

    def bars(x, y, lit=lit, color=color):
        for i in range(4):
            left, top = 1 + i * 5, 15 - (i + 1) * 3.5
            if left <= x < left + 3.5 and top <= y < 16:
                return (*(color if i < lit else GREY), 255)
        if level == 4 and near_segment(x, y, 13, 2, 19, 8, 2) or level == 4 and near_segment(x, y, 19, 2, 13, 8, 2):
            return (*RED, 255)
        return CLEAR

    png(f"network_{level}.png", 20, 16, bars)


def icon(kind):
    color = {"confirm": GREEN, "warning": ORANGE, "success": GREEN, "error": RED}[kind]

    def draw(x, y):
        inside = (x - 20) ** 2 + (y - 20) ** 2 <= 19 ** 2
        if not inside:
            return CLEAR
        mark = False
        if kind == "warning" or kind == "error":
            mark = (18 <= x <= 22 and 9 <= y <= 24) or (x - 20) ** 2 + (y - 30) ** 2 <= 2.6 ** 2
        elif kind == "success":
            mark = near_segment(x, y, 11, 20, 18, 27, 4) or near_segment(x, y, 18, 27, 30, 13, 4)
        else:  # a question mark
            ring = 5 ** 2 <= (x - 20) ** 2 + (y - 15) ** 2 <= 8 ** 2 and not (x < 20 and y > 15)
            mark = ring or (18 <= x <= 22 and 20 <= y <= 25) or (x - 20) ** 2 + (y - 30) ** 2 <= 2.6 ** 2
        return (*WHITE, 255) if mark else (*color, 255)

    png(f"icon_{kind}.png", 40, 40, draw)


for kind in ("confirm", "warning", "success", "error"):
    icon(kind)


# Window buttons: normal, hot and pushed states side by side (source rects).
def strip(glyph):
    def draw(x, y):
        state = int(x // 30)
        lx = x - state * 30
        bg = [None, (255, 255, 255, 60), (0, 0, 0, 40)][state]
        if glyph(lx, y):
            return (*WHITE, 255)
        return bg if bg and 1 <= lx < 29 and 1 <= y < 29 else CLEAR

    return draw


png("btn_close.png", 90, 30, strip(lambda x, y: near_segment(x, y, 10, 10, 20, 20, 2) or near_segment(x, y, 20, 10, 10, 20, 2)))
png("btn_min.png", 90, 30, strip(lambda x, y: 9 <= x <= 21 and 15 <= y <= 17))
png("btn_max.png", 90, 30, strip(lambda x, y: (9 <= x <= 21 and 9 <= y <= 21) and not (11 <= x <= 19 and 12 <= y <= 19)))


# Menu background: a white panel with a soft border, stretched by dest.
def menu_bg(x, y):
    w, h = 120, 129
    d = min(x, y, w - x, h - y)
    if d < 1:
        return (0, 0, 0, 30)
    if d < 2:
        return (0xDD, 0xDD, 0xDD, 255)
    return (*WHITE, 255)


png("menu-bg.png", 120, 129, menu_bg)


# Default teacher picture: a head and shoulders on a soft circle, on white
# (it is turned into defaultsPicture.jpg, which has no transparency).
def person(x, y):
    if (x - 40) ** 2 + (y - 40) ** 2 > 39 ** 2:
        return (*WHITE, 255)
    if (x - 40) ** 2 + (y - 31) ** 2 <= 13 ** 2:
        return (*WHITE, 255)
    if ((x - 40) / 24) ** 2 + ((y - 72) / 22) ** 2 <= 1:
        return (*WHITE, 255)
    return (0xB8, 0xE2, 0xD0, 255)


png("defaultsPicture.png", 80, 80, person)


def gif(path, size, frames, delay_cs):
    """frames: list of functions (x, y) -> palette index 0..3."""
    palette = [(255, 255, 255), GREEN, (0xA4, 0xDE, 0xC6), (0xE8, 0xF6, 0xF0)]
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0xF1, 0, 0))
    for c in palette:
        out += bytes(c)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in frames:
        out += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        # Plain LZW: 2-bit pixels, 3-bit codes, a clear code before every two
        # pixels so the code size never grows.
        min_size, clear, end = 2, 4, 5
        bits, nbits, data = 0, 0, bytearray()

        def put(code):
            nonlocal bits, nbits
            bits |= code << nbits
            nbits += 3
            while nbits >= 8:
                data.append(bits & 0xFF)
                bits >>= 8
                nbits -= 8

        pixels = [frame(x + 0.5, y + 0.5) for y in range(size) for x in range(size)]
        for i, p in enumerate(pixels):
            if i % 2 == 0:
                put(clear)
            put(p)
        put(end)
        if nbits:
            data.append(bits & 0xFF)
        out.append(min_size)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out.append(0x3B)
    with open(f"{OUT}/{path}", "wb") as f:
        f.write(out)


def spinner(step):
    def draw(x, y):
        dx, dy = x - 16, y - 16
        r = math.hypot(dx, dy)
        if not 9 <= r <= 14:
            return 0
        angle = (math.degrees(math.atan2(dy, dx)) + 360) % 360
        seg = int(angle // 45)
        if angle % 45 > 30:
            return 0
        age = (step - seg) % 8
        return 1 if age == 0 else 2 if age < 3 else 3

    return draw


gif("loading.gif", 32, [spinner(s) for s in range(8)], 10)


# The programs' own icon (tray): a green rounded square with a white tick.
def app_icon(x, y):
    r, size = 14, 64
    cx = min(max(x, r), size - r)
    cy = min(max(y, r), size - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return CLEAR
    if near_segment(x, y, 17, 33, 28, 44, 7) or near_segment(x, y, 28, 44, 48, 21, 7):
        return (*WHITE, 255)
    return (*GREEN, 255)


png("app.png", 64, 64, app_icon)
