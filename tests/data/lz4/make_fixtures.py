#!/usr/bin/python3
"""Writes the LZ4 blocks of this folder with liblz4 (Debian's python3-lz4 4.0.2, liblz4 1.9.4).

Run from this folder: /usr/bin/python3 make_fixtures.py. Every block is a raw LZ4 block (no
frame, no size prefix). Valid blocks come straight from liblz4; the damaged ones are copies of
those blocks with one field edited at a sequence boundary found by walking the block. The
manifest names each block with the size to decode it into and, for a valid one, the file that
holds the bytes it must give.
"""
import json
import random
import struct

import lz4.block


def compress(data, hc=False):
    if hc:
        return lz4.block.compress(data, mode="high_compression", compression=12, store_size=False)
    return lz4.block.compress(data, store_size=False)


def read_length(block, pos, length):
    """Adds the extension bytes of a length field whose 4-bit part was 15."""
    if length == 15:
        while True:
            byte = block[pos]
            pos += 1
            length += byte
            if byte != 255:
                break
    return pos, length


def sequences(block):
    """The layout of every sequence: where its fields start and how much output precedes it."""
    result = []
    pos = 0
    out = 0
    while pos < len(block):
        seq = {"token": pos, "out_before": out}
        token = block[pos]
        pos, literals = read_length(block, pos + 1, token >> 4)
        seq["literals_at"] = pos
        seq["literals"] = literals
        pos += literals
        out += literals
        if pos == len(block):
            seq["offset_at"] = None
            result.append(seq)
            break
        seq["offset_at"] = pos
        seq["out_at_match"] = out
        pos, match = read_length(block, pos + 2, token & 15)
        seq["match"] = match + 4
        seq["end"] = pos
        out += match + 4
        seq["out_after"] = out
        result.append(seq)
    return result


def with_offset(block, seq, offset):
    edited = bytearray(block)
    edited[seq["offset_at"]:seq["offset_at"] + 2] = struct.pack("<H", offset)
    return bytes(edited)


random.seed(20240601)

# English-like text: short matches at varied offsets.
words = ["mirror", "lens", "wavefront", "spot", "pupil", "zernike", "focus", "the", "of", "a"]
text = " ".join(random.choice(words) for _ in range(400)).encode()

# Incompressible bytes: one literal run of more than 15 + 255 bytes.
noise = bytes(random.getrandbits(8) for _ in range(700))

# Long runs: matches with offset 1 (overlapping copies) and extended match lengths.
runs = b"A" + b"\0" * 1500 + b"BC" * 300 + b"xyz"

# A 64 x 32 UInt16 frame (smooth background, a few spots, noise), little-endian, and the same
# as Float32 samples: the XISF writers shuffle such data by bytes before compressing it.
pixels = []
for y in range(32):
    for x in range(64):
        value = 1000 + 3 * x + 2 * y + random.randint(0, 7)
        if (x % 16 - 8) ** 2 + (y % 16 - 8) ** 2 < 6:
            value += 20000
        pixels.append(value)
u16 = struct.pack("<%dH" % len(pixels), *pixels)
f32 = struct.pack("<%df" % len(pixels), *(v / 65535.0 for v in pixels))


def shuffle(data, item_size):
    """Byte i of every item first, for i = 0 .. item_size - 1; a partial last item stays."""
    n = len(data) // item_size
    out = bytearray()
    for i in range(item_size):
        out += data[i:n * item_size:item_size]
    return bytes(out + data[n * item_size:])


manifest = {"blocks": [], "shuffled": []}


def write(name, content):
    with open(name, "wb") as f:
        f.write(content)


def valid(name, data, block, note, expected=None):
    """A liblz4 block of data; expected names an already written file of the same data."""
    assert lz4.block.decompress(block, uncompressed_size=len(data)) == data
    write(name + ".lz4", block)
    if expected is None:
        expected = name + ".bin"
        write(expected, data)
    manifest["blocks"].append(
        {"file": name + ".lz4", "size": len(data), "expected": expected, "note": note})


def liblz4_gives(block, size):
    """True when liblz4 decodes the block into exactly size bytes."""
    try:
        return len(lz4.block.decompress(block, uncompressed_size=size)) == size
    except lz4.block.LZ4BlockError:
        return False


def damaged(name, block, size, note, file=None, liblz4_refuses=True):
    """A block that must not decode into size bytes; file names an already written block."""
    assert liblz4_gives(block, size) != liblz4_refuses, name
    if file is None:
        file = name + ".lz4"
        write(file, block)
    manifest["blocks"].append({"file": file, "size": size, "note": note})


text_block = compress(text)
text_hc = compress(text, hc=True)
noise_block = compress(noise)
runs_block = compress(runs)

valid("text", text, text_block, "lz4 fast mode")
valid("text_hc", text, text_hc, "lz4hc level 12", "text.bin")
valid("noise", noise, noise_block, "literals only, extended literal length")
valid("runs", runs, runs_block, "offset 1 and 2 overlaps, extended match lengths")
valid("u16", u16, compress(u16), "16-bit samples, not shuffled")

# liblz4 always ends a block with literals. Dropping the final literal sequence of its block
# leaves one that ends in a match; liblz4 itself refuses such a block (it wants the last five
# bytes as literals), but the block format allows it, and the output is the data up to that
# match.
seqs = sequences(text_block)
last_match = seqs[-2]
assert seqs[-1]["offset_at"] is None and last_match["offset_at"] is not None
ends_in_match = text_block[:last_match["end"]]
cut = last_match["out_after"]
assert not liblz4_gives(ends_in_match, cut)
write("text_ends_in_match.lz4", ends_in_match)
write("text_ends_in_match.bin", text[:cut])
manifest["blocks"].append({
    "file": "text_ends_in_match.lz4", "size": cut, "expected": "text_ends_in_match.bin",
    "note": "the text block without its final literals: ends with a match"})

# The block format makes offset 0 invalid; liblz4 1.9.4 does not check it (it copies from the
# output position itself), so these two are the only damaged blocks that liblz4 decodes.
first = seqs[0]
later = seqs[len(seqs) // 2]
damaged("text_offset0_first", with_offset(text_block, first, 0), len(text),
        "first match offset set to 0", liblz4_refuses=False)
damaged("text_offset0_later", with_offset(text_block, later, 0), len(text),
        "offset 0 in a sequence halfway through", liblz4_refuses=False)
damaged("text_offset_past_start", with_offset(text_block, later, later["out_at_match"] + 1),
        len(text), "offset one byte before the output start, halfway through")
runs_seqs = sequences(runs_block)
damaged("runs_offset_past_start", with_offset(runs_block, runs_seqs[0], runs_seqs[0]["out_at_match"] + 1), len(runs),
        "first match reaches one byte before the output start")

# Truncations inside each kind of field.
assert noise_block[0] >> 4 == 15 and noise_block[1] == 255
damaged("noise_cut_in_literal_length", noise_block[:2], len(noise),
        "ends after the first 255 of the literal length")
damaged("noise_cut_in_literals", noise_block[:len(noise_block) - 1], len(noise),
        "last literal byte missing")
long_match = next(s for s in runs_seqs if s["offset_at"] is not None and s["match"] >= 4 + 15 + 255)
assert runs_block[long_match["offset_at"] + 2] == 255
damaged("runs_cut_in_match_length", runs_block[:long_match["offset_at"] + 3], len(runs),
        "ends after the first 255 of a match length")
damaged("text_cut_in_offset", text_block[:later["offset_at"] + 1], len(text),
        "one byte of an offset")
damaged("text_cut_after_match", text_block[:later["end"]], len(text),
        "ends after a whole sequence, short of the announced size")

# The right block with the wrong announced size.
damaged("text_size_short", text_block, len(text) - 1, "announced size one byte short", "text.lz4")
damaged("text_size_long", text_block, len(text) + 1, "announced size one byte long", "text.lz4")

# Shuffled samples compressed with lz4hc, the way XISF writers store them (lz4hc+sh).
for name, data, item_size in (("u16", u16, 2), ("f32", f32, 4)):
    block = compress(shuffle(data, item_size), hc=True)
    write(name + "_sh_hc.lz4", block)
    if name != "u16":
        write(name + ".bin", data)
    manifest["shuffled"].append({
        "file": name + "_sh_hc.lz4", "compression": "lz4hc+sh:%d:%d" % (len(data), item_size),
        "expected": name + ".bin"})

with open("manifest.json", "w") as f:
    json.dump(manifest, f, indent=1)
    f.write("\n")
