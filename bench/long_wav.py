#!/usr/bin/env python3
"""Writes a long WAV (RF64 when the data passes 4 GiB) to standard output, with the sizes its
header gives, and the MD5 of its PCM to the file named last: silence, noise (random bytes,
which hardly compress), or the PCM of a canonical 16-bit WAV file looped.
Usage: long_wav.py silence|noise|loop:FILE.wav BLOCKS CHANNELS BITS RATE MD5_OUT"""
import hashlib
import os
import struct
import sys


def pcm_of(path):
    with open(path, 'rb') as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        if cid == b'data':
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit(path + ': no data chunk')


def main():
    kind, blocks, ch, bits, rate, md5_out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    align = ch * bits // 8
    data = blocks * align
    fmt = struct.pack('<HHIIHH', 1, ch, rate, rate * align, align, bits)
    out = sys.stdout.buffer
    if data + 36 < 2**32:
        out.write(b'RIFF' + struct.pack('<I', data + 36) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt +
                  b'data' + struct.pack('<I', data))
    else:
        out.write(b'RF64' + struct.pack('<I', 0xFFFFFFFF) + b'WAVEds64' +
                  struct.pack('<IQQQI', 28, data + 72, data, blocks, 0) + b'fmt ' + struct.pack('<I', 16) +
                  fmt + b'data' + struct.pack('<I', 0xFFFFFFFF))
    piece = 1 << 22
    loop = pcm_of(kind[5:]) if kind.startswith('loop:') else None
    zeros = bytes(piece)
    md5 = hashlib.md5()
    left, at = data, 0
    while left > 0:
        n = min(left, piece)
        if kind == 'silence':
            chunk = zeros[:n]
        elif kind == 'noise':
            chunk = os.urandom(n)
        else:
            chunk = (loop[at:] + loop * (n // len(loop) + 1))[:n]
            at = (at + n) % len(loop)
        md5.update(chunk)
        out.write(chunk)
        left -= n
    with open(md5_out, 'w') as f:
        f.write(md5.hexdigest() + '\n')


main()
