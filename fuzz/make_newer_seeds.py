#!/usr/bin/env python3
"""Seeds of the newer file contents (32-bit, float, six channels, the 64-bit 24-bit arithmetic)
and the oldest versions among the vectors, for the decoder, reader, reader_seek and encoder
fuzz targets. The large newer vectors are cut to their first 2048 blocks (one frame that ends
early: its checksum fails, but everything before the end is the real stream).

Usage: make_newer_seeds.py VECTORS_DIR APEHOST FUZZ_DIR"""
import hashlib
import os
import struct
import subprocess
import sys


def le32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def cut(data, blocks):
    """The file with one frame of `blocks` blocks and only the bytes they need (about)."""
    d = bytearray(data)
    desc, head, table, stored = le32(d, 8), le32(d, 12), le32(d, 16), le32(d, 20)
    flags = struct.unpack_from("<H", d, desc + 2)[0]
    per_frame = le32(d, desc + 4)
    first = le32(d, desc + head)
    second = le32(d, desc + head + 4) if table >= 8 and le32(d, desc + 12 + head) > 1 else len(d)
    keep = min(second - first, (second - first) * blocks * 6 // (5 * per_frame) + 512)
    end = first + keep
    struct.pack_into("<I", d, desc + 8, blocks)  # final frame blocks
    struct.pack_into("<I", d, desc + 12, 1)  # frames
    struct.pack_into("<III", d, 24, keep, 0, 0)  # frame data bytes (low, high), terminating bytes
    d[36:52] = bytes(16)  # no MD5
    return bytes(d[:end])


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


READER_SCRIPT = bytes([0x01, 6]) + b"".join(
    struct.pack("<BH", op, arg) for op, arg in [(1, 512), (2, 16), (0, 4096), (4, 0), (2, 0x8001), (1, 2048)])
SEEK_SCRIPT = bytes([3]) + b"".join(struct.pack("<HBB", t, r, b) for t, r, b in [(20, 6, 0x3F), (0, 2, 0x7F), (3, 3, 0x05)])


def raw_pcm(apehost, path):
    return subprocess.run([apehost, "decode", "--raw", path, "-"], capture_output=True).stdout


def encoder_input(kind, bits_index, channels_index, level, pcm):
    sizes = [min(len(pcm), 4000), min(len(pcm), 12000)]
    return bytes([kind, bits_index, channels_index, level, len(sizes)]) + b"".join(
        struct.pack("<H", s) for s in sizes) + pcm[: sum(sizes)]


def main():
    vectors, apehost, fuzz = sys.argv[1], sys.argv[2], sys.argv[3]
    read = lambda name: open(os.path.join(vectors, name), "rb").read()
    small = ["modern/spike-s32-44100-2ch-c1000.ape", "modern/spike-s32-44100-2ch-c1000-v820.ape"]
    large = ["modern/music-f32-44100-2ch-c2000.ape", "modern/music-s16-44100-6ch-c2000.ape",
             "modern/music-s32-44100-2ch-c5000.ape", "modern/music-s24-44100-2ch-c2000-v820.ape"]
    oldest = ["legacy/v3960-music-s16-44100-2ch-c1000.ape", "legacy/v3960-music-u8-22050-2ch-c2000.ape"]
    files = [read(n) for n in small] + [cut(read(n), 2048) for n in large]
    # The decoder target's seed folder: whole files that decode cleanly (the 8.20 spike file is
    # corrupt as its encoder wrote it).
    for name in small[:1]:
        with open(os.path.join(fuzz, "seeds/decoder", "v3990-newer-" + os.path.basename(name)), "wb") as f:
            f.write(read(name))
    for data in files + [read(n) for n in oldest]:
        write(os.path.join(fuzz, "corpus/reader"), READER_SCRIPT + data)
        write(os.path.join(fuzz, "corpus/reader_seek"), SEEK_SCRIPT + data)
    # The encoder: 32-bit PCM, doubles and four of the six channels, from the decoded vectors.
    s32 = raw_pcm(apehost, os.path.join(vectors, "modern/music-s32-44100-2ch-c2000.ape"))[: 8 * 4096]
    f32 = raw_pcm(apehost, os.path.join(vectors, "modern/music-f32-44100-2ch-c2000.ape"))[: 8 * 2048]
    doubles = b"".join(struct.pack("<d", v) for (v,) in struct.iter_unpack("<f", f32))
    six = raw_pcm(apehost, os.path.join(vectors, "modern/music-s16-44100-6ch-c2000.ape"))[: 12 * 2048]
    four = b"".join(six[i:i + 8] for i in range(0, len(six), 12))
    for level in (1, 4):
        write(os.path.join(fuzz, "corpus/encoder"), encoder_input(0, 3, 1, level, s32))
        write(os.path.join(fuzz, "corpus/encoder"), encoder_input(1, 4, 1, level, doubles))
        write(os.path.join(fuzz, "corpus/encoder"), encoder_input(3, 4, 1, level, doubles))
        write(os.path.join(fuzz, "corpus/encoder"), encoder_input(0, 1, 3, level, four))


if __name__ == "__main__":
    main()
