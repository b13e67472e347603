// Old-format file writer for the tests (see legacy_writer.h).
#include "tests/codec/legacy_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/ape_sdk.h"
#include "codec/base/crc32.h"
#include "codec/prediction/predictor.h"
#include "codec/entropy/range_tables.h"
#include "tests/codec/legacy_k_encoder.h"

namespace codec_test {
namespace {

void Le16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Le32(std::vector<uint8_t>& v, uint32_t x) {
    Le16(v, x & 0xFFFF);
    Le16(v, x >> 16);
}

// 8-bit samples are stored unsigned with 128 as zero, so byte 0 becomes -128. The 24-bit case is
// assembled unsigned and sign-extended by hand: bytes FF FF FF give 0xFFFFFF, bit 23 is set, and
// subtracting 0x1000000 yields -1.
int32_t Sample(const uint8_t* p, int bits) {
    if (bits == 8) return int32_t(p[0]) - 128;
    if (bits == 16) return int16_t(uint16_t(p[0] | p[1] << 8));
    const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

}  // namespace

// The frames are coded first and the header is built last, because the peak level and the frame
// offsets are known only once each frame has been through the loop.
std::vector<uint8_t> WriteLegacyFile(const LegacyFormat& f, const std::vector<uint8_t>& pcm) {
    if (f.version < 3930) return WriteEarlyLegacyFile(f, pcm);
    const int align = f.channels * f.bits / 8;
    const int blocksPerFrame = f.version >= 3950 ? 294912 : 73728;
    const int totalBlocks = int(pcm.size() / align);
    // Rounds up, so the last frame holds what is left: 82728 blocks at 73728 per frame give 2
    // frames, the final one with 9000 blocks.
    const int frames = (totalBlocks + blocksPerFrame - 1) / blocksPerFrame;
    const int finalBlocks = totalBlocks - (frames - 1) * blocksPerFrame;

    // Frames, as one stream of bytes, and where each starts.
    std::vector<uint8_t> stream;
    std::vector<uint32_t> starts;
    // The coder appends to the same vector as the checksum words, which keeps stream.size() a true
    // byte offset at the start of a frame.
    KEncoder rc(&stream);
    Predictor px(f.version, f.level), py(f.version, f.level);
    KResidualCoder cx, cy;
    int peak = 0;
    for (int frame = 0; frame < frames; ++frame) {
        const int first = frame * blocksPerFrame;
        const int n = frame == frames - 1 ? finalBlocks : blocksPerFrame;
        const uint8_t* data = pcm.data() + size_t(first) * align;
        std::vector<int32_t> a(n), b(n, 0);
        // In mono, b stays zero, so it affects neither the silence test nor the peak, and allEqual
        // starts false.
        bool allZero = true, allEqual = f.channels == 2;
        for (int i = 0; i < n; ++i) {
            a[i] = Sample(data + size_t(i) * align, f.bits);
            if (f.channels == 2) b[i] = Sample(data + size_t(i) * align + f.bits / 8, f.bits);
            allZero = allZero && a[i] == 0 && b[i] == 0;
            allEqual = allEqual && a[i] == b[i];
            peak = std::max(peak, std::max(std::abs(a[i]), std::abs(b[i])));
        }
        uint32_t special = 0;
        // Silence is tested before equality, since a silent stereo frame also has equal channels
        // and must get 7, not 4.
        if (f.bits == 16 && allZero) special = f.channels == 2 ? 7 : 1;
        if (f.bits == 16 && !allZero && allEqual) special = 4;
        // The checksum covers the raw PCM bytes and loses its lowest bit, which frees bit 31 to
        // announce that a special-code word follows.
        const uint32_t crc = Crc32(data, size_t(n) * align) >> 1;
        starts.push_back(uint32_t(stream.size()));
        const uint32_t word = crc | (special ? 0x80000000u : 0);
        for (int s = 24; s >= 0; s -= 8) stream.push_back(uint8_t(word >> s));
        if (special)
            for (int s = 24; s >= 0; s -= 8) stream.push_back(uint8_t(special >> s));
        if (special == 7 || special == 1) continue;  // silent frames carry no range-coded data

        // Predictors and residual coders return to their starting state, so a frame depends on
        // nothing coded before it.
        px.Reset(), py.Reset(), cx.Reset(), cy.Reset();
        rc.Start();
        // The chain over the whole frame: X alone, or Y (with the previous X as its side input
        // from 3950 on) and X.
        const bool single = f.channels == 1 || special == 4;
        if (!single)
            for (int i = 0; i < n; ++i) {
                // The difference must be taken first, as the next line halves it. With a = 10 and
                // b = 7, b becomes -3 and a becomes 10 - 1 = 9; the inverse, 9 + 1 = 10 and 10 - 3
                // = 7, is exact because the same truncated half is removed.
                b[i] -= a[i];
                a[i] += b[i] / 2;
            }
        int32_t lastX = 0;
        if (single) {
            px.DeconstructBlock(a.data(), n);
            px.StagesCompress(a.data(), n, Predictor::StageSet::kAll);
        } else {
            Predictor::DeconstructPair(py, px, b.data(), a.data(), n, lastX);
            Predictor::StagesCompressPair(py, px, b.data(), a.data(), n, Predictor::StageSet::kAll);
        }
        for (int i = 0; i < n; ++i) {
            // Residuals of both channels share one range coder, so their order within a block is
            // part of the format: X before Y up to 3.94, Y before X from 3950 on.
            if (single) {
                cx.Encode(rc, a[i]);
            } else if (f.version < 3950) {
                cx.Encode(rc, a[i]);
                cy.Encode(rc, b[i]);
            } else {
                cy.Encode(rc, b[i]);
                cx.Encode(rc, a[i]);
            }
        }
        // Flushing ends the frame on a byte, not a word, so the next frame may start at an offset
        // that is not a multiple of four.
        rc.Flush();
    }
    // Whole words, plus one zero word, as the encoders wrote them.
    while (stream.size() % 4) stream.push_back(0);
    stream.insert(stream.end(), 4, 0);

    // Header: flags CRC | peak level | seek-element count, plus the width flags.
    const uint32_t flags = MAC_FORMAT_FLAG_CRC | MAC_FORMAT_FLAG_HAS_PEAK_LEVEL |
                           MAC_FORMAT_FLAG_HAS_SEEK_ELEMENTS | (f.bits == 8 ? MAC_FORMAT_FLAG_8_BIT : 0) |
                           (f.bits == 24 ? MAC_FORMAT_FLAG_24_BIT : 0);
    std::vector<uint8_t> file = {'M', 'A', 'C', ' '};
    Le16(file, uint32_t(f.version));
    Le16(file, uint32_t(f.level));
    Le16(file, flags);
    Le16(file, uint32_t(f.channels));
    Le32(file, uint32_t(f.sampleRate));
    // Must equal the size of the WAVE_HEADER appended below.
    Le32(file, 44);  // stored WAV header
    Le32(file, 0);   // terminating bytes
    Le32(file, uint32_t(frames));
    Le32(file, uint32_t(finalBlocks));
    Le32(file, uint32_t(peak));
    Le32(file, uint32_t(frames));
    WAVEFORMATEX wfx;
    FillWaveFormatEx(&wfx, f.sampleRate, f.bits, f.channels);
    WAVE_HEADER wav;
    FillWaveHeader(&wav, int(pcm.size()), &wfx, 0);
    const uint8_t* w = reinterpret_cast<const uint8_t*>(&wav);
    file.insert(file.end(), w, w + sizeof(wav));
    // Taken before the table is appended, hence the 4 bytes added per frame.
    const uint32_t dataStart = uint32_t(file.size() + 4 * size_t(frames));
    // Offsets count bytes in stream order, before the swap below, so one that is not a multiple of
    // four points into a word rather than at the stored byte.
    for (uint32_t s : starts) Le32(file, dataStart + s);
    // Each aligned group of four stream bytes is stored as a little-endian word.
    for (size_t i = 0; i < stream.size(); i += 4)
        for (int j = 3; j >= 0; --j) file.push_back(stream[i + j]);
    return file;
}

}  // namespace codec_test
