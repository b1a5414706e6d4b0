#!/usr/bin/env python3
"""Reads pixels out of an 8-bit RGB or RGBA PNG, without outside modules.

Usage: png_pixels.py FILE X,Y [X,Y ...]
Prints "WIDTHxHEIGHT colour-type N", then one "R,G,B" line per point.
"""
import struct
import sys
import zlib


def decode(data, last_row):
    """Unfilters the rows up to last_row only: each row needs all rows above it."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            sys.exit("bad CRC in " + kind.decode("latin-1"))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, ctype, _, _, interlace = header
    if depth != 8 or ctype not in (2, 6) or interlace:
        sys.exit("unsupported PNG: depth %d colour type %d interlace %d" % (depth, ctype, interlace))
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(min(height, last_row + 1)):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 2:
            line = bytearray((x + y) & 255 for x, y in zip(line, prev))
        for i in range(stride if kind in (1, 3, 4) else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, ctype, bpp, rows


def main():
    points = [tuple(int(v) for v in p.split(",")) for p in sys.argv[2:]]
    last_row = max((y for _, y in points), default=0)
    width, height, ctype, bpp, rows = decode(open(sys.argv[1], "rb").read(), last_row)
    print("%dx%d colour-type %d" % (width, height, ctype))
    for x, y in points:
        px = rows[y][x * bpp:x * bpp + 3]
        print("%d,%d,%d" % tuple(px))


if __name__ == "__main__":
    main()
