#!/usr/bin/python3
"""Writes the small XISF files of this folder with embedded, compressed data blocks.

Run from this folder: /usr/bin/python3 make_fixtures.py (Debian's python3 with python3-lz4).
The files follow XISF 1.0 as PixInsight writes embedded blocks: location="embedded" on the
<Image> element, and the block's encoding, compression and subblocks attributes on its <Data>
child. Pixel value of channel c, row y, column x: 1000 * c + 10 * y + x (UInt16, planar,
little-endian).
"""
import base64
import struct
import zlib

import lz4.block


def pixels(width, height, channels):
    values = [1000 * c + 10 * y + x
              for c in range(channels) for y in range(height) for x in range(width)]
    return struct.pack("<%dH" % len(values), *values)


def shuffle(data, item_size):
    n = len(data) // item_size
    out = bytearray(data)
    for i in range(item_size):
        for k in range(n):
            out[i * n + k] = data[k * item_size + i]
    return bytes(out)


def write(name, geometry, data_element):
    xml = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<xisf version="1.0" xmlns="http://www.pixinsight.com/xisf">'
           '<Image geometry="%s" sampleFormat="UInt16" colorSpace="Gray" '
           'location="embedded">%s</Image></xisf>' % (geometry, data_element)).encode()
    with open(name, "wb") as f:
        f.write(b"XISF0100" + struct.pack("<II", len(xml), 0) + xml)


# One channel of 6 x 4, zlib.
raw = pixels(6, 4, 1)
write("embedded_zlib_u16.xisf", "6:4:1",
      '<Data encoding="base64" compression="zlib:%d">%s</Data>'
      % (len(raw), base64.b64encode(zlib.compress(raw, 9)).decode()))

# Two channels of 5 x 4, byte-shuffled with item size 2, then lz4hc in two sub-blocks.
raw = pixels(5, 4, 2)
shuffled = shuffle(raw, 2)
halves = [shuffled[:48], shuffled[48:]]
blocks = [lz4.block.compress(h, mode="high_compression", compression=12, store_size=False)
          for h in halves]
write("embedded_lz4hc_sh_subblocks_u16.xisf", "5:4:2",
      '<Data encoding="base64" compression="lz4hc+sh:%d:2" subblocks="%s">%s</Data>'
      % (len(raw), ":".join("%d,%d" % (len(b), len(h)) for b, h in zip(blocks, halves)),
         base64.b64encode(b"".join(blocks)).decode()))
