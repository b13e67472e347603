#!/usr/bin/env python3
"""Writes the seed inputs of the reader_seek fuzz target: a seek script in front of small
reference files, whole and with one bit flipped in the middle of a frame.

Usage: make_reader_seek_seeds.py VECTORS_DIR OUT_DIR [REGRESSION_DIR]
(with REGRESSION_DIR also the campaign's seek findings as regression inputs)"""
import hashlib
import os
import struct
import sys

FILES = [
    "music-s16-44100-2ch-c2000-len1.ape",
    "music-s24-48000-2ch-c2000-len1.ape",
    "music-u8-22050-2ch-c2000-len1.ape",
    "silence-s16-44100-2ch-c2000.ape",
    "sine1k-u8-22050-2ch-c2000.ape",
    "sine1k-u8-22050-2ch-c5000.ape",
    "legacy/v3960-music-s16-44100-2ch-c2000-len1.ape",
    "legacy/v3970-music-s16-44100-2ch-c2000-len1.ape",
    "modern/spike-s32-44100-2ch-c1000.ape",
    "modern/spike-s32-44100-2ch-c1000-v820.ape",
]

# (time, reads, buffer): into the file, back to the start, past the end, short buffers.
SCRIPT = [(500, 8, 0x3F), (0, 3, 0x01), (65535, 2, 0x80 | 0x10), (200, 40, 0x7F), (1, 2, 0x02)]


def script():
    out = bytes([len(SCRIPT)])
    for time, reads, buffer in SCRIPT:
        out += struct.pack("<HBB", time, reads, buffer)
    return out


# The damaged-seek findings as regression inputs: (file, frame to damage, seek script).
FINDINGS = [
    ("music-s16-44100-2ch-c2000.ape", 1, [(1700, 4, 0x7F), (1000, 40, 0x7F)]),
    ("leftsilence-s16-44100-2ch-c2000.ape", 0, [(1, 4, 0x7F), (1700, 4, 0x7F)]),
]


def findings(vectors, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, frame, seeks in FINDINGS:
        data = bytearray(open(os.path.join(vectors, name), "rb").read())
        start = struct.unpack_from("<I", data, 76 + 4 * frame)[0]  # seek table after 52 + 24 bytes
        end = struct.unpack_from("<I", data, 80)[0] if frame == 0 else len(data)
        data[(start + end) // 2] ^= 0x10
        seed = bytes([len(seeks)]) + b"".join(struct.pack("<HBB", *s) for s in seeks) + bytes(data)
        with open(os.path.join(out_dir, "seek-into-damage-" + name), "wb") as f:
            f.write(seed)


def main():
    vectors, out_dir = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        findings(vectors, sys.argv[3])
    os.makedirs(out_dir, exist_ok=True)
    for name in FILES:
        data = open(os.path.join(vectors, name), "rb").read()
        variants = [data]
        if len(data) > 400:  # one bit in the middle of the frame data
            damaged = bytearray(data)
            damaged[len(data) * 2 // 3] ^= 0x10
            variants.append(bytes(damaged))
        for v in variants:
            seed = script() + v
            path = os.path.join(out_dir, hashlib.sha1(seed).hexdigest())
            open(path, "wb").write(seed)


if __name__ == "__main__":
    main()
