#!/usr/bin/env python3
"""Packs square PNG images into one Windows icon file (.ico), each image kept
as PNG, which the system reads since Windows Vista.

Usage: tools/make_ico.py OUT.ico IMAGE.png...

resources/skimdex.ico was made from the app's SVG
(packaging/linux/io.github.skimdex.Skimdex.svg) rendered at 16, 24, 32, 48, 64
and 256 pixels by Qt's SVG icon engine (QIcon(svg).pixmap(size).save(png)).
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    images = [open(p, "rb").read() for p in sys.argv[2:]]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for data in images:
        w, h = png_size(data)
        if w != h or w > 256:
            raise SystemExit("images must be square, at most 256 pixels")
        # 0 stands for 256 in the one-byte size fields.
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


main()
