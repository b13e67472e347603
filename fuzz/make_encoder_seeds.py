#!/usr/bin/env python3
"""Seeds of the encoder fuzz target for the formats the encoder keeps as they are (the top bit
of the level byte): 8, 16, 24 and 32-bit integer PCM and 32/64-bit float, plain and extensible,
1, 2, 3, 6 and 8 channels, every level; up to a few hundred blocks of a busy signal in one to three
writes. Merge them into fuzz/corpus/encoder with libFuzzer's -merge=1.

Usage: make_encoder_seeds.py OUT_DIR"""
import math
import os
import struct
import sys

BITS_INDEX = {8: 0, 16: 1, 24: 2, 32: 3, 64: 4}  # the target's width table
# At most 300 blocks and about 3.5 KB of samples: the campaign runs with -max_len=4096.
MAX_BLOCKS, MAX_BYTES = 300, 3600


def samples(bits, floating, channels, seed):
    out = bytearray()
    for i in range(min(MAX_BLOCKS, MAX_BYTES // (channels * bits // 8))):
        for c in range(channels):
            x = 0.45 * math.sin(i * (0.031 + 0.007 * c + 0.001 * seed)) + 0.3 * math.sin(i * i * 1e-4)
            if (i // 100) % 2:
                x = -0.9 * x
            if floating:
                out += struct.pack("<f" if bits == 32 else "<d", x)
            elif bits == 8:
                out.append(int(round(x * 127)) + 128)
            else:
                out += int(round(x * ((1 << (bits - 1)) - 1))).to_bytes(bits // 8, "little", signed=True)
    return bytes(out)


def seed(kind, bits, channels, level, data, writes):
    # [format kind] [width index] [channels: (byte >> 2) % 9 + 1 when kept] [level | keep]
    # [write count] [write sizes] [samples]
    head = bytes([kind, BITS_INDEX[bits], (channels - 1) << 2, 0x80 | level, writes])
    step = -(-len(data) // writes)
    sizes = [min(step, len(data) - i * step) for i in range(writes)]
    return head + b"".join(struct.pack("<H", s) for s in sizes) + data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    n = 0
    shapes = [(0, 8, False), (0, 16, False), (0, 24, False), (0, 32, False), (2, 24, False),
              (1, 32, True), (1, 64, True), (3, 32, True)]
    for kind, bits, floating in shapes:
        for channels in (1, 2, 3, 6, 8):
            for level in range(5):
                if (channels + level) % 2 and channels not in (2, 6):
                    continue  # every channel count at some levels, the common ones at all
                n += 1
                data = samples(bits, floating, channels, n)
                name = "keep-%s%d-%dch-l%d" % ("float" if floating else "pcm", bits, channels, level)
                with open(os.path.join(out, name), "wb") as f:
                    f.write(seed(kind, bits, channels, level, data, 1 + n % 3))
    print("%d seeds in %s" % (n, out))


main()
