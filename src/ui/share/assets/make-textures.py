#!/usr/bin/env python3
"""Writes the fourteen background textures of the share preview: bg.texture1.jpg ... bg.texture14.jpg.

Every picture is made here from numbers alone (tileable value noise for paper fibres, clouds, linen
and crumples, plus a fine grain), so the app ships no third-party pictures. The output is the same on
every run. Only the Python standard library is used, including a small baseline JPEG encoder.

    python3 src/ui/share/assets/make-textures.py [output folder]
"""

import math
import os
import random
import struct
import sys

SIZE = 256  # pixels; the tile repeats over the picture, so it must wrap at its edges
QUALITY = 85

# Dark bases, so that white names, titles and notices read well over them.
BASES = [
    (26, 33, 58), (38, 38, 43), (54, 33, 60), (25, 50, 42), (62, 46, 34), (42, 54, 72),
    (66, 28, 38), (22, 54, 60), (52, 54, 32), (37, 32, 74), (50, 46, 44), (72, 40, 56),
    (20, 42, 66), (36, 52, 36),
]
KINDS = ["fibres", "clouds", "linen", "crumple", "speckle"]


# ---- Tileable noise ----

class ValueNoise:
    """Smoothly interpolated random values on a lattice of `cells` per side, wrapping around."""

    def __init__(self, rng, cells):
        self.cells = cells
        self.values = [[rng.random() for _ in range(cells)] for _ in range(cells)]

    def at(self, x, y):
        fx, fy = x * self.cells / SIZE, y * self.cells / SIZE
        x0, y0 = int(fx), int(fy)
        tx, ty = fx - x0, fy - y0
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        c = self.cells
        v = self.values
        a = v[y0 % c][x0 % c] + (v[y0 % c][(x0 + 1) % c] - v[y0 % c][x0 % c]) * tx
        b = v[(y0 + 1) % c][x0 % c] + (v[(y0 + 1) % c][(x0 + 1) % c] - v[(y0 + 1) % c][x0 % c]) * tx
        return a + (b - a) * ty


def fractal(rng, octaves):
    layers = [(ValueNoise(rng, cells), weight) for cells, weight in octaves]
    total = sum(weight for _, weight in layers)

    def at(x, y):
        return sum(layer.at(x, y) * weight for layer, weight in layers) / total

    return at


def texture(index):
    rng = random.Random(1000 + index)
    base = BASES[index - 1]
    kind = KINDS[(index - 1) % len(KINDS)]
    if kind == "fibres":
        # Long fibres: noise stretched along one axis, over a soft paper mottle.
        along = fractal(rng, [(4, 1.0), (8, 0.5)])
        across = fractal(rng, [(64, 1.0), (128, 0.6)])
        shade = lambda x, y: 0.6 * along(x, y) + 0.4 * across(x, (y * 7) % SIZE)
        depth = 22
    elif kind == "clouds":
        shade = fractal(rng, [(2, 1.0), (4, 0.6), (8, 0.35), (16, 0.2)])
        depth = 34
    elif kind == "linen":
        warp = fractal(rng, [(128, 1.0)])
        weft = fractal(rng, [(128, 1.0)])
        mottle = fractal(rng, [(4, 1.0), (8, 0.5)])
        shade = lambda x, y: (0.35 * warp(x, (y * 16) % SIZE) + 0.35 * weft((x * 16) % SIZE, y)
                              + 0.3 * mottle(x, y))
        depth = 26
    elif kind == "crumple":
        # Ridges where the noise crosses its middle: folds of crumpled paper.
        base_noise = fractal(rng, [(4, 1.0), (8, 0.5), (16, 0.25)])
        shade = lambda x, y: 1.0 - abs(base_noise(x, y) - 0.5) * 2
        depth = 24
    else:
        mottle = fractal(rng, [(4, 1.0), (16, 0.4)])
        specks = {}
        for _ in range(260):
            specks[(rng.randrange(SIZE), rng.randrange(SIZE))] = rng.choice((-1, 1)) * rng.uniform(0.2, 0.5)
        shade = lambda x, y: mottle(x, y) + specks.get((x, y), 0.0)
        depth = 28
    grain = random.Random(5000 + index)
    pixels = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            s = (shade(x, y) - 0.5) * depth + grain.uniform(-5, 5)
            row.append(tuple(max(0, min(255, int(round(c + s)))) for c in base))
        pixels.append(row)
    return pixels


# ---- Baseline JPEG (YCbCr, no subsampling) ----

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20,
    13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59,
    52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]
LUMA_Q = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113,
    92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
]
CHROMA_Q = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
# The standard Huffman tables: code counts by length, then the symbols.
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728"
    "292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788"
    "898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9da"
    "e1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a"
    "262728292a35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485"
    "868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7"
    "d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))


def scaled(table):
    scale = 5000 / QUALITY if QUALITY < 50 else 200 - 2 * QUALITY
    return [max(1, min(255, (q * scale + 50) // 100)) for q in table]


def codes(shape):
    counts, symbols = shape
    table, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            table[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return table


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, length):
        self.acc = (self.acc << length) | (value & ((1 << length) - 1))
        self.n += length
        while self.n >= 8:
            byte = (self.acc >> (self.n - 8)) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
            self.n -= 8
        self.acc &= (1 << self.n) - 1

    def flush(self):
        if self.n:
            self.put(0x7F, 8 - self.n)  # pad with ones


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.5) if u == 0 else 1) / 2
        for x in range(8)] for u in range(8)]


def dct(block):
    rows = [[sum(block[y * 8 + x] * COS[u][x] for x in range(8)) for u in range(8)] for y in range(8)]
    return [sum(rows[y][u] * COS[v][y] for y in range(8)) for v in range(8) for u in range(8)]


def magnitude(value):
    length = abs(value).bit_length()
    return length, (value if value >= 0 else value + (1 << length) - 1)


def encode_block(bits, block, quant, dc_codes, ac_codes, previous_dc):
    coefficients = dct(block)
    q = [int(round(coefficients[ZIGZAG[i]] / quant[i])) for i in range(64)]
    diff = q[0] - previous_dc
    length, value = magnitude(diff)
    bits.put(*dc_codes[length])
    if length:
        bits.put(value, length)
    run = 0
    for i in range(1, 64):
        if q[i] == 0:
            run += 1
            continue
        while run > 15:
            bits.put(*ac_codes[0xF0])
            run -= 16
        length, value = magnitude(q[i])
        bits.put(*ac_codes[(run << 4) | length])
        bits.put(value, length)
        run = 0
    if run:
        bits.put(*ac_codes[0x00])
    return q[0]


def jpeg(pixels):
    height, width = len(pixels), len(pixels[0])
    luma_q, chroma_q = scaled(LUMA_Q), scaled(CHROMA_Q)
    planes = [[], [], []]
    for row in pixels:
        for r, g, b in row:
            planes[0].append(0.299 * r + 0.587 * g + 0.114 * b - 128)
            planes[1].append(-0.168736 * r - 0.331264 * g + 0.5 * b)
            planes[2].append(0.5 * r - 0.418688 * g - 0.081312 * b)
    tables = [(luma_q, codes(DC_LUMA), codes(AC_LUMA))] + [(chroma_q, codes(DC_CHROMA), codes(AC_CHROMA))] * 2
    bits = Bits()
    previous = [0, 0, 0]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            for c in range(3):
                block = [planes[c][(by + y) * width + bx + x] for y in range(8) for x in range(8)]
                quant, dc_codes, ac_codes = tables[c]
                previous[c] = encode_block(bits, block, quant, dc_codes, ac_codes, previous[c])
    bits.flush()

    def segment(marker, payload):
        return struct.pack(">HH", marker, len(payload) + 2) + payload

    out = bytearray(b"\xff\xd8")
    out += segment(0xFFE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xFFDB, bytes([0]) + bytes(luma_q) + bytes([1]) + bytes(chroma_q))
    out += segment(0xFFC0, struct.pack(">BHHB", 8, height, width, 3)
                   + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for table_class, table_id, (counts, symbols) in [(0, 0, DC_LUMA), (1, 0, AC_LUMA),
                                                      (0, 1, DC_CHROMA), (1, 1, AC_CHROMA)]:
        out += segment(0xFFC4, bytes([(table_class << 4) | table_id]) + bytes(counts) + bytes(symbols))
    out += segment(0xFFDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    out += bits.out
    out += b"\xff\xd9"
    return bytes(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for index in range(1, 15):
        path = os.path.join(folder, "bg.texture%d.jpg" % index)
        with open(path, "wb") as f:
            f.write(jpeg(texture(index)))
        print(path)


if __name__ == "__main__":
    main()
