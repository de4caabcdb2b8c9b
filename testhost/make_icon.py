#!/usr/bin/env python3
"""Writes the stand-in game's icon (resource 101): a 32 x 32, 32-bit icon of
three coloured figures on a dark ground, made here so that no binary file
is kept in the sources."""
import struct
import sys

SIZE = 32
COLOURS = [(0xE0, 0x40, 0x40), (0x40, 0xC0, 0x40), (0x40, 0x80, 0xFF)]


def pixel(x, y):
    for i, (r, g, b) in enumerate(COLOURS):
        left = 3 + i * 10
        if left <= x < left + 6 and 8 <= y < 28:
            return (b, g, r, 255)
        if left + 1 <= x < left + 5 and 3 <= y < 8:
            return (b, g, r, 255)
    return (0x40, 0x20, 0x18, 255)


def main(path):
    rows = b""
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        for x in range(SIZE):
            rows += bytes(pixel(x, y))
    mask = b"\0" * (SIZE * SIZE // 8)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(rows) + len(mask),
                         0, 0, 0, 0)
    image = header + rows + mask
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32,
                                                     len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1])
