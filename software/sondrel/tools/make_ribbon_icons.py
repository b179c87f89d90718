#!/usr/bin/env python3
"""Draws the oscilloscope program's ribbon icons: one PNG strip of 32 x 32 icons in the order
the ribbon layout names (start, stop, automatic range, inputs 1 and 2, connect, calibrator,
external calibration, capacitor, inputs 3 and 4).

Usage: make_ribbon_icons.py <out.png>   (the tree keeps its output in res/sondrel_ribbon.png)
"""
import struct
import sys
import zlib

SIZE = 32
# 3 x 5 digits and letters for the input and range icons.
GLYPHS = {
    "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"],
    "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"],
    "A": ["010", "101", "111", "101", "101"],
    "C": ["111", "100", "100", "100", "111"],
}


class Icon:
    def __init__(self):
        self.px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]

    def put(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1):
            self.put(x, y0, colour)
            self.put(x, y1 - 1, colour)
        for y in range(y0, y1):
            self.put(x0, y, colour)
            self.put(x1 - 1, y, colour)

    def glyph(self, ch, x0, y0, scale, colour):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    self.rect(x0 + col * scale, y0 + row * scale, x0 + (col + 1) * scale, y0 + (row + 1) * scale, colour)


GREEN = (40, 160, 60, 255)
RED = (200, 50, 40, 255)
BLUE = (40, 90, 190, 255)
YELLOW = (220, 170, 20, 255)
GREY = (90, 90, 90, 255)


def start():
    icon = Icon()
    for y in range(6, 26):
        half = 10 - abs(y - 16)
        icon.rect(9, y, 9 + 2 * half, y + 1, GREEN)
    return icon


def stop():
    icon = Icon()
    icon.rect(8, 8, 24, 24, RED)
    return icon


def letter_icon(ch, colour):
    icon = Icon()
    icon.frame(3, 3, 29, 29, colour)
    icon.glyph(ch, 10, 8, 4, colour)
    return icon


def connect():
    icon = Icon()
    icon.rect(4, 14, 13, 18, GREY)
    icon.rect(13, 10, 17, 22, BLUE)
    icon.rect(19, 10, 23, 22, BLUE)
    icon.rect(23, 14, 29, 18, GREY)
    return icon


def calibrator():
    icon = Icon()
    icon.frame(4, 6, 28, 26, GREY)
    for x in range(7, 25):
        y = 16 + (4 if (x // 4) % 2 else -4)
        icon.put(x, y, GREEN)
        icon.put(x, y + 1, GREEN)
    return icon


def capacitor():
    icon = Icon()
    icon.rect(4, 15, 13, 17, GREY)
    icon.rect(13, 7, 15, 25, BLUE)
    icon.rect(17, 7, 19, 25, BLUE)
    icon.rect(19, 15, 28, 17, GREY)
    return icon


def png(icons, path):
    width = SIZE * len(icons)
    raw = b""
    for y in range(SIZE):
        raw += b"\x00" + b"".join(bytes(icon.px[y][x]) for icon in icons for x in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, SIZE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    icons = [
        start(),                      # 1001
        stop(),                       # 1002
        letter_icon("A", YELLOW),     # 1003
        letter_icon("1", BLUE),       # 1004
        letter_icon("2", BLUE),       # 1005
        connect(),                    # 4003
        calibrator(),                 # 3000
        letter_icon("C", GREEN),      # 3001
        capacitor(),                  # 3002
        letter_icon("3", BLUE),       # 1006
        letter_icon("4", BLUE),       # 1007
    ]
    png(icons, sys.argv[1] if len(sys.argv) > 1 else "sondrel_ribbon.png")
